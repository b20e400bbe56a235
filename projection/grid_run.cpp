#include "grid_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pixel_copy.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

using run_plan::column_stride;
using run_plan::GridPlan;
using run_plan::kCopyChunkColumns;
using run_plan::Progress;

// Memory for the sources of a wave, uncleared. The blocks of small runs are
// kept for the next run: a live view runs again for every change of its
// angles, and fresh pages cost the system more to clear than such a run takes
// to map into them. At most kKeptBlocks blocks of up to kKeptBlockBytes each
// stay, for the life of the process.
class SourceMemory {
public:
    explicit SourceMemory(std::size_t count) : count_(count), block_(take(count)) {}
    ~SourceMemory() { give_back(std::move(block_), count_); }
    SourceMemory(SourceMemory&& other) noexcept = default;
    SourceMemory& operator=(SourceMemory&&) = delete;

    SourcePixel* data() const { return block_.get(); }

private:
    static constexpr std::size_t kKeptBlocks = 2;
    static constexpr std::size_t kKeptBlockBytes = std::size_t{2} << 20;

    struct Kept {
        std::unique_ptr<SourcePixel[]> block;
        std::size_t count = 0;
    };
    static std::mutex mutex_;
    static std::array<Kept, kKeptBlocks> kept_;

    static std::unique_ptr<SourcePixel[]> take(std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            for (Kept& kept : kept_)
                if (kept.block && kept.count == count) return std::move(kept.block);
        }
        return std::make_unique_for_overwrite<SourcePixel[]>(count);
    }

    static void give_back(std::unique_ptr<SourcePixel[]> block, std::size_t count) {
        if (!block || count * sizeof(SourcePixel) > kKeptBlockBytes) return;
        std::lock_guard lock(mutex_);
        for (Kept& kept : kept_)
            if (!kept.block) {
                kept = {std::move(block), count};
                return;
            }
    }

    std::size_t count_;
    std::unique_ptr<SourcePixel[]> block_;
};

std::mutex SourceMemory::mutex_;
std::array<SourceMemory::Kept, SourceMemory::kKeptBlocks> SourceMemory::kept_;

// The grid, a wave of columns at a time. The team maps a wave's columns into
// a buffer; between two waves the calling thread looks for the wave's first
// failing pixel and tells the progress of its columns up to that one; the
// team then copies the wave's pixels up to the failure while it maps the next
// wave into the other buffer. A failure ends the run as if the columns had
// been done one by one: the progress up to its column is told, every pixel
// before it in column order is copied and none after it.
class GridRun {
public:
    // Maps and copies the columns [0, extent.mapped_columns) and rows [0,
    // extent.rows) of a grid c columns wide, checks the rest of the columns
    // [0, extent.columns); the progress is that of all c.
    GridRun(const ColumnMapper& mapper, std::int32_t c, GridExtent extent, const Bitmap& texture, Bitmap& output,
            const GridPlan& plan, WrittenPixels& written)
        : mapper_(mapper),
          c_(c),
          columns_(extent.columns),
          rows_(extent.rows),
          mapped_columns_(extent.mapped_columns),
          wave_columns_(plan.wave_columns),
          stride_(column_stride(rows_)),
          team_(plan.threads),
          copier_(texture, output),
          written_(written) {
        // A team of one copies a wave before it maps the next: one buffer does.
        buffers_.reserve(2);
        buffers_.emplace_back(wave_columns_, stride_);
        if (team_.size() > 1) buffers_.emplace_back(wave_columns_, stride_);
    }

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
        // The progress of the columns left out.
        if (!stop) progress.show_through(c_ - 1);
        if (stop) std::rethrow_exception(stop);
    }

private:
    // Sources of a wave's columns, column after column `stride` apart, with how
    // each mapped. The sources are not cleared: the copy reads only what was
    // mapped.
    struct Buffer {
        Buffer(std::int32_t columns, std::size_t stride)
            : sources(static_cast<std::size_t>(columns) * stride),
              mapped(static_cast<std::size_t>(columns)),
              errors(static_cast<std::size_t>(columns)) {}
        SourceMemory sources;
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

    // Tells the progress of a mapped wave up to its first failure, and says
    // what of it to copy.
    CopyJob inspect(const Wave& wave, Progress& progress, std::exception_ptr& stop) const {
        const Buffer& buffer = *wave.buffer;
        std::int32_t failed = wave.x0;
        while (failed < wave.x1 && !buffer.errors[wave.slot(failed)]) ++failed;
        try {
            progress.show_through(std::min(failed, wave.x1 - 1));
        } catch (...) {
            stop = std::current_exception();
            return {wave, std::max(wave.x0, progress.next()), 0};  // the columns whose progress came before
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
    WrittenPixels& written_;       // the pixels copied so far
};

}  // namespace

void run_grid(const ColumnMapper& mapper, std::int32_t c, GridExtent extent, const Bitmap& texture, Bitmap& output,
              const GridPlan& plan, Progress& progress, WrittenPixels& written) {
    written = {};
    GridRun grid(mapper, c, extent, texture, output, plan, written);
    grid.run(progress);
}

}  // namespace orbenza::projection
