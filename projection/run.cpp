#include "run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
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

// Starting a thread costs tens of microseconds; a thread must get at least
// this many pixels to map (milliseconds of work) to be worth it.
constexpr std::int64_t kMinPixelsPerThread = std::int64_t{1} << 16;
// Columns a thread copies at a time, row by row: aligned so that no two
// threads write into the same byte of a row, and wide: a chunk's rows read
// the texture along a strip as wide as the chunk, and a texture line that
// straddles two strips is fetched twice.
constexpr std::int32_t kCopyChunkColumns = 8 * PixelCopier::kBlockColumns;
// Sources of one wave, kept between its mapping and its copying (two waves
// are held): about what a core's second-level cache holds, so that the copy
// still finds them there (wider waves measured slower) ...
constexpr std::size_t kWaveBytes = std::size_t{1} << 20;
// ... but at least a chunk of columns, beyond the cache for tall grids: there
// the texture's lines cost more than the sources' (at 16384 x 8192, runs
// with waves and chunks of 64 columns took 0.7 times the time of 16).
constexpr std::int32_t kMinWaveColumns = kCopyChunkColumns;
// Widest wave: enough columns to keep every thread busy between two meetings.
constexpr std::int32_t kMaxWaveColumns = 256;
// Fewest columns worth sharing out in a wave; very tall grids get fewer than
// kMinWaveColumns, down to this many ...
constexpr std::int32_t kMinSharedWaveColumns = 16;
// ... as long as a wave takes at most this size (16 columns of the tallest
// grid a texture can ask for take 4 MiB); grids taller still run one column
// at a time on one thread.
constexpr std::size_t kMaxSharedWaveBytes = std::size_t{16} << 20;
// Sources in a cache line.
constexpr std::size_t kLineSources = 64 / sizeof(SourcePixel);

// Sources from one column of a wave's buffer to the next: the column's rows,
// rounded up to an odd number of cache lines. The copy reads a row across
// neighbouring columns, and with a power-of-two distance between them their
// lines would all compete for the same few places in the cache.
std::size_t column_stride(std::int32_t rows) {
    const std::size_t lines = (static_cast<std::size_t>(rows) + kLineSources - 1) / kLineSources;
    return (lines | 1) * kLineSources;
}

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

// The part of the grid a run maps: the rows and columns that fall inside the
// output picture. Pixels outside it are never written, so they are not
// mapped; where a pixel may fail they are still checked, since a failure
// there stops the run (ColumnMapper::check_rows says why few rows need it).
struct GridExtent {
    std::int32_t columns;         // columns mapped or checked
    std::int32_t rows;            // rows mapped in each mapped column
    std::int32_t mapped_columns;  // columns [0, mapped_columns) are mapped, the others only checked
};

// How the grid is shared out.
struct GridPlan {
    int threads;
    std::int32_t wave_columns;
};

GridPlan plan_grid(std::int32_t c, std::int32_t rows, const RunTuning& tuning) {
    const std::size_t column_bytes = static_cast<std::size_t>(std::max(rows, 1)) * sizeof(SourcePixel);
    const bool shareable = kMinSharedWaveColumns * column_bytes <= kMaxSharedWaveBytes;
    GridPlan plan{};
    if (tuning.wave_columns > 0) {
        plan.wave_columns = tuning.wave_columns;
    } else {
        const std::size_t widest = std::min<std::size_t>(kMaxWaveColumns, kMaxSharedWaveBytes / column_bytes);
        const std::size_t fitting = kWaveBytes / column_bytes;
        plan.wave_columns = static_cast<std::int32_t>(
            shareable ? std::clamp<std::size_t>(fitting, std::min<std::size_t>(kMinWaveColumns, widest), widest) : 1);
    }
    plan.wave_columns = std::min(plan.wave_columns, c);
    if (tuning.threads > 0) {
        plan.threads = tuning.threads;
    } else {
        const std::int64_t pixels = static_cast<std::int64_t>(c) * rows;
        plan.threads = static_cast<int>(std::clamp<std::int64_t>(pixels / kMinPixelsPerThread, 1, default_team_size()));
        if (!shareable) plan.threads = 1;
    }
    return plan;
}

// The grid, a wave of columns at a time. The team maps a wave's columns into
// a buffer; between two waves the calling thread looks for the wave's first
// failing pixel and shows the captions of its columns up to that one; the
// team then copies the wave's pixels up to the failure while it maps the next
// wave into the other buffer. A failure ends the run as if the columns had
// been done one by one: the captions up to its column are shown, every pixel
// before it in column order is copied and none after it.
class GridRun {
public:
    // Maps and copies the columns [0, extent.mapped_columns) and rows [0,
    // extent.rows) of a grid c columns wide, checks the rest of the columns
    // [0, extent.columns); the captions are those of all c.
    GridRun(const ColumnMapper& mapper, std::int32_t c, GridExtent extent, const Bitmap& texture, Bitmap& output,
            const GridPlan& plan)
        : mapper_(mapper),
          c_(c),
          columns_(extent.columns),
          rows_(extent.rows),
          mapped_columns_(extent.mapped_columns),
          wave_columns_(plan.wave_columns),
          stride_(column_stride(rows_)),
          team_(plan.threads),
          copier_(texture, output) {
        // A team of one copies a wave before it maps the next: one buffer does.
        buffers_.reserve(2);
        buffers_.emplace_back(wave_columns_, stride_);
        if (team_.size() > 1) buffers_.emplace_back(wave_columns_, stride_);
    }

    // The pixels copied so far: every row of the columns before `full`, and
    // the first `partial` rows of column `full`.
    struct Written {
        std::int32_t full = 0;
        std::int32_t partial = 0;
    };
    Written written() const { return written_; }

    void run(Progress& progress) {
        CopyJob copy;             // what is left to copy of the last wave mapped
        std::exception_ptr stop;  // the run's error, raised once the pixels before it are copied
        std::size_t next_buffer = 0;
        for (std::int64_t first = 0;; first += wave_columns_) {
            std::optional<Wave> mapping;
            if (!stop && first < columns_) {
                mapping = Wave{&buffers_[next_buffer], static_cast<std::int32_t>(first),
                               static_cast<std::int32_t>(std::min<std::int64_t>(columns_, first + wave_columns_))};
                next_buffer = (next_buffer + 1) % buffers_.size();
            }
            run_phase(copy, mapping ? &*mapping : nullptr);
            if (copy.wave.buffer) written_ = {copy.full, copy.partial};
            if (!mapping) break;
            copy = inspect(*mapping, progress, stop);
        }
        // The captions of the columns left out.
        if (!stop) progress.show_through(c_ - 1);
        if (stop) std::rethrow_exception(stop);
    }

private:
    // Sources of a wave's columns, column after column `stride` apart, with how
    // each mapped.
    struct Buffer {
        Buffer(std::int32_t columns, std::size_t stride)
            : sources(static_cast<std::size_t>(columns) * stride),
              mapped(static_cast<std::size_t>(columns)),
              errors(static_cast<std::size_t>(columns)) {}
        std::vector<SourcePixel> sources;
        std::vector<std::int32_t> mapped;  // the failing row, when the column has an error
        std::vector<std::exception_ptr> errors;
    };

    // Columns [x0, x1) and the buffer that holds them.
    struct Wave {
        Buffer* buffer = nullptr;
        std::int32_t x0 = 0;
        std::int32_t x1 = 0;
        std::size_t slot(std::int32_t x) const { return static_cast<std::size_t>(x - x0); }
    };

    // The pixels of a wave to copy: its columns before `full` whole and the
    // first `partial` rows of column `full`.
    struct CopyJob {
        Wave wave;
        std::int32_t full = 0;
        std::int32_t partial = 0;
        std::int32_t end() const { return partial > 0 ? full + 1 : full; }
    };

    // Shows the captions of a mapped wave up to its first failure, and says
    // what of it to copy.
    CopyJob inspect(const Wave& wave, Progress& progress, std::exception_ptr& stop) const {
        const Buffer& buffer = *wave.buffer;
        std::int32_t failed = wave.x0;
        while (failed < wave.x1 && !buffer.errors[wave.slot(failed)]) ++failed;
        try {
            progress.show_through(std::min(failed, wave.x1 - 1));
        } catch (...) {
            stop = std::current_exception();
            return {wave, std::max(wave.x0, progress.next()), 0};  // the columns whose caption came before
        }
        if (failed == wave.x1) return {wave, wave.x1, 0};
        stop = buffer.errors[wave.slot(failed)];
        return {wave, failed, std::min(buffer.mapped[wave.slot(failed)], mapped_rows(failed))};
    }

    // One meeting of the team: copy the chunks of `copy`, then map the
    // columns of `mapping`, one column a piece so that the members end the wave
    // together; each member claims the next piece until none is left.
    void run_phase(const CopyJob& copy, const Wave* mapping) {
        const std::int64_t copy_pieces = copy_chunks(copy);
        const std::int64_t pieces = copy_pieces + (mapping ? mapping->x1 - mapping->x0 : 0);
        if (pieces == 0) return;
        std::atomic<std::int64_t> next{0};
        team_.run([&](int) {
            for (std::int64_t piece; (piece = next.fetch_add(1)) < pieces;) {
                if (piece < copy_pieces)
                    copy_chunk(copy, piece);
                else
                    map_column(*mapping, static_cast<std::int32_t>(mapping->x0 + (piece - copy_pieces)));
            }
        });
    }

    void map_column(const Wave& wave, std::int32_t x) const {
        Buffer& buffer = *wave.buffer;
        const std::size_t n = wave.slot(x);
        buffer.errors[n] = nullptr;
        try {
            buffer.mapped[n] =
                mapper_.map_column(x, buffer.sources.data() + n * stride_, buffer.errors[n], mapped_rows(x));
        } catch (...) {
            // As if the column had failed at its first pixel.
            buffer.errors[n] = std::current_exception();
            buffer.mapped[n] = 0;
        }
    }

    // Copy chunks are aligned on whole columns from 0, so that pixels sharing
    // a byte share a chunk. Texture and output being one bitmap, a source may
    // be a pixel written earlier in the run: then one chunk, in column order.
    std::int64_t copy_chunks(const CopyJob& copy) const {
        if (!copy.wave.buffer || copy.end() <= copy.wave.x0) return 0;
        if (copier_.aliased()) return 1;
        return (copy.end() - 1) / kCopyChunkColumns - copy.wave.x0 / kCopyChunkColumns + 1;
    }

    void copy_chunk(const CopyJob& copy, std::int64_t chunk) const {
        const std::int32_t x0 = copy.wave.x0;
        if (copier_.aliased()) {
            for (std::int32_t x = x0; x < copy.end(); ++x) copy_columns(copy, x, x + 1);
            return;
        }
        const std::int64_t first = x0 / kCopyChunkColumns + chunk;
        copy_columns(copy, static_cast<std::int32_t>(std::max<std::int64_t>(x0, first * kCopyChunkColumns)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(copy.end(), (first + 1) * kCopyChunkColumns)));
    }

    std::int32_t mapped_rows(std::int32_t x) const { return x < mapped_columns_ ? rows_ : 0; }

    // The pixels of `copy` in columns [from, to) (those mapped).
    void copy_columns(const CopyJob& copy, std::int32_t from, std::int32_t to) const {
        to = std::min(to, mapped_columns_);
        const auto sources_of = [&](std::int32_t x) {
            return copy.wave.buffer->sources.data() + copy.wave.slot(x) * stride_;
        };
        const std::int32_t whole_end = std::min(to, copy.full);
        if (from < whole_end) copier_.copy(from, whole_end, rows_, sources_of(from), stride_);
        if (copy.partial > 0 && from <= copy.full && copy.full < to)
            copier_.copy(copy.full, copy.full + 1, copy.partial, sources_of(copy.full), stride_);
    }

    const ColumnMapper& mapper_;
    std::int32_t c_;
    std::int32_t columns_;
    std::int32_t rows_;
    std::int32_t mapped_columns_;
    std::int32_t wave_columns_;
    std::size_t stride_;  // sources from one column of a buffer to the next
    WorkerTeam team_;
    PixelCopier copier_;
    std::vector<Buffer> buffers_;  // with two, one wave is copied while the next is mapped
    Written written_;
};

// An output given new rows instead of a copy of the pixels it shared takes
// its old bits back wherever the run did not write: outside the grid, and
// after the pixel where the run stopped.
void keep_unwritten(const Bitmap& old, Bitmap& output, std::int32_t c, std::int32_t rows, GridRun::Written written) {
    for (std::int32_t y = 0; y < output.height(); ++y) {
        std::int64_t columns = 0;  // written columns of row y, from the left
        if (y < rows) columns = std::min<std::int64_t>(c, written.full + (y < written.partial ? 1 : 0));
        output.copy_row_tail_from(old, y, static_cast<std::int32_t>(std::min<std::int64_t>(columns, output.width())));
    }
}

// Bytes in the character that starts at `at`: a whole, well-formed UTF-8
// sequence, or else one byte, so that a name in another encoding still loses
// exactly its last four bytes and two names never end up alike.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    }
    if (length == 1 || at + length > text.size()) return 1;
    if (byte(1) < low || byte(1) > high) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
    return length;
}

// --- Runs in bands of rows ----------------------------------------------------
//
// A run that cannot fail has no order to keep between its pixels, so it may go
// across the grid a band of rows at a time: the team maps and copies a band in
// tiles of a chunk of columns, each tile's sources held in its member's own
// small buffer, and a thread of its own hands the finished band to the sink
// (an encoder, a file) while the team makes the next.

// Bytes of output rows a band aims at: enough for direct writes, few enough
// that the sink starts early and the last band, which nothing overlaps, is short ...
constexpr std::size_t kBandBytes = std::size_t{2} << 20;
// ... in bounds: rows enough that a tile's columns are worth their start
// (at 16384 x 8192, bands of 42 rows took 1.4 times the time of 256), few
// enough that a tile's sources stay in the cache.
constexpr std::int32_t kMinBandRows = 256;
constexpr std::int32_t kMaxBandRows = 512;
// Bands held at once: one being made, one with the sink, one waiting for it.
constexpr std::size_t kHeldBands = 3;
// A band's rows start at the offset the sink asks for within this many bytes.
constexpr std::size_t kPlacementBytes = 4096;

std::int32_t band_rows(std::size_t stride, std::int32_t height, const RunTuning& tuning) {
    const std::size_t wanted = kBandBytes / std::max<std::size_t>(stride, 1);
    const auto rows = tuning.band_rows > 0
                          ? tuning.band_rows
                          : static_cast<std::int32_t>(std::clamp<std::size_t>(wanted, kMinBandRows, kMaxBandRows));
    return std::max(1, std::min(rows, height));
}

// The settings of a run whose fields all convert; nothing otherwise. Shows
// nothing and keeps no error: a run given nothing here goes the usual way,
// which meets the errors in their order.
std::optional<MappingSettings> settings_if_they_convert(const RunFields& fields, char decimal_separator) {
    try {
        return mapping_settings(fields, decimal_separator);
    } catch (...) {
        return std::nullopt;
    }
}

// The sink's thread and the bands passed to it, in order. When no thread can
// be started, each band goes to the sink as soon as it is made.
class SinkThread {
public:
    explicit SinkThread(const BandSink& sink) : sink_(sink) {
        try {
            thread_ = std::thread([this] { drain(); });
        } catch (const std::system_error&) {
        }
    }
    ~SinkThread() { stop(); }
    SinkThread(const SinkThread&) = delete;
    SinkThread& operator=(const SinkThread&) = delete;

    // Memory for band number `n` (counted from 0): what band n - kHeldBands
    // left, once the sink is done with it, or nothing for the first bands.
    // Rethrows the sink's error.
    ByteBuffer storage_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return error_ || n < kHeldBands || taken_ + kHeldBands > n; });
        if (error_) std::rethrow_exception(error_);
        return std::move(free_[n % kHeldBands]);
    }

    // Passes band number `n` on.
    void give(std::size_t n, Bitmap band, std::int32_t first) {
        if (!thread_.joinable()) {
            sink_(OutputBand{band, first, band.height()});
            free_[n % kHeldBands] = std::move(band).take_storage();
            ++taken_;
            return;
        }
        std::lock_guard lock(mutex_);
        ready_.push_back(Ready{std::move(band), first});
        changed_.notify_all();
    }

    // Waits until the sink has taken every band; rethrows its error.
    void finish() {
        {
            std::unique_lock lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    struct Ready {
        Bitmap band;
        std::int32_t first;
    };

    void drain() {
        std::unique_lock lock(mutex_);
        for (std::size_t n = 0;; ++n) {
            changed_.wait(lock, [&] { return quit_ || done_ || !ready_.empty(); });
            if (quit_ || ready_.empty()) return;
            Ready ready = std::move(ready_.front());
            ready_.erase(ready_.begin());
            lock.unlock();
            std::exception_ptr error;
            try {
                sink_(OutputBand{ready.band, ready.first, ready.band.height()});
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            free_[n % kHeldBands] = std::move(ready.band).take_storage();
            ++taken_;
            error_ = error;
            changed_.notify_all();
            if (error_) return;
        }
    }

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    const BandSink& sink_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Ready> ready_;     // made, not yet taken, in order
    ByteBuffer free_[kHeldBands];  // memory of taken bands, by band number modulo kHeldBands
    std::size_t taken_ = 0;        // bands the sink is done with
    std::exception_ptr error_;     // the sink's
    bool done_ = false;            // no more bands come
    bool quit_ = false;            // stop now
};

// Makes the bands of a run that cannot fail.
class BandRun {
public:
    BandRun(const ColumnMapper& mapper, const Bitmap& texture, std::int32_t grid_rows, const RunTuning& tuning)
        : mapper_(mapper),
          texture_(texture),
          grid_rows_(grid_rows),
          rows_(band_rows(texture.stride(), texture.height(), tuning)),
          team_(plan_grid(texture.width(), grid_rows, tuning).threads),
          sources_(static_cast<std::size_t>(team_.size())) {
        for (auto& buffer : sources_) buffer.resize(static_cast<std::size_t>(kCopyChunkColumns) * column_stride(rows_));
    }

    std::int32_t rows() const { return rows_; }

    // Rows [first, first + band.height()) of the output into `band`.
    void make(Bitmap& band, std::int32_t first) {
        const std::int32_t end = first + band.height();
        const std::int32_t grid_end = std::min(end, grid_rows_);
        const std::size_t stride = texture_.stride();
        // Below the grid the output keeps the texture's rows; in it, the
        // bits of a row that no pixel covers (the padding).
        for (std::int32_t y = std::max(first, grid_rows_); y < end; ++y)
            std::memcpy(band.row(y - first), texture_.row(y), stride);
        if (first >= grid_end) return;
        const std::size_t pixel_bytes =
            static_cast<std::size_t>(texture_.width()) * static_cast<std::size_t>(texture_.format().bits_per_pixel) / 8;
        for (std::int32_t y = first; y < grid_end; ++y)
            std::memcpy(band.row(y - first) + pixel_bytes, texture_.row(y) + pixel_bytes, stride - pixel_bytes);

        const PixelCopier copier(texture_, band);
        const std::int32_t rows = grid_end - first;
        const std::size_t column_stride_now = column_stride(rows);
        const std::int32_t width = texture_.width();
        const std::int32_t tiles = (width + kCopyChunkColumns - 1) / kCopyChunkColumns;
        // The first band works out the columns' terms as it goes; the later
        // ones, after the team has met again, read them.
        const bool first_band = columns_.empty();
        if (first_band) columns_.resize(static_cast<std::size_t>(width));
        std::atomic<std::int32_t> next{0};
        team_.run([&](int member) {
            SourcePixel* const sources = sources_[static_cast<std::size_t>(member)].data();
            for (std::int32_t tile; (tile = next.fetch_add(1)) < tiles;) {
                const std::int32_t x0 = tile * kCopyChunkColumns;
                const std::int32_t x1 = std::min(width, x0 + kCopyChunkColumns);
                for (std::int32_t x = x0; x < x1; ++x) {
                    FastColumnKernel::Column& terms = columns_[static_cast<std::size_t>(x)];
                    if (first_band) terms = mapper_.column(x);
                    mapper_.map_rows(x, terms, grid_end, sources + static_cast<std::size_t>(x - x0) * column_stride_now,
                                     first);
                }
                copier.copy(x0, x1, rows, sources, column_stride_now);
            }
        });
    }

private:
    const ColumnMapper& mapper_;
    const Bitmap& texture_;
    std::int32_t grid_rows_;
    std::int32_t rows_;  // rows of a band
    WorkerTeam team_;
    std::vector<std::vector<SourcePixel>> sources_;  // one tile's, per member
    std::vector<FastColumnKernel::Column> columns_;  // every column's terms, once the first band is made
};

}  // namespace

std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text) {
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t at = 0; at < dialog_file_name.size(); at += character_length(dialog_file_name, at))
        starts.push_back(at);
    const std::size_t kept =
        starts.size() > kDroppedNameCharacters ? starts[starts.size() - kDroppedNameCharacters] : 0;
    std::string name(dialog_file_name.substr(0, kept));
    name.append(latitude_text).append("-").append(longitude_text).append("-FE.bmp");
    return name;
}

void project_in_memory(const RunFields& fields, Picture& texture, Picture& output, const RunContext& context,
                       const RunTuning& tuning) {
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
        // An empty texture becomes the white surface here, and the width fields
        // keep their texts: the run reads the fields and changes none of them.
        // An output that shares its pixels with the texture (the same file,
        // read once) gets new rows rather than a copy of them: the grid
        // usually covers it whole. One picture as texture and output is one
        // surface.
        Picture previous;
        const bool one_picture = &texture == &output;
        const Bitmap* texture_surface = one_picture ? nullptr : &texture.read_canvas();
        Bitmap& output_surface = one_picture ? output.canvas() : output.canvas_without_copy(previous);
        if (one_picture) texture_surface = &output_surface;
        const ColumnMapper mapper(settings);
        const std::int32_t inside = std::min(s.c, output_surface.width());
        const GridExtent extent{mapper.never_fails() ? inside : s.c, std::min(mapper.rows(), output_surface.height()),
                                inside};
        std::optional<GridRun> grid;
        const auto restore = [&] {
            if (const Bitmap* old = std::as_const(previous).bitmap())
                keep_unwritten(*old, output_surface, s.c, mapper.rows(), grid ? grid->written() : GridRun::Written{});
        };
        try {
            grid.emplace(mapper, s.c, extent, *texture_surface, output_surface,
                         plan_grid(extent.columns, extent.rows, tuning));
            grid->run(progress);
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }
}

std::string project(const RunFields& fields, Picture& texture, Picture& output, const std::string& dialog_file_name,
                    const RunContext& context, const std::optional<std::string>& save_as, const RunTuning& tuning) {
    project_in_memory(fields, texture, output, context, tuning);
    const std::string name = save_as ? *save_as : output_file_name(dialog_file_name, fields.latitude, fields.longitude);
    output.save_to_file(name);
    return name;
}

bool project_in_bands(const RunFields& fields, const Picture& texture, const RunContext& context, const BandSink& sink,
                      const RunTuning& tuning, const BandPlacement& placement) {
    const Bitmap* const texture_bitmap = texture.bitmap();
    if (!texture_bitmap || texture_bitmap->width() == 0 || texture_bitmap->height() == 0) return false;
    const std::optional<MappingSettings> settings = settings_if_they_convert(fields, context.decimal_separator);
    if (!settings || settings->c != texture_bitmap->width()) return false;
    fpu::Scope scope;
    const ColumnMapper mapper(*settings);
    if (!mapper.never_fails()) return false;

    const std::int32_t c = settings->c;
    Progress progress(c, context.set_caption);
    progress.show_through(0);
    const Bitmap& surface = *texture_bitmap;
    const std::int32_t height = surface.height();
    const std::int32_t grid_rows = std::min(mapper.rows(), height);
    BandRun run(mapper, surface, grid_rows, tuning);
    const std::size_t band_bytes = static_cast<std::size_t>(run.rows()) * surface.stride() + kPlacementBytes;

    SinkThread sink_thread(sink);
    std::size_t n = 0;
    for (std::int32_t first = 0; first < height; first += run.rows(), ++n) {
        const std::int32_t count = std::min(run.rows(), height - first);
        ByteBuffer storage = sink_thread.storage_for(n);
        if (storage.size() == 0) storage = ByteBuffer(band_bytes);
        const std::size_t offset = placement ? placement(first, count) % kPlacementBytes : 0;
        Bitmap band(surface.width(), count, surface.format(), std::move(storage), offset);
        run.make(band, first);
        // The captions of the columns whose share of the grid's rows is done.
        if (first < grid_rows) {
            const std::int64_t done = std::min(first + count, grid_rows);
            progress.show_through(static_cast<std::int32_t>(std::max<std::int64_t>(0, c * done / grid_rows - 1)));
        }
        sink_thread.give(n, std::move(band), first);
    }
    progress.show_through(c - 1);
    sink_thread.finish();
    return true;
}

void check_mapping(const MappingSettings& s) {
    if (s.c < 2) return;  // no rows
    fpu::Scope scope;
    map_pixel(s, 0, 0);
    const ColumnMapper mapper(s);
    if (mapper.never_fails()) return;
    for (std::int32_t x = 0; x < s.c; ++x) {
        std::exception_ptr error;
        if (mapper.map_column(x, nullptr, error, 0) < mapper.rows()) std::rethrow_exception(error);
    }
}

MappingSettings mapping_settings(const RunFields& fields, char decimal_separator) {
    fpu::Scope scope;
    const RunSettings s = read_settings(fields, decimal_separator);
    return {s.b, s.c, s.phi0_deg, s.lambda0_deg, text_to_float(fields.scroll, decimal_separator)};
}

}  // namespace orbenza::projection
