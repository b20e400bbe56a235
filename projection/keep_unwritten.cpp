/*
 * Restores the old bitmap's pixels wherever the grid run wrote nothing, row by row, copying each
 * row from the first unwritten column on.
 */
#include "keep_unwritten.h"

#include <algorithm>

namespace orbenza::projection {

void keep_unwritten(const Bitmap& old, Bitmap& output, std::int32_t c, std::int32_t rows, WrittenPixels written) {
    for (std::int32_t y = 0; y < output.height(); ++y) {
        std::int64_t columns = 0;  // written columns of row y, from the left
        // Example: with full = 3 and partial = 5, row 2 has 4 written columns and row 7 has 3;
        // rows at or past `rows` keep 0, so the whole row is restored.
        if (y < rows) columns = std::min<std::int64_t>(c, written.full + (y < written.partial ? 1 : 0));
        output.copy_row_tail_from(old, y, static_cast<std::int32_t>(std::min<std::int64_t>(columns, output.width())));
    }
}

}  // namespace orbenza::projection
