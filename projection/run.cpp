#include "run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "column_mapper.h"
#include "fpu.h"
#include "grid_run.h"
#include "keep_unwritten.h"
#include "mapping.h"
#include "run_plan.h"

namespace orbenza::projection {

void project_in_memory(const MappingSettings& s, Picture& texture, Picture& output, const RunControl& control,
                       const RunTuning& tuning) {
    fpu::Scope scope;
    const std::int32_t rows = s.c / 2;
    run_plan::Progress progress(s.c, control);
    progress.check_stop();
    if (s.c >= 1) progress.show_through(0);
    if (rows <= 0) return;
    // The first pixel is mapped, then the texture's surface and the output's
    // are taken. It goes first on its own, so that a picture without a
    // surface fails before a column is mapped.
    map_pixel(s, 0, 0);
    // An empty texture becomes the white surface here. An output that shares
    // its pixels with the texture (the same file, read once) gets new rows
    // rather than a copy of them: the grid usually covers it whole. One
    // picture as texture and output is one surface.
    Picture previous;
    const bool one_picture = &texture == &output;
    const Bitmap* texture_surface = one_picture ? nullptr : &texture.read_canvas();
    Bitmap& output_surface = one_picture ? output.canvas() : output.canvas_without_copy(previous);
    if (one_picture) texture_surface = &output_surface;
    const ColumnMapper mapper(s);
    const std::int32_t inside = std::min(s.c, output_surface.width());
    // Where no pixel can fail, the columns beyond the output need no check.
    const GridExtent extent{mapper.fast() ? inside : s.c, std::min(mapper.rows(), output_surface.height()), inside};
    WrittenPixels written;
    const auto restore = [&] {
        if (const Bitmap* old = std::as_const(previous).bitmap())
            keep_unwritten(*old, output_surface, s.c, mapper.rows(), written);
    };
    try {
        run_grid(mapper, s.c, extent, *texture_surface, output_surface,
                 run_plan::plan_grid(extent.columns, extent.rows, tuning), progress, written);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void check_mapping(const MappingSettings& s) {
    if (s.c < 2) return;  // no rows
    fpu::Scope scope;
    map_pixel(s, 0, 0);
    const ColumnMapper mapper(s);
    if (mapper.fast()) return;  // no pixel can fail
    for (std::int32_t x = 0; x < s.c; ++x) {
        std::exception_ptr error;
        if (mapper.map_column(x, nullptr, error, 0) < mapper.rows()) std::rethrow_exception(error);
    }
}

}  // namespace orbenza::projection
