// Runs in bands of rows.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "band_sink.h"
#include "column_mapper.h"
#include "fpu.h"
#include "pixel_copy.h"
#include "run.h"
#include "run_plan.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

using run_plan::column_stride;
using run_plan::kCopyChunkColumns;
using run_plan::plan_grid;
using run_plan::Progress;

// A run that cannot fail has no order to keep between its pixels, so it may go
// across the grid a band of rows at a time: the team maps and copies a band in
// tiles of a chunk of columns, each tile's sources held in its member's own
// small buffer, and a thread of its own hands the finished band to the sink
// (an encoder, a file) while the team makes the next.

// Bytes of output rows a band aims at: enough for direct writes, few enough
// that the sink starts early and the last band, which nothing overlaps, is short ...
constexpr std::size_t kBandBytes = std::size_t{2} << 20;
// ... in bounds: rows enough that a tile's columns are worth their start, few
// enough that a tile's sources stay in the cache.
constexpr std::int32_t kMinBandRows = 256;
constexpr std::int32_t kMaxBandRows = 512;

std::int32_t band_rows(std::size_t stride, std::int32_t height, const RunTuning& tuning) {
    const std::size_t wanted = kBandBytes / std::max<std::size_t>(stride, 1);
    const auto rows = tuning.band_rows > 0
                          ? tuning.band_rows
                          : static_cast<std::int32_t>(std::clamp<std::size_t>(wanted, kMinBandRows, kMaxBandRows));
    return std::max(1, std::min(rows, height));
}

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
        const bool first_band = !columns_;
        if (first_band) columns_.emplace(mapper_);
        std::atomic<std::int32_t> next{0};
        team_.run([&](int member) {
            SourcePixel* const sources = sources_[static_cast<std::size_t>(member)].data();
            for (std::int32_t tile; (tile = next.fetch_add(1)) < tiles;) {
                const std::int32_t x0 = tile * kCopyChunkColumns;
                const std::int32_t x1 = std::min(width, x0 + kCopyChunkColumns);
                for (std::int32_t x = x0; x < x1; ++x) {
                    if (first_band) columns_->keep(x);
                    columns_->map_rows(x, grid_end, sources + static_cast<std::size_t>(x - x0) * column_stride_now,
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
    std::vector<std::vector<SourcePixel>> sources_;     // one tile's, per member
    std::optional<ColumnMapper::KeptColumns> columns_;  // every column's terms, once the first band is made
};

}  // namespace

bool project_in_bands(const MappingSettings& s, const Picture& texture, const BandSink& sink, const RunControl& control,
                      const RunTuning& tuning, const BandPlacement& placement) {
    const Bitmap* const texture_bitmap = texture.bitmap();
    if (!texture_bitmap || texture_bitmap->width() == 0 || texture_bitmap->height() == 0) return false;
    if (s.c != texture_bitmap->width()) return false;
    fpu::Scope scope;
    const ColumnMapper mapper(s);
    if (!mapper.fast()) return false;

    const std::int32_t c = s.c;
    Progress progress(c, control);
    progress.show_through(0);
    const Bitmap& surface = *texture_bitmap;
    const std::int32_t height = surface.height();
    const std::int32_t grid_rows = std::min(mapper.rows(), height);
    BandRun run(mapper, surface, grid_rows, tuning);
    const std::size_t band_bytes = static_cast<std::size_t>(run.rows()) * surface.stride() + kPlacementBytes;

    SinkThread sink_thread(sink);
    std::size_t n = 0;
    for (std::int32_t first = 0; first < height; first += run.rows(), ++n) {
        progress.check_stop();
        const std::int32_t count = std::min(run.rows(), height - first);
        ByteBuffer storage = sink_thread.storage_for(n);
        if (storage.size() == 0) storage = ByteBuffer(band_bytes);
        const std::size_t offset = placement ? placement(first, count) % kPlacementBytes : 0;
        Bitmap band(surface.width(), count, surface.format(), std::move(storage), offset);
        run.make(band, first);
        // The progress of the columns whose share of the grid's rows is done.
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

}  // namespace orbenza::projection
