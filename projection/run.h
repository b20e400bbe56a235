// The projection run: the output grid mapped column by column, each pixel's
// source taken from the rotated-sphere mapping and its colour copied from the
// texture picture into the output picture. Settings come typed; the run
// reports its progress by column and stops when asked. It converts no text,
// names nothing and saves nothing: that is the front ends' part.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "errors.h"
#include "mapping.h"
#include "picture.h"

namespace orbenza::projection {

// How a run shares out its work. The pixels, progress and failures are the
// same whatever these say.
struct RunTuning {
    // Threads that map and copy, the calling thread included; 0 chooses from
    // the processor and the grid's size.
    int threads = 0;
    // Output columns mapped before their pixels are copied; 0 chooses from
    // the grid's height.
    std::int32_t wave_columns = 0;
    // Rows of a band, for runs in bands; 0 chooses from the rows' size.
    std::int32_t band_rows = 0;
};

// What a run tells and is told while it works.
struct RunControl {
    // Called once for each output column, in column order, before any of the
    // column's pixels is written, with the output width c as `columns`:
    // always on the calling thread. What it throws ends the run as a pixel's
    // error there would. May be empty.
    std::function<void(std::int32_t column, std::int32_t columns)> progress;
    // Read at least once per wave of columns or band of rows; once set, the
    // run ends with `Stopped` as a failure at that point would end it. May be
    // null.
    const std::atomic<bool>* stop = nullptr;

    // Throws Stopped once a stop was asked for.
    void throw_if_stopped() const {
        if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
    }
};

// The run of `s` from `texture` into `output`, in memory. Throws the
// platform's error of the first failure: pixels before it in column order
// stay written, none after it. Progress for column 0 comes first whenever
// c >= 1; then, when the grid has rows, its first pixel is mapped and the
// pictures' surfaces are taken (a picture that holds no bitmap fails there).
//
// The grid is mapped and copied on several threads; the calling thread
// returns when the run is over.
void project_in_memory(const MappingSettings& s, Picture& texture, Picture& output, const RunControl& control = {},
                       const RunTuning& tuning = {});

// Finished rows of a run's output: rows [first, first + count) of the output
// picture are rows [0, count) of `rows`, a bitmap of the output's width and
// pixel format.
struct OutputBand {
    const Bitmap& rows;
    std::int32_t first;
    std::int32_t count;
};

// Takes a run's bands, top to bottom, each once. It is called on a thread of
// the run's own while the next bands are made, and the band's memory is used
// again once it returns. What it throws ends the run and is rethrown.
using BandSink = std::function<void(const OutputBand&)>;

// Where in its first 4096 bytes a band's stored rows should begin, given the
// band's first row and row count: the offset modulo 4096 of the file position
// the band goes to, so that memory and file line up for direct writes.
using BandPlacement = std::function<std::size_t(std::int32_t first, std::int32_t count)>;

// The run of project_in_memory(s, texture, output, ...) where `output` is the
// texture's own picture (the same file, read once), made a band of rows at a
// time into `sink` instead of into a whole output picture: the bands hold
// exactly the rows `output` would hold, and the progress is the same columns
// in the same order, each told once the rows of its column's share of the
// grid are done. The bands overlap the making of the next ones with whatever
// the sink does, and only a few bands are held at a time. A stopped run gives
// the sink no band after the stop.
//
// Only for runs that cannot fail and whose c is the texture's width, of a
// texture with rows and columns: otherwise it returns false having done
// nothing (no progress told), and the caller runs project_in_memory. So a
// sink is always given at least one band: an empty texture (no rows, or no
// columns) returns false.
bool project_in_bands(const MappingSettings& s, const Picture& texture, const BandSink& sink,
                      const RunControl& control = {}, const RunTuning& tuning = {},
                      const BandPlacement& placement = {});

// Throws the error a run with these settings stops at, if any: that of its
// first pixel, then of the first failing pixel of the whole grid in column
// order (the pictures' own errors aside). For what maps through the run's
// mapping without making the run (unprojecting), so that it fails as the
// run would. Checks a few pixels of each column.
void check_mapping(const MappingSettings& s);

}  // namespace orbenza::projection
