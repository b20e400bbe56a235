/*
 * Merges a painted smooth projection into its texture. One smooth run gives the start, and each
 * grid pixel is marked by comparing against it either the painting or a coverage layer laid over
 * the start. A painting that edits more than half the grid is refused unless forced. The marks
 * become per-row prefix sums, and each texture pixel whose filter reach touches a marked pixel
 * takes the bytes of the wanted picture unprojected, with the rows shared out to a worker team. A
 * second run of the merged texture is then compared against the wanted picture.
 */
#include "resample_merge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "format_colours.h"
#include "inverse_mapping.h"
#include "painted_region.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

using Samples = PixelFormat::Samples;

// Texture rows a thread claims at a time.
constexpr std::int32_t kRowsPerPiece = 4;

std::size_t pixel_bytes(const PixelFormat& format) {
    return static_cast<std::size_t>(format.bits_per_pixel / 8);
}

// Compares pixel (x, y)'s bytes in both bitmaps; this byte test decides the grown mark, the
// skipped copies and the round trip.
bool same_bytes(const Bitmap& a, const Bitmap& b, std::int32_t x, std::int32_t y, std::size_t bytes) {
    return std::memcmp(a.row(y) + static_cast<std::size_t>(x) * bytes, b.row(y) + static_cast<std::size_t>(x) * bytes,
                       bytes) == 0;
}

// The region's pixels counted along each grid row it reaches, so that a
// footprint's span of a row is looked up at once.
class RegionRows {
public:
    // `cells` column after column, as grow_painted_region keeps them.
    RegionRows(const std::vector<std::uint8_t>& cells, std::int32_t columns, std::int32_t rows)
        : columns_(columns), first_(rows), last_(-1) {
        // first_ and last_ start as rows and -1, so an empty region leaves last_ < first_ and
        // any() is false for every row.
        for (std::int32_t x = 0; x < columns; ++x)
            for (std::int32_t i = 0; i < rows; ++i)
                if (cells[cell(x, i, rows)] != kUnchanged) first_ = std::min(first_, i), last_ = std::max(last_, i);
        if (last_ < first_) return;
        // A kept row holds columns + 1 prefix counts, sums[x + 1] being the region cells in
        // columns 0 to x: cells 0, 1, 1, 0 give 0, 0, 1, 2, 2.
        const auto stride = static_cast<std::size_t>(columns) + 1;
        sums_.resize(static_cast<std::size_t>(last_ - first_ + 1) * stride);
        for (std::int32_t i = first_; i <= last_; ++i) {
            std::uint32_t* sums = &sums_[static_cast<std::size_t>(i - first_) * stride];
            for (std::int32_t x = 0; x < columns; ++x) sums[x + 1] = sums[x] + (cells[cell(x, i, rows)] != kUnchanged);
        }
    }

    // Whether any of `count` columns of row i from `first` on, wrapped around
    // the width, is in the region.
    bool any(std::int32_t i, std::int32_t first, std::int32_t count) const {
        if (i < first_ || i > last_ || count <= 0) return false;
        const std::uint32_t* sums =
            &sums_[static_cast<std::size_t>(i - first_) * (static_cast<std::size_t>(columns_) + 1)];
        if (count >= columns_) return sums[columns_] > 0;
        // The % operator keeps the sign, so first = -1 on 4 columns becomes 3; a span past the
        // right edge is split, so first 3 with count 2 tests column 3 and then column 0.
        std::int32_t begin = first % columns_;
        if (begin < 0) begin += columns_;
        const std::int32_t end = begin + count;
        if (end <= columns_) return sums[end] > sums[begin];
        return sums[columns_] > sums[begin] || sums[end - columns_] > 0;
    }

private:
    static std::size_t cell(std::int32_t x, std::int32_t i, std::int32_t rows) {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(i);
    }

    std::int32_t columns_;
    std::int32_t first_;
    std::int32_t last_;
    std::vector<std::uint32_t> sums_;
};

// Grid points strictly within `reach` of `centre`: the first and how many, as the filter places its taps.
struct Span {
    std::int32_t first;
    std::int32_t count;
};

// Centre 5.3 with reach 2 gives 4 to 7; centre 5 with reach 2 gives 4 to 6, leaving out the points
// at exactly 2.
Span span_of(double centre, double reach) {
    const auto first = static_cast<std::int32_t>(std::floor(centre - reach)) + 1;
    return {first, static_cast<std::int32_t>(std::ceil(centre + reach)) - first};
}

}  // namespace

MergeReport merge_resampled(const MappingSettings& s, Resample mode, Bitmap& texture, const Bitmap& painted,
                            const Bitmap* mask, const MergeOptions& options) {
    require_filterable(mode, texture.format());
    MergeReport report;
    const std::int32_t columns = std::max(0, s.c);
    const std::int32_t rows = s.c < 2 ? 0 : s.c / 2;
    report.projection_pixels = static_cast<std::int64_t>(columns) * rows;
    const bool texture_sized = s.c == texture.width();
    const PixelFormat& format = texture.format();
    const std::size_t bytes = pixel_bytes(format);
    // Used twice: for the start with the given control, and at the end with only that control's
    // stop.
    const auto smooth_run = [&](const RunControl& control) {
        return resample_projection(s, mode, texture, texture_sized ? texture : Bitmap(columns, rows, format), control,
                                   options.tuning);
    };

    // The projection the painter started from, and what the painting wants of it.
    const Bitmap start = smooth_run(options.control);
    Bitmap wanted(start);
    const Bitmap* const coverage = layer_coverage(texture, painted, mask);
    const bool coverage_alpha = coverage && has_alpha(coverage->format());
    const FormatColours wide(display_format(), display_format());  // every pixel as 16-bit RGBA
    FormatColours colours(format, painted.format());
    const bool eight_bits = !(format.samples != Samples::None && format.bits_per_sample == 16);
    const auto channel = [](PixelValue v, int n) { return static_cast<std::uint32_t>(v >> (16 * n)) & 0xFFFF; };

    // Marks are kept column after column, as grow_painted_region and RegionRows read them, and
    // each starts at zero.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(report.projection_pixels));
    for (std::int32_t x = 0; x < columns; ++x)
        for (std::int32_t i = 0; i < rows; ++i) {
            std::uint8_t& cell =
                cells[static_cast<std::size_t>(x) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(i)];
            if (coverage) {
                const PixelValue v = wide.read(*coverage, x, i);
                // The coverage is its alpha, or its colour's luma when it has no alpha; an
                // uncovered pixel keeps its mark, and wanted keeps the start's pixel there.
                const std::uint32_t a =
                    coverage_alpha ? channel(v, 3) : luma(channel(v, 0), channel(v, 1), channel(v, 2));
                if (a == 0) continue;
                wide.write(wanted, x, i, laid_over(wide.read(painted, x, i), wide.read(start, x, i), a, eight_bits));
                // A covered pixel that comes out as the projection showed it is unchanged.
                cell = same_bytes(wanted, start, x, i, bytes) ? kGrown : kChanged;
            } else if (!colours.same(colours.read(start, x, i), colours.read(painted, x, i))) {
                cell = kChanged;
                colours.write(wanted, x, i, colours.read(painted, x, i));
            }
            // A covered pixel marked kGrown is in the region but is not counted as edited.
            if (cell == kChanged) ++report.edited;
        }
    // Refused before anything is written: on a 100 by 50 grid, 2501 edits throw and 2500 do not.
    if (2 * report.edited > report.projection_pixels && !options.force)
        throw MergeTooDifferent(report.edited, report.projection_pixels);
    // Only a plain painting is grown; a coverage already marks its region.
    if (!coverage) grow_painted_region(cells, columns, rows);
    report.region = static_cast<std::int64_t>(
        std::count_if(cells.begin(), cells.end(), [](std::uint8_t c) { return c != kUnchanged; }));
    const RegionRows region(cells, columns, rows);
    cells = {};

    // Texture pixels whose footprint reaches the region take the wanted picture filtered where they land.
    options.control.throw_if_stopped();
    // An empty region or an unusable inverse copies nothing, which leaves changed at zero so that
    // the round trip reuses start.
    if (report.region > 0 && InverseMapping(s).usable()) {
        const Bitmap filtered = unproject_resampled(s, mode, wanted, options.tuning);
        const std::int32_t f = s.c / 4;
        // The filter's last row: the south pole's own when the grid stops a row short of it.
        const std::int32_t last_row = 2 * f == rows ? rows : rows - 1;
        // Reach rows above the north pole (negative) or past row 2f reflect across the pole and
        // read the columns half a turn away: with f = 256 and 1024 columns, row -2 reads row 2 and
        // row 514 reads row 510, around column 522 for reach.x = 10.
        const auto reaches_region = [&](const FilterReach& reach) {
            const Span down = span_of(reach.y, reach.rows);
            const Span near_side = span_of(reach.x, reach.columns);
            double far = reach.x + columns / 2.0;
            if (far >= columns) far -= columns;
            const Span far_side = span_of(far, reach.columns);
            for (std::int32_t k = down.first; k < down.first + down.count; ++k) {
                std::int32_t row = k;
                bool beyond = false;
                if (row < 0) {
                    row = -row;
                    beyond = true;
                } else if (row > 2 * f) {
                    row = 4 * f - row;
                    beyond = true;
                }
                row = std::clamp(row, 0, last_row);
                const Span& across = beyond ? far_side : near_side;
                // The pole's row is the mean of the whole row above it.
                if (row == rows ? region.any(rows - 1, 0, columns) : region.any(row, across.first, across.count))
                    return true;
            }
            return false;
        };
        // Only pixels that both the filtered picture and the texture have are visited, in at most
        // b / 2 + 1 rows.
        const std::int32_t fill_rows = std::min({filtered.height(), s.b / 2 + 1, texture.height()});
        const std::int32_t fill_columns = std::min(filtered.width(), texture.width());
        WorkerTeam team(options.tuning.threads > 0 ? options.tuning.threads : default_team_size());
        std::vector<std::int64_t> changed(static_cast<std::size_t>(team.size()));
        // fetch_add hands each thread the first row of a fresh piece, so every texture pixel is
        // visited by one thread only; each member counts its copies in its own slot.
        std::atomic<std::int32_t> next{0};
        team.run([&](int member) {
            for (std::int32_t first; (first = next.fetch_add(kRowsPerPiece)) < fill_rows;)
                for (std::int32_t y = first; y < std::min(fill_rows, first + kRowsPerPiece); ++y)
                    for (std::int32_t x = 0; x < fill_columns; ++x) {
                        if (!reaches_region(unproject_reach(s, mode, x, y))) continue;
                        // Bytes already equal to the filtered ones are neither copied nor counted.
                        if (same_bytes(texture, filtered, x, y, bytes)) continue;
                        std::memcpy(texture.row(y) + static_cast<std::size_t>(x) * bytes,
                                    filtered.row(y) + static_cast<std::size_t>(x) * bytes, bytes);
                        ++changed[static_cast<std::size_t>(member)];
                    }
        });
        for (const std::int64_t n : changed) report.changed += n;
    }

    // The round trip: the merged texture's smooth run against the wanted picture.
    options.control.throw_if_stopped();
    // With no changes the texture is still the start's, so start is reused.
    const Bitmap again = report.changed > 0 ? smooth_run({{}, options.control.stop}) : start;
    for (std::int32_t i = 0; i < rows; ++i)
        for (std::int32_t x = 0; x < columns; ++x)
            if (!same_bytes(again, wanted, x, i, bytes)) ++report.round_trip_differences;
    return report;
}

}  // namespace orbenza::projection
