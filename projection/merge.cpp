#include "merge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "column_mapper.h"
#include "errors.h"
#include "format_colours.h"
#include "inverse_mapping.h"
#include "unproject.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

// Columns mapped by the team between two visits: 1 MiB of sources for a
// 4096-wide grid.
constexpr std::int32_t kWaveColumns = 64;

// Texture rows looked at beyond those that edited pixels read. A texture
// pixel that no output pixel reads takes its colour from the output pixel
// nearest to where its centre lands; that pixel's sampling point lies within
// 0.71 output pixels of the centre, less than a row of latitude when texture
// and projection are as wide, so the row it reads is at most two away.
constexpr std::int32_t kRowMargin = 3;

// What a texture pixel's word says when it holds no edited reader.
constexpr std::uint32_t kUnread = 0xFFFFFFFFu;
constexpr std::uint32_t kReadUnedited = 0xFFFFFFFEu;

int team_size(const RunTuning& tuning) {
    if (tuning.threads > 0) return tuning.threads;
    return default_team_size();
}

// Calls visit(x, sources of column x's first `grid_rows` rows) for the given
// output columns in order; the team maps a wave of columns between the visits.
template <typename Visit>
void for_each_column(const ColumnMapper& mapper, const std::vector<std::int32_t>& columns, std::int32_t grid_rows,
                     int threads, Visit&& visit) {
    const auto rows = static_cast<std::size_t>(grid_rows);
    std::vector<SourcePixel> wave(static_cast<std::size_t>(kWaveColumns) * rows);
    std::vector<std::exception_ptr> errors(kWaveColumns);
    WorkerTeam team(threads);
    for (std::size_t first = 0; first < columns.size(); first += kWaveColumns) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kWaveColumns, columns.size() - first));
        std::atomic<std::int32_t> next{0};
        team.run([&](int) {
            for (std::int32_t k; (k = next.fetch_add(1)) < n;) {
                errors[static_cast<std::size_t>(k)] = nullptr;
                mapper.map_column(columns[first + static_cast<std::size_t>(k)],
                                  wave.data() + static_cast<std::size_t>(k) * rows, errors[static_cast<std::size_t>(k)],
                                  grid_rows);
            }
        });
        for (std::int32_t k = 0; k < n; ++k) {
            if (errors[static_cast<std::size_t>(k)]) std::rethrow_exception(errors[static_cast<std::size_t>(k)]);
            visit(columns[first + static_cast<std::size_t>(k)], wave.data() + static_cast<std::size_t>(k) * rows);
        }
    }
}

// The output grid as far as it lies inside the projection picture, with one
// bit per pixel saying whether it was edited.
class EditedPixels {
public:
    EditedPixels(std::int32_t columns, std::int32_t rows)
        : columns_(columns), rows_(rows), bits_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

    std::int32_t columns() const { return columns_; }
    std::int32_t rows() const { return rows_; }
    std::int64_t size() const { return static_cast<std::int64_t>(bits_.size()); }

    // Output pixels are numbered column after column.
    std::uint32_t index(std::int32_t x, std::int32_t i) const {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(x) * rows_ + i);
    }
    OutputPixel pixel(std::uint32_t index) const {
        return {static_cast<std::int32_t>(index / static_cast<std::uint32_t>(rows_)),
                static_cast<std::int32_t>(index % static_cast<std::uint32_t>(rows_))};
    }
    bool edited(std::uint32_t index) const { return bits_[index]; }
    void mark(std::int32_t x, std::int32_t i) {
        bits_[index(x, i)] = true;
        edited_columns_[static_cast<std::size_t>(x)] = true;
    }

    // The columns with at least one edited pixel, or all columns.
    std::vector<std::int32_t> columns(bool edited_only) const {
        std::vector<std::int32_t> list;
        for (std::int32_t x = 0; x < columns_; ++x)
            if (!edited_only || edited_columns_[static_cast<std::size_t>(x)]) list.push_back(x);
        return list;
    }

private:
    std::int32_t columns_;
    std::int32_t rows_;
    std::vector<bool> bits_;
    std::vector<bool> edited_columns_ = std::vector<bool>(static_cast<std::size_t>(columns_));
};

// Compares the painted picture with a projection of the texture over the
// grid, as FormatColours::same sees pixels. Rows whose bytes are the same
// in the same format are skipped whole.
template <typename Differs>
void compare_grid(const EditedPixels& grid, const Bitmap& projection, const Bitmap& painted, FormatColours& colours,
                  Differs&& differs) {
    const bool same_format = projection.format() == painted.format() && projection.width() == painted.width();
    const std::size_t row_bytes =
        (static_cast<std::size_t>(projection.width()) * static_cast<std::size_t>(projection.format().bits_per_pixel) +
         7) /
        8;
    for (std::int32_t i = 0; i < grid.rows(); ++i) {
        if (same_format && std::memcmp(projection.row(i), painted.row(i), row_bytes) == 0) continue;
        for (std::int32_t x = 0; x < grid.columns(); ++x)
            if (!colours.same(colours.read(projection, x, i), colours.read(painted, x, i))) differs(x, i);
    }
}

std::string size_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

MergeSizeMismatch::MergeSizeMismatch(std::int32_t width, std::int32_t height, std::int32_t expected_width,
                                     std::int32_t expected_height)
    : Error(ErrorKind::MergeSizeMismatch,
            "is " + size_text(width, height) + " pixels, but the projection of the texture is " +
                size_text(expected_width, expected_height),
            {.values = {std::to_string(width), std::to_string(height), std::to_string(expected_width),
                        std::to_string(expected_height)}}) {}

MergeTooDifferent::MergeTooDifferent(std::int64_t differing, std::int64_t total)
    : Error(ErrorKind::MergeTooDifferent,
            std::to_string(differing) + " of its " + std::to_string(total) +
                " projection pixels differ from the texture's projection: the angles or the texture are "
                "probably not the ones it was projected with; nothing merged",
            {.values = {std::to_string(differing), std::to_string(total)}}) {}

MergeReport merge(const MappingSettings& settings, Picture& texture, const Picture& edited,
                  const MergeOptions& options) {
    if (texture.bitmap() == nullptr || edited.bitmap() == nullptr) throw NotABitmap();
    Bitmap& merged = *texture.bitmap();
    const Bitmap& painted = *edited.bitmap();
    FormatColours colours(merged.format(), painted.format());
    MergeReport report;

    // The projection the painter started from, exactly as a run saves it.
    Picture projection;
    projection.set_bitmap(Bitmap(merged));
    project_in_memory(settings, texture, projection, options.control, options.tuning);
    require_grid_shape(merged);
    {
        const Bitmap& p = *projection.bitmap();
        if (painted.width() != p.width() || painted.height() != p.height())
            throw MergeSizeMismatch(painted.width(), painted.height(), p.width(), p.height());
    }
    const std::int32_t grid_rows = settings.c < 2 ? 0 : std::min(settings.c / 2, painted.height());
    EditedPixels grid(std::min(settings.c, painted.width()), grid_rows);
    compare_grid(grid, *projection.bitmap(), painted, colours, [&](std::int32_t x, std::int32_t i) {
        grid.mark(x, i);
        ++report.edited;
    });
    report.projection_pixels = grid.size();
    // Output pixels are named by 32-bit words; no picture a file can hold has more.
    if (grid.size() >= static_cast<std::int64_t>(kReadUnedited))
        throw UnsuitablePicture(painted.width(), painted.height(), UnsuitablePicture::Need::FewerPixels);
    if (2 * report.edited > grid.size() && !options.force) throw MergeTooDifferent(report.edited, grid.size());
    projection.clear();

    // The round trip: the merged texture projected again.
    const auto finish = [&](MergeReport& r) {
        projection.set_bitmap(Bitmap(merged));
        project_in_memory(settings, texture, projection, {.progress = {}, .stop = options.control.stop},
                          options.tuning);
        compare_grid(grid, *projection.bitmap(), painted, colours,
                     [&](std::int32_t, std::int32_t) { ++r.round_trip_differences; });
        return r;
    };

    // The texture rows that can change: those edited pixels read, and two
    // more each way (a pixel's centre lands within a row or so of where the
    // output pixel nearest to it reads).
    const std::int32_t width = merged.width();
    const std::int32_t height = merged.height();
    const InverseMapping inverse(settings);
    const ColumnMapper mapper(settings);
    const int threads = team_size(options.tuning);
    std::int32_t top = height;
    std::int32_t bottom = -1;
    if (report.edited > 0) {
        for_each_column(mapper, grid.columns(true), grid.rows(), threads,
                        [&](std::int32_t x, const SourcePixel* sources) {
                            for (std::int32_t i = 0; i < grid.rows(); ++i)
                                if (grid.edited(grid.index(x, i)) && sources[i].y >= 0 && sources[i].y < height) {
                                    top = std::min(top, sources[i].y);
                                    bottom = std::max(bottom, sources[i].y);
                                }
                        });
    }
    const std::int32_t first_row = std::max(0, top - kRowMargin);
    const std::int32_t end_row = std::min(height, bottom + 1 + kRowMargin);
    if (end_row <= first_row) return finish(report);

    // Each texture pixel of those rows gets a word: its winning edited
    // reader, or whether any output pixel reads it at all.
    const auto band_index = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y - first_row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    };
    std::vector<std::uint32_t> reader(static_cast<std::size_t>(end_row - first_row) * static_cast<std::size_t>(width),
                                      kUnread);
    std::vector<bool> conflicted(reader.size());
    for_each_column(mapper, grid.columns(false), grid.rows(), threads, [&](std::int32_t x, const SourcePixel* sources) {
        for (std::int32_t i = 0; i < grid.rows(); ++i) {
            const SourcePixel t = sources[i];
            if (t.y < first_row || t.y >= end_row || t.x < 0 || t.x >= width) continue;
            const std::size_t n = band_index(t.x, t.y);
            std::uint32_t& r = reader[n];
            const std::uint32_t o = grid.index(x, i);
            if (!grid.edited(o)) {
                if (r == kUnread) r = kReadUnedited;
                continue;
            }
            if (r >= kReadUnedited) {
                r = o;
                continue;
            }
            const OutputPixel first = grid.pixel(r);
            if (!conflicted[n] &&
                colours.held(colours.read(painted, first.x, first.i)) != colours.held(colours.read(painted, x, i))) {
                conflicted[n] = true;
                ++report.conflicts;
            }
            const std::optional<OutputPoint> centre = inverse.landing_point(t.x, t.y);
            if (centre && inverse.squared_distance(*centre, {x, i}) < inverse.squared_distance(*centre, first)) r = o;
        }
    });
    conflicted = {};

    // The colours come back.
    DoubleScope scope;
    for (std::int32_t y = first_row; y < end_row; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t r = reader[band_index(x, y)];
            std::optional<OutputPixel> from;
            if (r < kReadUnedited) {
                from = grid.pixel(r);
            } else if (r == kUnread) {
                const std::optional<OutputPixel> nearest = inverse.nearest_output_pixel(x, y);
                if (nearest && nearest->x < grid.columns() && nearest->i < grid.rows() &&
                    grid.edited(grid.index(nearest->x, nearest->i)))
                    from = nearest;
            }
            if (!from) continue;
            const PixelValue wanted = colours.read(painted, from->x, from->i);
            const PixelValue before = colours.read(merged, x, y);
            colours.write(merged, x, y, wanted);
            const PixelValue after = colours.read(merged, x, y);
            if (after != before) ++report.changed;
            if (after != wanted) ++report.inexact;
        }
    reader = {};
    return finish(report);
}

}  // namespace orbenza::projection
