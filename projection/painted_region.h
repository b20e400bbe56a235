// The painted region of a projection: what a painter meant to paint, grown
// from the pixels the painting changed.
//
// A painter who paints a shape partly in the colours already there (white over
// a white meridian, black over a black grid line) leaves those pixels as they
// were, yet means them as part of the shape. The region is therefore:
//
// 1. every changed pixel;
// 2. every unchanged pixel that lies between two changed pixels of its row or
//    of its column with at most two unchanged pixels between them (in a row,
//    changed pixels a to the left and b to the right with a + b <= 3);
// 3. every unchanged pixel enclosed by 1 and 2: the groups of remaining
//    pixels (neighbours across edges, not corners) that touch neither the
//    grid's first row nor its last one and do not reach every column.
//
// Columns wrap: column 0 neighbours the last column, in rows as in groups,
// as they are neighbours on the sphere. The first and last rows lie around the
// poles; a group touching one is open there and is not filled, and neither is
// a band reaching all the way round (two lines painted across the whole width
// do not fill what lies between them).
#pragma once

#include <cstdint>
#include <vector>

namespace orbenza::projection {

// What a cell of the grid holds.
enum RegionCell : std::uint8_t {
    kUnchanged = 0,
    kChanged = 1,
    kGrown = 2,  // unchanged, in the region by rule 2 or 3
};

// Grows the changed cells of a grid of `columns` x `rows` cells, stored column
// after column (cell (x, i) at x * rows + i), into the region: unchanged cells
// of it become kGrown. Returns how many did.
std::int64_t grow_painted_region(std::vector<std::uint8_t>& cells, std::int32_t columns, std::int32_t rows);

}  // namespace orbenza::projection
