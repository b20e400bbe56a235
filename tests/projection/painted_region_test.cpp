// Growing the changed pixels of a projection into the painted region.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "painted_region.h"

namespace orbenza::projection {
namespace {

// A grid drawn row by row: '#' changed, '.' unchanged; the result the same
// with '+' for the cells grown into the region.
std::vector<std::uint8_t> cells_of(const std::vector<std::string>& rows) {
    const auto height = static_cast<std::int32_t>(rows.size());
    const auto width = static_cast<std::int32_t>(rows.front().size());
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(width * height));
    for (std::int32_t i = 0; i < height; ++i)
        for (std::int32_t x = 0; x < width; ++x)
            cells[static_cast<std::size_t>(x * height + i)] =
                rows[static_cast<std::size_t>(i)][x] == '#' ? kChanged : kUnchanged;
    return cells;
}

std::vector<std::string> drawn(const std::vector<std::uint8_t>& cells, std::int32_t width, std::int32_t height) {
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

TEST(PaintedRegion, Rules) {
    struct Case {
        const char* what;
        std::vector<std::string> changed;
        std::vector<std::string> region;
    };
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
        std::int64_t grown = 0;
        for (const std::string& row : c.region)
            for (const char ch : row) grown += ch == '+';
        EXPECT_EQ(grow_painted_region(cells, width, height), grown);
        EXPECT_EQ(drawn(cells, width, height), c.region);
    }
}

}  // namespace
}  // namespace orbenza::projection
