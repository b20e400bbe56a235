// What the grid run and the band run share: how a run shares out its work,
// and how it tells its progress and hears a stop request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mapping.h"
#include "pixel_copy.h"
#include "run.h"

namespace orbenza::projection::run_plan {

// Starting a thread costs tens of microseconds; a thread must get at least
// this many pixels to map (milliseconds of work) to be worth it.
inline constexpr std::int64_t kMinPixelsPerThread = std::int64_t{1} << 16;
// Columns a thread copies at a time, row by row: aligned so that no two
// threads write into the same byte of a row, and wide: a chunk's rows read
// the texture along a strip as wide as the chunk, and a texture line that
// straddles two strips is fetched twice.
inline constexpr std::int32_t kCopyChunkColumns = 8 * PixelCopier::kBlockColumns;
// Sources of one wave, kept between its mapping and its copying (two waves
// are held): about what a core's second-level cache holds, so that the copy
// still finds them there ...
inline constexpr std::size_t kWaveBytes = std::size_t{1} << 20;
// ... but at least a chunk of columns, beyond the cache for tall grids: there
// the texture's lines cost more than the sources'.
inline constexpr std::int32_t kMinWaveColumns = kCopyChunkColumns;
// Widest wave: enough columns to keep every thread busy between two meetings.
inline constexpr std::int32_t kMaxWaveColumns = 256;
// Fewest columns worth sharing out in a wave; very tall grids get fewer than
// kMinWaveColumns, down to this many ...
inline constexpr std::int32_t kMinSharedWaveColumns = 16;
// ... as long as a wave takes at most this size (16 columns of the tallest
// grid a texture can ask for take 4 MiB); grids taller still run one column
// at a time on one thread.
inline constexpr std::size_t kMaxSharedWaveBytes = std::size_t{16} << 20;
// Sources in a cache line.
inline constexpr std::size_t kLineSources = 64 / sizeof(SourcePixel);

// Sources from one column of a wave's buffer to the next: the column's rows,
// rounded up to an odd number of cache lines. The copy reads a row across
// neighbouring columns, and with a power-of-two distance between them their
// lines would all compete for the same few places in the cache.
inline std::size_t column_stride(std::int32_t rows) {
    const std::size_t lines = (static_cast<std::size_t>(rows) + kLineSources - 1) / kLineSources;
    return (lines | 1) * kLineSources;
}

// How the grid is shared out.
struct GridPlan {
    int threads;
    std::int32_t wave_columns;
};

GridPlan plan_grid(std::int32_t c, std::int32_t rows, const RunTuning& tuning);

// The columns' progress, told in column order, each column once; a column's
// progress comes before its pixels. A stop request is heard here.
class Progress {
public:
    Progress(std::int32_t c, const RunControl& control) : c_(c), control_(control) {}

    // Throws Stopped when the run was asked to stop.
    void check_stop() const { control_.throw_if_stopped(); }

    // Tells the progress of the columns up to x, after hearing a stop request.
    void show_through(std::int32_t x) {
        check_stop();
        for (; next_ <= x; ++next_)
            if (control_.progress) control_.progress(next_, c_);
    }

    // The first column whose progress has not been told.
    std::int32_t next() const { return next_; }

private:
    std::int32_t c_;
    const RunControl& control_;
    std::int32_t next_ = 0;
};

}  // namespace orbenza::projection::run_plan
