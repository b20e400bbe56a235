// Restoring what a run did not write, for an output given new rows.
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace orbenza::projection {

// The pixels a grid run copied: every row of the columns before `full`, and
// the first `partial` rows of column `full`.
struct WrittenPixels {
    std::int32_t full = 0;
    std::int32_t partial = 0;
};

// An output given new rows instead of a copy of the pixels it shared takes
// its old bits back wherever the run did not write: outside the grid of c
// columns and `rows` rows, and after the pixel where the run stopped.
void keep_unwritten(const Bitmap& old, Bitmap& output, std::int32_t c, std::int32_t rows, WrittenPixels written);

}  // namespace orbenza::projection
