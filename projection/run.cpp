#include "run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "column_mapper.h"
#include "convert.h"
#include "fpu.h"
#include "mapping.h"
#include "pixel_copy.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

// Characters dropped from the end of the texture's name: its extension and dot.
constexpr std::size_t kDroppedNameCharacters = 4;

// More threads than this gain nothing: copying is bound by memory, and a
// wave's columns would be shared too thinly.
constexpr int kMaxThreads = 16;
// Starting a thread costs tens of microseconds; a thread must get at least
// this many pixels to map (milliseconds of work) to be worth it.
constexpr std::int64_t kMinPixelsPerThread = std::int64_t{1} << 16;
// Sources of one wave, kept between its mapping and its copying: about what
// the processor's caches hold.
constexpr std::size_t kWaveBytes = std::size_t{2} << 20;
// Widest wave: enough columns to keep every thread busy between two meetings.
constexpr std::int32_t kMaxWaveColumns = 256;
// Narrower waves (very tall grids) run on one thread: too few columns to share.
constexpr std::int32_t kMinSharedWaveColumns = 16;
// Columns a thread maps at a time: one, so that all threads end a wave together.
constexpr std::int32_t kMapChunkColumns = 1;
// Columns a thread copies at a time, row by row: wide enough to use each
// output cache line whole, and aligned so that no two threads write into the
// same byte of a row.
constexpr std::int32_t kCopyChunkColumns = 4 * PixelCopier::kBlockColumns;

// The settings known before the first column; sigma comes at the first pixel.
struct RunSettings {
    double phi0_deg;
    double lambda0_deg;
    std::int32_t b;
    std::int32_t c;
};

// Converts in the field order, each angle held as a double straight away, so
// the first field that fails is the one reported.
RunSettings read_settings(const RunFields& fields, char decimal_separator) {
    RunSettings s{};
    s.phi0_deg = fpu::store(text_to_float(fields.latitude, decimal_separator));
    s.lambda0_deg = fpu::store(text_to_float(fields.longitude, decimal_separator));
    s.b = text_to_int(fields.texture_width);
    s.c = text_to_int(fields.output_width);
    return s;
}

// round(x * 100 / c) with halves to even, as a percentage.
std::string progress_caption(std::int32_t x, std::int32_t c) {
    const fpu::ext share = static_cast<fpu::ext>(static_cast<std::int64_t>(x) * 100) / c;
    return int_to_text(fpu::round64(share)) + "%";
}

// The columns' captions, shown in column order, each only when its text
// changes. A column's caption comes before its pixels.
class Progress {
public:
    Progress(std::int32_t c, const std::function<void(const std::string&)>& set_caption)
        : c_(c), set_caption_(set_caption) {}

    // Shows the captions of the columns up to x.
    void show_through(std::int32_t x) {
        while (next_ <= x) {
            std::string text = progress_caption(next_, c_);
            if (text != caption_) {
                caption_ = std::move(text);
                if (set_caption_) set_caption_(*caption_);
            }
            ++next_;
        }
    }

    // The first column whose caption has not been shown.
    std::int32_t next() const { return next_; }

private:
    std::int32_t c_;
    const std::function<void(const std::string&)>& set_caption_;
    std::optional<std::string> caption_;  // the last caption this run set
    std::int32_t next_ = 0;
};

// How the grid is shared out.
struct GridPlan {
    int threads;
    std::int32_t wave_columns;
};

GridPlan plan_grid(std::int32_t c, std::int32_t rows, const RunTuning& tuning) {
    GridPlan plan{};
    const std::size_t column_bytes = static_cast<std::size_t>(rows) * sizeof(SourcePixel);
    plan.wave_columns = tuning.wave_columns > 0
                            ? tuning.wave_columns
                            : static_cast<std::int32_t>(std::clamp<std::size_t>(kWaveBytes / column_bytes, 1,
                                                                                kMaxWaveColumns));
    plan.wave_columns = std::min(plan.wave_columns, c);
    if (tuning.threads > 0) {
        plan.threads = tuning.threads;
    } else {
        const auto processors = static_cast<int>(std::thread::hardware_concurrency());
        const std::int64_t pixels = static_cast<std::int64_t>(c) * rows;
        plan.threads = static_cast<int>(
            std::clamp<std::int64_t>(pixels / kMinPixelsPerThread, 1, std::clamp(processors, 1, kMaxThreads)));
        if (plan.wave_columns < kMinSharedWaveColumns) plan.threads = 1;
    }
    return plan;
}

// The grid, mapped and copied a wave of columns at a time: the team maps the
// wave's columns into a buffer, the calling thread shows their captions, the
// team copies their pixels. A failing pixel ends the run as if the columns had
// been done one by one: the captions up to its column are shown, every pixel
// before it in column order is copied and none after it.
class GridRun {
public:
    GridRun(const ColumnMapper& mapper, std::int32_t c, const Bitmap& texture, Bitmap& output, const GridPlan& plan)
        : mapper_(mapper), c_(c), rows_(mapper.rows()), wave_(plan.wave_columns),
          sources_(static_cast<std::size_t>(wave_) * static_cast<std::size_t>(rows_)),
          mapped_(static_cast<std::size_t>(wave_)), errors_(static_cast<std::size_t>(wave_)),
          copier_(texture, output), team_(plan.threads) {}

    void run(Progress& progress) {
        for (std::int64_t first = 0; first < c_; first += wave_) {
            x0_ = static_cast<std::int32_t>(first);
            x1_ = static_cast<std::int32_t>(std::min<std::int64_t>(c_, first + wave_));
            map_wave();
            const std::int32_t failed = first_failure();
            try {
                progress.show_through(std::min(failed, x1_ - 1));
            } catch (...) {
                copy_wave(std::max(x0_, progress.next()), 0);  // the columns whose caption came before
                throw;
            }
            if (failed == x1_) {
                copy_wave(x1_, 0);
            } else {
                copy_wave(failed, mapped_[slot(failed)]);
                std::rethrow_exception(errors_[slot(failed)]);
            }
        }
    }

private:
    std::size_t slot(std::int32_t x) const { return static_cast<std::size_t>(x - x0_); }
    const SourcePixel* sources_of(std::int32_t x) const {
        return sources_.data() + slot(x) * static_cast<std::size_t>(rows_);
    }

    void map_wave() {
        std::atomic<std::int64_t> next{x0_};
        team_.run([&](int) {
            for (;;) {
                const std::int64_t first = next.fetch_add(kMapChunkColumns);
                if (first >= x1_) return;
                const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(x1_, first + kMapChunkColumns));
                for (auto x = static_cast<std::int32_t>(first); x < last; ++x) map_column(x);
            }
        });
    }

    void map_column(std::int32_t x) {
        const std::size_t n = slot(x);
        errors_[n] = nullptr;
        try {
            mapped_[n] = mapper_.map_column(x, sources_.data() + n * static_cast<std::size_t>(rows_), errors_[n]);
        } catch (...) {
            // As if the column had failed at its first pixel.
            errors_[n] = std::current_exception();
            mapped_[n] = 0;
        }
    }

    // The first column of the wave with a failing pixel, x1_ when none.
    std::int32_t first_failure() const {
        for (std::int32_t x = x0_; x < x1_; ++x)
            if (mapped_[slot(x)] < rows_) return x;
        return x1_;
    }

    // Copies the wave's columns before `full` whole and the first `partial`
    // rows of column `full`.
    void copy_wave(std::int32_t full, std::int32_t partial) {
        const std::int32_t end = partial > 0 ? full + 1 : full;
        if (end <= x0_) return;
        const auto copy_columns = [&](std::int32_t from, std::int32_t to) {
            if (from < std::min(to, full)) copier_.copy(from, std::min(to, full), rows_, sources_of(from), rows_);
            if (partial > 0 && from <= full && full < to) copier_.copy(full, full + 1, partial, sources_of(full), rows_);
        };
        if (copier_.aliased()) {
            // A source may be a pixel written earlier in this run: one at a time, in order.
            for (std::int32_t x = x0_; x < end; ++x) copy_columns(x, x + 1);
            return;
        }
        // Chunks aligned on whole columns from 0, so that pixels sharing a byte share a chunk.
        std::atomic<std::int64_t> next_chunk{x0_ / kCopyChunkColumns};
        team_.run([&](int) {
            for (;;) {
                const std::int64_t chunk = next_chunk.fetch_add(1);
                const std::int64_t from = std::max<std::int64_t>(x0_, chunk * kCopyChunkColumns);
                if (from >= end) return;
                const std::int64_t to = std::min<std::int64_t>(end, (chunk + 1) * kCopyChunkColumns);
                copy_columns(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
            }
        });
    }

    const ColumnMapper& mapper_;
    std::int32_t c_;
    std::int32_t rows_;
    std::int32_t wave_;
    std::vector<SourcePixel> sources_;  // column after column
    std::vector<std::int32_t> mapped_;  // rows mapped per column: rows_, or the failing row
    std::vector<std::exception_ptr> errors_;
    PixelCopier copier_;
    WorkerTeam team_;
    std::int32_t x0_ = 0, x1_ = 0;  // the wave's columns
};

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text) {
    std::size_t characters = 0;
    for (const char byte : dialog_file_name)
        if (!is_utf8_continuation(byte)) ++characters;
    std::size_t kept = 0;  // bytes of the first characters - 4 characters
    if (characters > kDroppedNameCharacters) {
        std::size_t remaining = characters - kDroppedNameCharacters;
        while (kept < dialog_file_name.size()) {
            if (!is_utf8_continuation(dialog_file_name[kept]) && remaining-- == 0) break;
            ++kept;
        }
    }
    std::string name(dialog_file_name.substr(0, kept));
    name.append(latitude_text).append("-").append(longitude_text).append("-FE.bmp");
    return name;
}

std::string project(const RunFields& fields, Picture& texture, Picture& output, const std::string& dialog_file_name,
                    const RunContext& context, const std::optional<std::string>& save_as, const RunTuning& tuning) {
    fpu::Scope scope;
    const RunSettings s = read_settings(fields, context.decimal_separator);
    const std::int32_t rows = s.c / 2;

    Progress progress(s.c, context.set_caption);
    if (s.c >= 1) progress.show_through(0);
    if (rows > 0) {
        // The first pixel: the scroll field is read after its column's
        // caption, the pixel is mapped, then the texture's surface and the
        // output's are taken. It goes first on its own, so that a picture
        // without a surface fails before a column is mapped.
        const fpu::ext sigma = text_to_float(fields.scroll, context.decimal_separator);
        const MappingSettings settings{s.b, s.c, s.phi0_deg, s.lambda0_deg, sigma};
        map_pixel(settings, 0, 0);
        const Bitmap& texture_surface = texture.canvas();
        Bitmap& output_surface = output.canvas();
        const ColumnMapper mapper(settings);
        GridRun(mapper, s.c, texture_surface, output_surface, plan_grid(s.c, mapper.rows(), tuning)).run(progress);
    }

    const std::string name = save_as ? *save_as : output_file_name(dialog_file_name, fields.latitude, fields.longitude);
    output.save_to_file(name);
    return name;
}

}  // namespace orbenza::projection
