// The run of a whole grid in memory, a wave of columns at a time, in the
// order of a run done pixel by pixel.
#pragma once

#include <cstdint>

#include "bitmap.h"
#include "column_mapper.h"
#include "keep_unwritten.h"
#include "run_plan.h"

namespace orbenza::projection {

// The part of the grid a run maps: the rows and columns that fall inside the
// output picture. Pixels outside it are never written, so they are not
// mapped; where a pixel may fail they are still checked, since a failure
// there stops the run (ColumnMapper::check_rows says why few rows need it).
struct GridExtent {
    std::int32_t columns;         // columns mapped or checked
    std::int32_t rows;            // rows mapped in each mapped column
    std::int32_t mapped_columns;  // columns [0, mapped_columns) are mapped, the others only checked
};

// Maps and copies the grid of c columns from `texture` into `output` as
// `extent` and `plan` say, telling `progress` of all c columns. Throws the
// first failure in column order once the pixels before it are copied;
// `written` always says what was copied.
void run_grid(const ColumnMapper& mapper, std::int32_t c, GridExtent extent, const Bitmap& texture, Bitmap& output,
              const run_plan::GridPlan& plan, run_plan::Progress& progress, WrittenPixels& written);

}  // namespace orbenza::projection
