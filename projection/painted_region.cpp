#include "painted_region.h"

#include <algorithm>
#include <deque>

namespace orbenza::projection {

namespace {

// Marks used while the holes are found; none is left behind.
constexpr std::uint8_t kOutside = 3;  // reached from the first or last row
constexpr std::uint8_t kVisited = 4;  // in the group being looked at

class Grid {
public:
    Grid(std::vector<std::uint8_t>& cells, std::int32_t columns, std::int32_t rows)
        : cells_(cells), columns_(columns), rows_(rows) {}

    std::uint8_t& at(std::int32_t x, std::int32_t i) {
        return cells_[static_cast<std::size_t>(x) * static_cast<std::size_t>(rows_) + static_cast<std::size_t>(i)];
    }
    bool changed(std::int32_t x, std::int32_t i) { return at(wrap(x), i) == kChanged; }
    std::int32_t wrap(std::int32_t x) const { return x < 0 ? x + columns_ : x >= columns_ ? x - columns_ : x; }

    // Rule 2: a gap of at most two cells between changed cells, in the row
    // (columns wrapping) or in the column.
    bool bridged(std::int32_t x, std::int32_t i) {
        const bool left1 = changed(x - 1, i);
        const bool right1 = changed(x + 1, i);
        if ((left1 && right1) || (left1 && columns_ > 3 && changed(x + 2, i)) ||
            (right1 && columns_ > 3 && changed(x - 2, i)))
            return true;
        const auto in_column = [&](std::int32_t r) { return r >= 0 && r < rows_ && at(x, r) == kChanged; };
        const bool up1 = in_column(i - 1);
        const bool down1 = in_column(i + 1);
        return (up1 && down1) || (up1 && in_column(i + 2)) || (down1 && in_column(i - 2));
    }

    // Marks `mark` on every kUnchanged cell of rows [first, last] 4-connected
    // to those in `queue` (already marked), calling reached(x, i) for each
    // cell marked.
    template <typename Reached>
    void flood(std::deque<std::uint32_t>& queue, std::int32_t first, std::int32_t last, std::uint8_t mark,
               Reached&& reached) {
        while (!queue.empty()) {
            const std::uint32_t n = queue.front();
            queue.pop_front();
            const auto x = static_cast<std::int32_t>(n / static_cast<std::uint32_t>(rows_));
            const auto i = static_cast<std::int32_t>(n % static_cast<std::uint32_t>(rows_));
            const auto visit = [&](std::int32_t vx, std::int32_t vi) {
                if (vi < first || vi > last) return;
                vx = wrap(vx);
                std::uint8_t& c = at(vx, vi);
                if (c != kUnchanged) return;
                c = mark;
                reached(vx, vi);
                queue.push_back(static_cast<std::uint32_t>(vx) * static_cast<std::uint32_t>(rows_) +
                                static_cast<std::uint32_t>(vi));
            };
            visit(x - 1, i);
            visit(x + 1, i);
            visit(x, i - 1);
            visit(x, i + 1);
        }
    }

    std::uint32_t index(std::int32_t x, std::int32_t i) const {
        return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(rows_) + static_cast<std::uint32_t>(i);
    }

private:
    std::vector<std::uint8_t>& cells_;
    std::int32_t columns_;
    std::int32_t rows_;
};

}  // namespace

std::int64_t grow_painted_region(std::vector<std::uint8_t>& cells, std::int32_t columns, std::int32_t rows) {
    if (columns <= 0 || rows <= 0) return 0;
    // A region in part of the width grows as in a grid of its own columns
    // and two unchanged ones each side: the rules look two cells along a
    // row at most, and the unchanged columns open every group that would
    // reach further onto the first row. So only that part is searched.
    std::int32_t gap = 0;  // the most columns in a row round the width without a cell of the region
    std::int32_t gap_end = 0;
    std::int32_t first_marked = -1;
    std::int32_t run = 0;
    for (std::int32_t x = 0; x < columns; ++x) {
        const auto column = cells.begin() + static_cast<std::ptrdiff_t>(x) * rows;
        if (std::all_of(column, column + rows, [](std::uint8_t c) { return c == kUnchanged; })) {
            ++run;
            continue;
        }
        if (first_marked < 0) first_marked = x;
        if (run > gap) {
            gap = run;
            gap_end = x;
        }
        run = 0;
    }
    if (first_marked < 0) return 0;
    if (run + first_marked > gap) {  // the gap across the seam
        gap = run + first_marked;
        gap_end = first_marked;
    }
    if (gap > 4) {
        const std::int32_t part = columns - gap + 4;
        const std::int32_t from = gap_end - 2;  // the part's first column, wrapped
        const auto offset = [&](std::int32_t x) {
            return static_cast<std::ptrdiff_t>((from + x + columns) % columns) * rows;
        };
        std::vector<std::uint8_t> own(static_cast<std::size_t>(part) * static_cast<std::size_t>(rows));
        for (std::int32_t x = 0; x < part; ++x)
            std::copy_n(cells.begin() + offset(x), rows, own.begin() + static_cast<std::ptrdiff_t>(x) * rows);
        const std::int64_t grown = grow_painted_region(own, part, rows);
        for (std::int32_t x = 0; x < part; ++x)
            std::copy_n(own.begin() + static_cast<std::ptrdiff_t>(x) * rows, rows, cells.begin() + offset(x));
        return grown;
    }
    Grid grid(cells, columns, rows);
    std::int64_t grown = 0;

    // Rule 2 reads the changed cells alone, so the bridged ones are marked after.
    std::vector<std::uint32_t> bridged;
    for (std::int32_t x = 0; x < columns; ++x)
        for (std::int32_t i = 0; i < rows; ++i)
            if (grid.at(x, i) == kUnchanged && grid.bridged(x, i)) bridged.push_back(grid.index(x, i));
    for (const std::uint32_t n : bridged) cells[n] = kGrown;
    grown += static_cast<std::int64_t>(bridged.size());
    bridged = {};

    // Rule 3: what the first and last rows reach is open; every other group
    // is a hole unless it reaches every column. Above the region's first row
    // and below its last one every cell is open, through its own column, so
    // only the rows between are searched.
    std::int32_t first = rows;
    std::int32_t last = -1;
    for (std::int32_t x = 0; x < columns; ++x)
        for (std::int32_t i = 0; i < rows; ++i)
            if (grid.at(x, i) != kUnchanged) {
                first = std::min(first, i);
                last = std::max(last, i);
            }
    if (last - first < 2) return grown;
    std::deque<std::uint32_t> queue;
    for (const std::int32_t i : {first, last})
        for (std::int32_t x = 0; x < columns; ++x)
            if (grid.at(x, i) == kUnchanged) {
                grid.at(x, i) = kOutside;
                queue.push_back(grid.index(x, i));
            }
    grid.flood(queue, first, last, kOutside, [](std::int32_t, std::int32_t) {});

    std::vector<std::int32_t> seen_in(static_cast<std::size_t>(columns), -1);  // group that last reached a column
    std::vector<std::uint32_t> group;
    std::int32_t groups = 0;
    for (std::int32_t x = 0; x < columns; ++x)
        for (std::int32_t i = first + 1; i < last; ++i) {
            if (grid.at(x, i) != kUnchanged) continue;
            group.clear();
            std::int32_t reached_columns = 0;
            const auto reached = [&](std::int32_t gx, std::int32_t gi) {
                group.push_back(grid.index(gx, gi));
                if (seen_in[static_cast<std::size_t>(gx)] != groups) {
                    seen_in[static_cast<std::size_t>(gx)] = groups;
                    ++reached_columns;
                }
            };
            grid.at(x, i) = kVisited;
            reached(x, i);
            queue.push_back(grid.index(x, i));
            grid.flood(queue, first, last, kVisited, reached);
            const bool hole = reached_columns < columns;
            for (const std::uint32_t n : group) cells[n] = hole ? std::uint8_t{kGrown} : kOutside;
            if (hole) grown += static_cast<std::int64_t>(group.size());
            ++groups;
        }
    for (std::uint8_t& c : cells)
        if (c == kOutside) c = kUnchanged;
    return grown;
}

}  // namespace orbenza::projection
