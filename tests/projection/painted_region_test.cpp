// Growing the changed pixels of a projection into the painted region.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "painted_region.h"

namespace orbenza::projection {
namespace {

// A grid drawn row by row: '#' changed, '.' unchanged; the result the same
// with '+' for the cells grown into the region.
std::vector<std::uint8_t> cells_of(const std::vector<std::string>& rows) {
    // Height is the number of rows and width the length of the first row; every row is taken to be
    // that long.
    const auto height = static_cast<std::int32_t>(rows.size());
    const auto width = static_cast<std::int32_t>(rows.front().size());
    // Cells are stored column by column: cell (x, i) sits at x * height + i, so in a grid 3 wide
    // and 2 high the cell in column 1, row 1 is at index 3.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(width * height));
    for (std::int32_t i = 0; i < height; ++i)
        for (std::int32_t x = 0; x < width; ++x)
            cells[static_cast<std::size_t>(x * height + i)] =
                rows[static_cast<std::size_t>(i)][x] == '#' ? kChanged : kUnchanged;
    return cells;
}

// The inverse of cells_of for a grid of the given size, reading the same column-by-column layout,
// so drawing cells_of(rows) gives back rows while nothing has grown.
std::vector<std::string> drawn(const std::vector<std::uint8_t>& cells, std::int32_t width, std::int32_t height) {
    // Every cell starts as '.', so any value other than kChanged or kGrown draws as unchanged.
    std::vector<std::string> rows(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), '.'));
    for (std::int32_t i = 0; i < height; ++i)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t c = cells[static_cast<std::size_t>(x * height + i)];
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(x)] = c == kChanged ? '#'
                                                                             : c == kGrown ? '+'
                                                                                           : '.';
        }
    return rows;
}

// Each case gives the changed cells and the region expected after growing; the count of '+' cells
// is the expected return value, and the cells themselves are compared after growing in place.
TEST(PaintedRegion, Rules) {
    struct Case {
        const char* what;
        std::vector<std::string> changed;
        std::vector<std::string> region;
    };
    // In the first case the row .#.#..#..#.. bridges gaps of one, two and two, while the wrap from
    // the last '#' (column 9) to the first (column 1) crosses columns 10, 11 and 0, a gap of
    // three, and stays open; in the seam case the gap from column 4 round to column 0 is the
    // single column 5.
    const Case kCases[] = {
        {"gaps of one and two in a row are bridged, three are not",
         {"............", ".#.#..#..#..", "............", "............", "............", ".#...#......"},
         {"............", ".#+#++#++#..", "............", "............", "............", ".#...#......"}},
        {"gaps in a column are bridged",
         {"#..", "...", "...", "#..", "...", "...", "..."},
         {"#..", "+..", "+..", "#..", "...", "...", "..."}},
        {"a gap across the seam of the columns", {"......", "#...#.", "......"}, {"......", "#...#+", "......"}},
        {"an enclosed hole is filled",
         {"........", ".#####..", ".#...#..", ".#...#..", ".#...#..", ".#####..", "........"},
         {"........", ".#####..", ".#+++#..", ".#+++#..", ".#+++#..", ".#####..", "........"}},
        {"a ring across the seam encloses its hole",
         {"..........", "###....###", "..#....#..", "..#....#..", "..#....#..", "###....###", ".........."},
         {"..........", "###....###", "++#....#++", "++#....#++", "++#....#++", "###....###", ".........."}},
        {"a ring with its hole and the enclosed unchanged line",
         {"..........", ".#####....", ".#.#.#....", ".#.#.#....", ".#.#.#....", ".#####....", ".........."},
         {"..........", ".#####....", ".#+#+#....", ".#+#+#....", ".#+#+#....", ".#####....", ".........."}},
        {"what opens onto the first or last row stays out",
         {".#...#....", ".#...#....", ".#####....", "..........", "..........", "..........", ".#####....",
          ".#...#....", ".#...#...."},
         {".#...#....", ".#...#....", ".#####....", "..........", "..........", "..........", ".#####....",
          ".#...#....", ".#...#...."}},
        {"a band between lines across the whole width stays out",
         {"........", "########", "........", "........", "........", "########", "........"},
         {"........", "########", "........", "........", "........", "########", "........"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto width = static_cast<std::int32_t>(c.changed.front().size());
        const auto height = static_cast<std::int32_t>(c.changed.size());
        std::vector<std::uint8_t> cells = cells_of(c.changed);
        // Counted from the expected drawing, so the return value must equal the number of cells
        // turned to kGrown.
        std::int64_t grown = 0;
        for (const std::string& row : c.region)
            for (const char ch : row) grown += ch == '+';
        // Growing works in place on cells, which the next line draws back to compare with the
        // expected region.
        EXPECT_EQ(grow_painted_region(cells, width, height), grown);
        EXPECT_EQ(drawn(cells, width, height), c.region);
    }
}

// Columns wrap, so a shape grows alike wherever it lies round the width:
// across the seam, at either edge, in a grid only two columns wider than
// itself each side (where every column is searched) and in wider ones.
TEST(PaintedRegion, GrowsAlikeWhereverItLies) {
    struct Case {
        const char* what;
        std::vector<std::string> changed;  // two unchanged columns each side
    };
    // Each shape is first grown at its own width as the reference, then padded and rotated round
    // wider grids and grown again.
    const Case kCases[] = {
        {"gaps in rows and columns",
         {"..........", "..#.#..#..", "..........", "...#......", "......#...", "...#..#..."}},
        {"a ring with its hole and an enclosed line",
         {".........", "..#####..", "..#.#.#..", "..#.#.#..", "..#####..", "........."}},
        {"a hole open onto the last row", {".........", "..#####..", "..#...#..", "..#...#.."}},
        {"a hole closed by a gap of two", {".........", "..#..##..", "..#...#..", "..#####..", "........."}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto shape_width = static_cast<std::int32_t>(c.changed.front().size());
        const auto height = static_cast<std::int32_t>(c.changed.size());
        std::vector<std::uint8_t> expected = cells_of(c.changed);
        // The reference: the count and the drawing of the shape grown at its own width, where its
        // two blank columns each side meet across the seam.
        const std::int64_t grown = grow_painted_region(expected, shape_width, height);
        const std::vector<std::string> region = drawn(expected, shape_width, height);
        // Its own width, one column more, and three times as wide, each tried at every rotation.
        for (const std::int32_t width : {shape_width, shape_width + 1, 3 * shape_width}) {
            for (std::int32_t shift = 0; shift < width; ++shift) {
                SCOPED_TRACE("width " + std::to_string(width) + ", shifted " + std::to_string(shift));
                std::vector<std::string> shifted = c.changed;
                for (std::string& row : shifted) {
                    // Pads the row on the right with unchanged columns up to the new width.
                    row.resize(static_cast<std::size_t>(width), '.');
                    // Rotating the reversed row left moves the row right by shift, wrapping the
                    // last cells to the front: ab.. shifted by 1 becomes .ab..
                    std::rotate(row.rbegin(), row.rbegin() + shift, row.rend());
                }
                std::vector<std::uint8_t> cells = cells_of(shifted);
                // The count covers the whole wider grid, padding columns included, which the
                // drawing below drops.
                EXPECT_EQ(grow_painted_region(cells, width, height), grown);
                std::vector<std::string> back = drawn(cells, width, height);
                for (std::string& row : back) {
                    // Undoes the shift by rotating left, then cuts the padding so the drawing
                    // lines up with the reference.
                    std::rotate(row.begin(), row.begin() + shift, row.end());
                    row.resize(static_cast<std::size_t>(shape_width));
                }
                EXPECT_EQ(back, region);
            }
        }
    }
}

}  // namespace
}  // namespace orbenza::projection
