#include "merge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "column_mapper.h"
#include "errors.h"
#include "format_colours.h"
#include "fpu.h"
#include "inverse_mapping.h"
#include "memory.h"
#include "painted_region.h"
#include "resample_merge.h"
#include "run_plan.h"
#include "unproject.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

using Samples = PixelFormat::Samples;

// Columns mapped by the team between two progress reports: few waves, since
// each waits for the slowest thread.
constexpr std::int32_t kWaveColumns = 256;
// The grid mapped in bands of rows, in tiles of columns: a tile's sources
// (8 bytes each) take 128 KiB.
constexpr std::int32_t kBandRows = 256;
constexpr std::int32_t kTileColumns = 64;
// Rows ahead whose texture pixels a tile asks for before it compares them.
constexpr std::int32_t kPrefetchRows = 8;
// Texture rows a thread claims at a time when it gives unread pixels their colour.
constexpr std::int32_t kRowsPerPiece = 4;

// An output pixel whose source lies outside the texture (the south pole's
// row of a texture only half as high as wide).
constexpr std::uint32_t kNoSource = 0xFFFFFFFFu;

constexpr std::uint32_t kFull = 0xFFFF;  // a 16-bit channel's largest value

int team_size(const RunTuning& tuning) {
    if (tuning.threads > 0) return tuning.threads;
    return default_team_size();
}

std::size_t pixel_bytes(const PixelFormat& format) {
    return static_cast<std::size_t>(format.bits_per_pixel / 8);
}

// True when equal bytes are equal pixels and unequal bytes unequal ones, as
// FormatColours::same sees pixels of one format: whole samples, and 24-bit
// BMP pixels (no bits outside the colour).
bool bytes_are_colours(const PixelFormat& format) {
    return format.samples != Samples::None || (format.bits_per_pixel == 24 && !format.bit_fields);
}

// Maps the columns of the grid on the team, a wave at a time: column(x,
// sources of its first `rows` rows, member) for each column, the columns
// shared out among the team's threads; then progress for each column of the
// wave on the calling thread, in column order. Neighbouring columns go to
// the threads in turn, so the pictures' rows they read stay in the cache.
template <typename Column>
void map_grid(const ColumnMapper& mapper, std::int32_t columns, std::int32_t rows, WorkerTeam& team,
              const RunControl& control, std::int32_t c, Column&& column) {
    const auto column_size = static_cast<std::size_t>(rows);
    std::vector<std::vector<SourcePixel>> buffers(static_cast<std::size_t>(team.size()),
                                                  std::vector<SourcePixel>(column_size));
    std::vector<std::exception_ptr> errors(kWaveColumns);
    for (std::int32_t first = 0; first < columns; first += kWaveColumns) {
        control.throw_if_stopped();
        const std::int32_t n = std::min(kWaveColumns, columns - first);
        std::atomic<std::int32_t> next{0};
        team.run([&](int member) {
            fpu::Scope scope;
            SourcePixel* out = buffers[static_cast<std::size_t>(member)].data();
            for (std::int32_t k; (k = next.fetch_add(1)) < n;) {
                std::exception_ptr& error = errors[static_cast<std::size_t>(k)];
                error = nullptr;
                if (mapper.map_column(first + k, out, error, rows) >= rows || !error) column(first + k, out, member);
            }
        });
        for (std::int32_t k = 0; k < n; ++k)
            if (errors[static_cast<std::size_t>(k)]) std::rethrow_exception(errors[static_cast<std::size_t>(k)]);
        if (control.progress)
            for (std::int32_t k = 0; k < n; ++k) control.progress(first + k, c);
    }
}

// Maps the grid in bands of kBandRows rows, each in tiles of kTileColumns
// columns shared out among the team: tile(x0, x1, first, end, sources,
// stride, member) for each, with the sources of rows [first, end) of column
// x at sources[(x - x0) * stride], the columns' terms kept in `kept` (of a
// mapper that is fast(), whose pixels cannot fail). A tile's columns are mapped down a band, then read
// across it a row at a time: the pictures' rows lie far apart in memory, and
// a band of rows reads a strip of the texture that stays in the cache.
// Progress is told for the columns whose share of the rows is done, as a run
// in bands tells it.
template <typename Tile>
void map_grid_in_bands(ColumnMapper::KeptColumns& kept, std::int32_t columns, std::int32_t rows, WorkerTeam& team,
                       const RunControl& control, std::int32_t c, Tile&& tile) {
    const std::size_t stride = run_plan::column_stride(kBandRows);
    std::vector<std::vector<SourcePixel>> buffers(static_cast<std::size_t>(team.size()),
                                                  std::vector<SourcePixel>(kTileColumns * stride));
    run_plan::Progress progress(c, control);
    progress.show_through(0);
    const std::int32_t tiles = (columns + kTileColumns - 1) / kTileColumns;
    for (std::int32_t first = 0; first < rows; first += kBandRows) {
        progress.check_stop();
        const std::int32_t end = std::min(rows, first + kBandRows);
        std::atomic<std::int32_t> next{0};
        team.run([&](int member) {
            fpu::Scope scope;
            SourcePixel* const sources = buffers[static_cast<std::size_t>(member)].data();
            for (std::int32_t n; (n = next.fetch_add(1)) < tiles;) {
                const std::int32_t x0 = n * kTileColumns;
                const std::int32_t x1 = std::min(columns, x0 + kTileColumns);
                for (std::int32_t x = x0; x < x1; ++x) {
                    // The first band works out the columns' terms; the later ones read them.
                    if (first == 0) kept.keep(x);
                    kept.map_rows(x, end, sources + static_cast<std::size_t>(x - x0) * stride, first);
                }
                tile(x0, x1, first, end, sources, stride, member);
            }
        });
        progress.show_through(static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{c} * end / rows - 1)));
    }
    progress.show_through(c - 1);
}

// Calls part(begin, end, member) on the team for pieces of [0, count) of
// `piece` each that together cover it once.
template <typename Part>
void share_out(WorkerTeam& team, std::size_t count, std::size_t piece, Part&& part) {
    const std::size_t pieces = (count + piece - 1) / piece;
    std::atomic<std::size_t> next{0};
    team.run([&](int member) {
        for (std::size_t n; (n = next.fetch_add(1)) < pieces;)
            part(n * piece, std::min(count, (n + 1) * piece), member);
    });
}

// The texture rows that the sources of a band of kBandRows rows of one
// output column lie in: from low to high, none when high < low.
struct Reach {
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = -1;
};

// Whether two pixels of `bytes` bytes differ.
bool differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    if (bytes == 3) return a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    for (std::size_t n = 0; n < bytes; ++n)
        if (a[n] != b[n]) return true;
    return false;
}

// Where a picture's rows are: row y at first + y * step.
struct RowsOf {
    explicit RowsOf(const Bitmap& bitmap)
        : first(bitmap.height() > 0 ? bitmap.row(0) : nullptr),
          step(bitmap.format().top_down ? static_cast<std::ptrdiff_t>(bitmap.stride())
                                        : -static_cast<std::ptrdiff_t>(bitmap.stride())) {}
    const std::uint8_t* row(std::int32_t y) const { return first + y * step; }
    const std::uint8_t* first;
    std::ptrdiff_t step;
};

// Rows [first, end) of the tile of columns [x0, x1) (sources as
// map_grid_in_bands gives them) compared a row at a time, pixels of `Bytes`
// bytes whose bytes are their colours in both pictures: marked(x, i) for each
// that differs; outside(x, i, t) decides those whose source lies outside the
// texture.
template <std::size_t Bytes, typename Marked, typename Outside>
void compare_tile(const Bitmap& texture, const Bitmap& painted, std::int32_t x0, std::int32_t x1, std::int32_t first,
                  std::int32_t end, const SourcePixel* tile, std::size_t stride, Marked&& marked, Outside&& outside) {
    const RowsOf in(texture);
    const RowsOf out(painted);
    const auto width = static_cast<std::uint32_t>(texture.width());
    const auto height = static_cast<std::uint32_t>(texture.height());
    const auto inside = [&](const SourcePixel& t) {
        return static_cast<std::uint32_t>(t.x) < width && static_cast<std::uint32_t>(t.y) < height;
    };
    for (std::int32_t i = first; i < end; ++i) {
        const SourcePixel* t = tile + (i - first);
        const std::uint8_t* shown = out.row(i) + static_cast<std::size_t>(x0) * Bytes;
        const bool ahead = i + kPrefetchRows < end;
        for (std::int32_t x = x0; x < x1; ++x, t += stride, shown += Bytes) {
            if (ahead && inside(t[kPrefetchRows]))
                __builtin_prefetch(in.row(t[kPrefetchRows].y) + static_cast<std::size_t>(t[kPrefetchRows].x) * Bytes);
            if (!inside(*t)) {
                if (outside(x, i, *t)) marked(x, i);
            } else if (std::memcmp(in.row(t->y) + static_cast<std::size_t>(t->x) * Bytes, shown, Bytes) != 0) {
                marked(x, i);
            }
        }
    }
}

// The rows of the grid that the region reaches, a byte per output pixel
// (RegionCell), column after column.
class RegionRows {
public:
    RegionRows(std::int32_t columns, std::int32_t first, std::int32_t last)
        : columns_(columns),
          first_(first),
          rows_(last < first ? 0 : last - first + 1),
          cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows_)) {}

    std::int32_t first() const { return first_; }
    std::int32_t rows() const { return rows_; }
    std::vector<std::uint8_t>& cells() { return cells_; }

    std::uint8_t at(std::int32_t x, std::int32_t i) const {
        if (i < first_ || i >= first_ + rows_ || x < 0 || x >= columns_) return kUnchanged;
        return cells_[static_cast<std::size_t>(x) * static_cast<std::size_t>(rows_) +
                      static_cast<std::size_t>(i - first_)];
    }
    void set(std::int32_t x, std::int32_t i, std::uint8_t cell) {
        cells_[static_cast<std::size_t>(x) * static_cast<std::size_t>(rows_) + static_cast<std::size_t>(i - first_)] =
            cell;
    }

private:
    std::int32_t columns_;
    std::int32_t first_;
    std::int32_t rows_;
    std::vector<std::uint8_t> cells_;
};

// A region pixel: output pixel (column-major index) and the texture pixel it reads.
struct RegionPixel {
    std::uint32_t output;
    std::uint32_t source;
};

// Channel n of a 16-bit RGBA value.
std::uint32_t channel(PixelValue value, int n) {
    return static_cast<std::uint32_t>(value >> (16 * n)) & kFull;
}

// The columns that `xs` (ascending, in [0, columns)) lie in, as a window of
// consecutive columns wrapping round the width: the whole width less the
// widest gap between them.
std::pair<std::int32_t, std::int32_t> column_span(const std::vector<std::int32_t>& xs, std::int32_t columns) {
    if (xs.empty()) return {0, 0};
    // The gap from the last one round to the first.
    std::int32_t gap = xs.front() + columns - xs.back() - 1;
    std::int32_t first = xs.front();
    for (std::size_t n = 1; n < xs.size(); ++n)
        if (xs[n] - xs[n - 1] - 1 > gap) {
            gap = xs[n] - xs[n - 1] - 1;
            first = xs[n];
        }
    return {first, columns - gap};
}

std::string size_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

const Bitmap* layer_coverage(const Bitmap& texture, const Bitmap& painted, const Bitmap* mask) {
    if (mask) return mask;
    // A painted picture whose alpha is opaque all over is no layer (an editor may add alpha on saving).
    if (!has_alpha(painted.format()) || has_alpha(texture.format())) return nullptr;
    const FormatColours wide(display_format(), display_format());  // every pixel as 16-bit RGBA
    for (std::int32_t i = 0; i < painted.height(); ++i)
        for (std::int32_t x = 0; x < painted.width(); ++x)
            if (channel(wide.read(painted, x, i), 3) != kFull) return &painted;
    return nullptr;
}

PixelValue laid_over(PixelValue painted, PixelValue below, std::uint32_t a, bool eight_bits) {
    PixelValue out = 0;
    for (int n = 0; n < 3; ++n) {
        const std::uint64_t mixed =
            std::uint64_t{a} * channel(painted, n) + std::uint64_t{kFull - a} * channel(below, n);
        std::uint64_t v = (mixed + kFull / 2) / kFull;
        if (eight_bits) v = (v * 255 + kFull / 2) / kFull * 257;
        out |= v << (16 * n);
    }
    const std::uint64_t alpha = a + (std::uint64_t{kFull - a} * channel(below, 3) + kFull / 2) / kFull;
    return out | std::min<std::uint64_t>(alpha, kFull) << 48;
}

bool has_alpha(const PixelFormat& format) {
    return format.samples == Samples::GreyAlpha || format.samples == Samples::Rgba ||
           (format.samples == Samples::Index && !format.palette_alpha.empty());
}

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
    if (texture.bitmap() == nullptr || edited.bitmap() == nullptr ||
        (options.mask != nullptr && options.mask->bitmap() == nullptr))
        throw NotABitmap();
    Bitmap& merged = *texture.bitmap();
    const Bitmap& painted = *edited.bitmap();
    const Bitmap* const mask = options.mask ? options.mask->bitmap() : nullptr;
    MergeReport report;

    check_mapping(settings);
    require_grid_shape(merged);
    const bool texture_sized = settings.c == merged.width();
    const std::int32_t expected_width = settings.c;
    const std::int32_t expected_height = texture_sized ? merged.height() : std::max(0, settings.c / 2);
    if (painted.width() != expected_width || painted.height() != expected_height)
        throw MergeSizeMismatch(painted.width(), painted.height(), expected_width, expected_height);
    if (mask && (mask->width() != expected_width || mask->height() != expected_height))
        throw MaskSizeMismatch(mask->width(), mask->height(), expected_width, expected_height);

    const std::int32_t width = merged.width();
    const std::int32_t height = merged.height();
    const std::int32_t columns = std::max(0, settings.c);
    const std::int32_t rows = settings.c < 2 ? 0 : settings.c / 2;
    const auto grid_size = static_cast<std::int64_t>(columns) * rows;
    report.projection_pixels = grid_size;
    // Output and texture pixels are named by 32-bit words; no picture a file can hold has more.
    if (grid_size >= static_cast<std::int64_t>(kNoSource))
        throw UnsuitablePicture(painted.width(), painted.height(), UnsuitablePicture::Need::FewerPixels);
    if (static_cast<std::int64_t>(width) * height >= static_cast<std::int64_t>(kNoSource))
        throw UnsuitablePicture(width, height, UnsuitablePicture::Need::FewerPixels);
    if (options.resample != Resample::Nearest)
        return merge_resampled(settings, options.resample, merged, painted, mask, options);
    const auto output_index = [&](std::int32_t x, std::int32_t i) {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(x) * rows + i);
    };
    const auto output_pixel = [&](std::uint32_t o) {
        return OutputPixel{static_cast<std::int32_t>(o / static_cast<std::uint32_t>(rows)),
                           static_cast<std::int32_t>(o % static_cast<std::uint32_t>(rows))};
    };
    const auto texture_pixel = [&](std::uint32_t t) {
        return SourcePixel{static_cast<std::int32_t>(t % static_cast<std::uint32_t>(width)),
                           static_cast<std::int32_t>(t / static_cast<std::uint32_t>(width))};
    };

    const FormatColours wide(display_format(), display_format());  // every pixel as 16-bit RGBA
    const Bitmap* const coverage = layer_coverage(merged, painted, mask);
    const bool coverage_alpha = coverage && has_alpha(coverage->format());
    FormatColours colours(merged.format(), painted.format());
    // What the run writes for a source outside the texture, as a pixel of the texture.
    Bitmap probe(1, 1, merged.format());
    probe.set_pixel(0, 0, kInvalidColour);
    const PixelValue outside_value = colours.read(probe, 0, 0);
    const PixelValue outside_wide = wide.read(probe, 0, 0);
    const auto coverage_at = [&](std::int32_t x, std::int32_t i) -> std::uint32_t {
        const PixelValue v = wide.read(*coverage, x, i);
        return coverage_alpha ? channel(v, 3) : luma(channel(v, 0), channel(v, 1), channel(v, 2));
    };

    // The one mapping of the grid: the pixels the painting changed (or, for
    // a layer, covers), and which texture rows each band of each column
    // reads. The few parts of the grid looked at again are mapped again from
    // the columns' kept terms; where the mapper is not fast, every output
    // pixel's texture pixel is kept instead.
    WorkerTeam team(team_size(options.tuning));
    const ColumnMapper mapper(settings);
    std::optional<ColumnMapper::KeptColumns> kept;
    if (mapper.fast() && rows > 0) kept.emplace(mapper);
    // On huge pages where it can, as a picture's pixels are: far fewer page faults.
    ByteBuffer sources_held(kept ? 0 : static_cast<std::size_t>(grid_size) * sizeof(std::uint32_t));
    const std::span<std::uint32_t> sources(reinterpret_cast<std::uint32_t*>(sources_held.data()),
                                           kept ? 0 : static_cast<std::size_t>(grid_size));
    const std::int32_t bands = (rows + kBandRows - 1) / kBandRows;
    std::vector<Reach> reach(static_cast<std::size_t>(columns) * static_cast<std::size_t>(bands));
    std::vector<std::vector<std::uint32_t>> marked(static_cast<std::size_t>(team.size()));
    std::vector<FormatColours> member_colours(static_cast<std::size_t>(team.size()), colours);
    const bool compare_bytes = merged.format() == painted.format() && bytes_are_colours(merged.format());
    const std::size_t bytes = pixel_bytes(merged.format());
    const auto inside = [&](const SourcePixel& t) {
        return static_cast<std::uint32_t>(t.x) < static_cast<std::uint32_t>(width) &&
               static_cast<std::uint32_t>(t.y) < static_cast<std::uint32_t>(height);
    };
    const auto index_of = [&](const SourcePixel& t) {
        return inside(t) ? static_cast<std::uint32_t>(t.y) * static_cast<std::uint32_t>(width) +
                               static_cast<std::uint32_t>(t.x)
                         : kNoSource;
    };
    // The texture pixels of rows [first, end) of column x into out, through
    // `scratch` (room for as many); in an fpu::Scope.
    const auto source_rows = [&](std::int32_t x, std::int32_t first, std::int32_t end, std::uint32_t* out,
                                 SourcePixel* scratch) {
        if (!kept) {
            std::copy_n(sources.data() + output_index(x, first), end - first, out);
            return;
        }
        kept->map_rows(x, end, scratch, first);
        for (std::int32_t i = 0; i < end - first; ++i) out[i] = index_of(scratch[i]);
    };
    if (rows > 0) {
        // Whether output pixel (x, i), which reads t, is marked.
        const auto marks = [&](std::int32_t x, std::int32_t i, const SourcePixel& t, int member) {
            if (coverage) return coverage_at(x, i) > 0;
            const bool in = inside(t);
            if (compare_bytes && in)
                return differ(merged.row(t.y) + static_cast<std::size_t>(t.x) * bytes,
                              painted.row(i) + static_cast<std::size_t>(x) * bytes, bytes);
            FormatColours& own = member_colours[static_cast<std::size_t>(member)];
            return !own.same(in ? own.read(merged, t.x, t.y) : outside_value, own.read(painted, x, i));
        };
        if (kept) {
            map_grid_in_bands(*kept, columns, rows, team, options.control, settings.c,
                              [&](std::int32_t x0, std::int32_t x1, std::int32_t first, std::int32_t end,
                                  const SourcePixel* tile, std::size_t stride, int member) {
                                  for (std::int32_t x = x0; x < x1; ++x) {
                                      const SourcePixel* column = tile + static_cast<std::size_t>(x - x0) * stride;
                                      Reach& r = reach[static_cast<std::size_t>(x) * static_cast<std::size_t>(bands) +
                                                       static_cast<std::size_t>(first / kBandRows)];
                                      for (std::int32_t i = 0; i < end - first; ++i)
                                          if (inside(column[i])) {
                                              r.low = std::min(r.low, column[i].y);
                                              r.high = std::max(r.high, column[i].y);
                                          }
                                  }
                                  std::vector<std::uint32_t>& list = marked[static_cast<std::size_t>(member)];
                                  const auto mark = [&](std::int32_t x, std::int32_t i) {
                                      list.push_back(output_index(x, i));
                                  };
                                  const auto outside = [&](std::int32_t x, std::int32_t i, const SourcePixel& t) {
                                      return marks(x, i, t, member);
                                  };
                                  if (!coverage && compare_bytes && bytes == 3) {
                                      compare_tile<3>(merged, painted, x0, x1, first, end, tile, stride, mark, outside);
                                  } else if (!coverage && compare_bytes && bytes == 4) {
                                      compare_tile<4>(merged, painted, x0, x1, first, end, tile, stride, mark, outside);
                                  } else {
                                      for (std::int32_t i = first; i < end; ++i) {
                                          const SourcePixel* t = tile + (i - first);
                                          for (std::int32_t x = x0; x < x1; ++x, t += stride)
                                              if (marks(x, i, *t, member)) mark(x, i);
                                      }
                                  }
                              });
        } else {
            map_grid(mapper, columns, rows, team, options.control, settings.c,
                     [&](std::int32_t x, const SourcePixel* column, int member) {
                         std::uint32_t* out = sources.data() + static_cast<std::size_t>(output_index(x, 0));
                         std::vector<std::uint32_t>& list = marked[static_cast<std::size_t>(member)];
                         for (std::int32_t i = 0; i < rows; ++i) {
                             out[i] = index_of(column[i]);
                             if (marks(x, i, column[i], member)) list.push_back(output_index(x, i));
                         }
                     });
            std::fill(reach.begin(), reach.end(), Reach{0, height - 1});
        }
    }
    // The texture pixels of `outputs` (ascending), each column's mapped once on the team.
    const auto sources_of = [&](const std::vector<std::uint32_t>& outputs) {
        std::vector<std::uint32_t> found(outputs.size());
        std::vector<std::size_t> column_starts;  // where each column's outputs begin, and the end
        for (std::size_t n = 0; n < outputs.size(); ++n)
            if (n == 0 || output_pixel(outputs[n]).x != output_pixel(outputs[n - 1]).x) column_starts.push_back(n);
        column_starts.push_back(outputs.size());
        std::vector<std::vector<std::uint32_t>> column_sources(
            static_cast<std::size_t>(team.size()), std::vector<std::uint32_t>(static_cast<std::size_t>(rows)));
        std::vector<std::vector<SourcePixel>> scratch(static_cast<std::size_t>(team.size()),
                                                      std::vector<SourcePixel>(static_cast<std::size_t>(rows)));
        share_out(team, column_starts.size() - 1, 16, [&](std::size_t begin, std::size_t end, int member) {
            fpu::Scope scope;
            std::uint32_t* out = column_sources[static_cast<std::size_t>(member)].data();
            for (std::size_t g = begin; g < end; ++g) {
                const std::size_t from = column_starts[g], to = column_starts[g + 1];
                const std::int32_t x = output_pixel(outputs[from]).x;
                const std::int32_t first = output_pixel(outputs[from]).i;
                source_rows(x, first, output_pixel(outputs[to - 1]).i + 1, out,
                            scratch[static_cast<std::size_t>(member)].data());
                for (std::size_t n = from; n < to; ++n) found[n] = out[output_pixel(outputs[n]).i - first];
            }
        });
        return found;
    };
    member_colours = {};

    // The region, in the rows the marked pixels reach.
    std::vector<std::uint32_t> region_outputs;
    for (std::vector<std::uint32_t>& list : marked) {
        region_outputs.insert(region_outputs.end(), list.begin(), list.end());
        list = {};
    }
    std::sort(region_outputs.begin(), region_outputs.end());
    std::int32_t first_row = rows;
    std::int32_t last_row = -1;
    for (const std::uint32_t o : region_outputs) {
        first_row = std::min(first_row, output_pixel(o).i);
        last_row = std::max(last_row, output_pixel(o).i);
    }
    RegionRows region(columns, first_row, last_row);
    for (const std::uint32_t o : region_outputs) region.set(output_pixel(o).x, output_pixel(o).i, kChanged);

    // What each region pixel gives its texture pixels: the painted colour,
    // or for a layer that colour laid over the projection (kept in the order
    // of region_outputs, before the texture changes).
    std::vector<PixelValue> layered;
    // The texture pixel each region pixel reads, in the order of region_outputs.
    std::vector<std::uint32_t> region_sources;
    if (coverage) region_sources = sources_of(region_outputs);
    const bool eight_bits = !(merged.format().samples != Samples::None && merged.format().bits_per_sample == 16);
    if (coverage) {
        layered.reserve(region_outputs.size());
        for (std::size_t n = 0; n < region_outputs.size(); ++n) {
            const OutputPixel p = output_pixel(region_outputs[n]);
            const std::uint32_t t = region_sources[n];
            const SourcePixel from = texture_pixel(t);
            const PixelValue shown = t == kNoSource ? outside_value : colours.read(merged, from.x, from.y);
            const PixelValue value = laid_over(wide.read(painted, p.x, p.i),
                                               t == kNoSource ? outside_wide : wide.read(merged, from.x, from.y),
                                               coverage_at(p.x, p.i), eight_bits);
            layered.push_back(value);
            // A covered pixel that comes out as the projection showed it is unchanged.
            wide.write(probe, 0, 0, value);
            if (colours.read(probe, 0, 0) == shown) region.set(p.x, p.i, kGrown);
        }
    }
    for (const std::uint32_t o : region_outputs)
        if (region.at(output_pixel(o).x, output_pixel(o).i) == kChanged) ++report.edited;
    if (2 * report.edited > grid_size && !options.force) throw MergeTooDifferent(report.edited, grid_size);
    if (!coverage) {
        grow_painted_region(region.cells(), columns, region.rows());
        region_outputs.clear();
        for (std::int32_t x = 0; x < columns; ++x)
            for (std::int32_t i = region.first(); i < region.first() + region.rows(); ++i)
                if (region.at(x, i) != kUnchanged) region_outputs.push_back(output_index(x, i));
        region_sources = sources_of(region_outputs);
    }
    report.region = static_cast<std::int64_t>(region_outputs.size());

    // The colour a region pixel gives, and whether it changed the projection.
    const auto region_position = [&](std::uint32_t o) {
        return static_cast<std::size_t>(std::lower_bound(region_outputs.begin(), region_outputs.end(), o) -
                                        region_outputs.begin());
    };
    const FormatColours& giver = coverage ? wide : colours;
    const auto wanted = [&](std::uint32_t o) {
        if (coverage) return layered[region_position(o)];
        const OutputPixel p = output_pixel(o);
        return colours.read(painted, p.x, p.i);
    };
    // What texture pixel (x, y) takes from region pixel o: a layer's colour
    // is laid over the texture pixel itself (the projection shows it, where
    // o reads it), so that a translucent stroke keeps the texture's detail.
    const auto gift = [&](std::uint32_t o, std::int32_t x, std::int32_t y) {
        if (!coverage) return wanted(o);
        const OutputPixel p = output_pixel(o);
        return laid_over(wide.read(painted, p.x, p.i), wide.read(merged, x, y), coverage_at(p.x, p.i), eight_bits);
    };
    // A region pixel's colour as the texture holds it, for finding conflicts.
    const auto held = [&](std::uint32_t o) { return coverage ? wanted(o) : colours.held(wanted(o)); };

    // The texture rows that can change: those region pixels read, and a few
    // more each way (a pixel's centre lands within a row or so of where the
    // output pixel nearest to it reads; more where the projection is coarser
    // than the texture).
    std::int32_t top = height;
    std::int32_t bottom = -1;
    for (const std::uint32_t t : region_sources)
        if (t != kNoSource) {
            top = std::min(top, texture_pixel(t).y);
            bottom = std::max(bottom, texture_pixel(t).y);
        }
    const std::int32_t margin = 1 + 2 * std::max(1, (width + columns - 1) / std::max(1, columns));
    const std::int32_t band_first = std::max(0, top - margin);
    const std::int32_t band_end = std::min(height, bottom + 1 + margin);
    const std::int32_t band_rows = region_outputs.empty() ? 0 : std::max(0, band_end - band_first);
    if (options.changing_rows) options.changing_rows(band_first, band_first + band_rows);
    const auto band_index = [&](std::uint32_t t) { return t - static_cast<std::uint32_t>(band_first) * width; };
    const std::uint32_t band_begin_t = static_cast<std::uint32_t>(band_first) * static_cast<std::uint32_t>(width);
    const std::uint32_t band_end_t = band_begin_t + static_cast<std::uint32_t>(band_rows) * width;
    // Per texture pixel of the band: bit 0 read by some output pixel, bit 1 changed by the merge.
    std::vector<std::uint8_t> band(static_cast<std::size_t>(band_rows) * static_cast<std::size_t>(width));
    // Calls scan(o, t, member) on the team for each output pixel o, which
    // reads texture pixel t, of the bands that read rows of the band.
    std::vector<std::vector<std::uint32_t>> band_sources(static_cast<std::size_t>(team.size()),
                                                         std::vector<std::uint32_t>(kBandRows));
    std::vector<std::vector<SourcePixel>> band_scratch(static_cast<std::size_t>(team.size()),
                                                       std::vector<SourcePixel>(kBandRows));
    const auto scan_band_readers = [&](auto&& scan) {
        if (band_rows == 0) return;
        share_out(team, reach.size(), 256, [&](std::size_t begin, std::size_t end, int member) {
            fpu::Scope scope;
            std::uint32_t* found = band_sources[static_cast<std::size_t>(member)].data();
            for (std::size_t n = begin; n < end; ++n) {
                if (reach[n].high < band_first || reach[n].low >= band_end) continue;
                const auto x = static_cast<std::int32_t>(n / static_cast<std::size_t>(bands));
                const auto first = static_cast<std::int32_t>(n % static_cast<std::size_t>(bands)) * kBandRows;
                const std::int32_t last = std::min(rows, first + kBandRows);
                source_rows(x, first, last, found, band_scratch[static_cast<std::size_t>(member)].data());
                for (std::int32_t i = first; i < last; ++i) scan(output_index(x, i), found[i - first], member);
            }
        });
    };
    scan_band_readers([&](std::uint32_t, std::uint32_t t, int) {
        t -= band_begin_t;  // kNoSource and rows above wrap far beyond
        // Outputs on different threads may read one texture pixel.
        if (t < band_end_t - band_begin_t) std::atomic_ref<std::uint8_t>(band[t]).store(1, std::memory_order_relaxed);
    });

    const auto give = [&](std::int32_t x, std::int32_t y, PixelValue value, std::int64_t& changed,
                          std::int64_t& inexact) {
        const PixelValue before = colours.read(merged, x, y);
        giver.write(merged, x, y, value);
        const PixelValue after = colours.read(merged, x, y);
        if (after != before) {
            ++changed;
            band[band_index(static_cast<std::uint32_t>(y) * width + static_cast<std::uint32_t>(x))] |= 2;
        }
        if (giver.read(merged, x, y) != value) ++inexact;
    };
    // Texture pixel (x, y) takes what region pixel o gives it. Pixels of one
    // format whose bytes are their colours move as bytes: a colour of the
    // texture's own format is held exactly.
    const bool give_bytes = !coverage && compare_bytes && merged.format().bits_per_pixel % 8 == 0;
    const RowsOf texture_rows(merged);
    const RowsOf painted_rows(painted);
    const auto give_from = [&](std::int32_t x, std::int32_t y, std::uint32_t o, std::int64_t& changed,
                               std::int64_t& inexact) {
        if (!give_bytes) return give(x, y, gift(o, x, y), changed, inexact);
        const OutputPixel p = output_pixel(o);
        auto* to = const_cast<std::uint8_t*>(texture_rows.row(y)) + static_cast<std::size_t>(x) * bytes;
        const std::uint8_t* from = painted_rows.row(p.i) + static_cast<std::size_t>(p.x) * bytes;
        if (std::memcmp(to, from, bytes) == 0) return;
        std::memcpy(to, from, bytes);
        ++changed;
        band[band_index(static_cast<std::uint32_t>(y) * width + static_cast<std::uint32_t>(x))] |= 2;
    };

    // Texture pixels read by region pixels: the nearest reader wins.
    std::vector<RegionPixel> readers;
    readers.reserve(region_outputs.size());
    for (std::size_t n = 0; n < region_outputs.size(); ++n)
        if (region_sources[n] != kNoSource) readers.push_back({region_outputs[n], region_sources[n]});
    std::stable_sort(readers.begin(), readers.end(),
                     [](const RegionPixel& a, const RegionPixel& b) { return a.source < b.source; });
    const InverseMapping inverse(settings);
    // Texture pixels and the region pixels that win them, given once all are chosen.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gifts;
    for (std::size_t n = 0; n < readers.size();) {
        std::size_t end = n + 1;
        while (end < readers.size() && readers[end].source == readers[n].source) ++end;
        const SourcePixel t = texture_pixel(readers[n].source);
        std::uint32_t winner = readers[n].output;
        if (end - n > 1) {
            const PixelValue first_colour = held(readers[n].output);
            for (std::size_t k = n + 1; k < end; ++k)
                if (held(readers[k].output) != first_colour) {
                    ++report.conflicts;
                    break;
                }
            const std::optional<OutputPoint> centre = inverse.landing_point(t.x, t.y);
            if (centre)
                for (std::size_t k = n + 1; k < end; ++k)
                    if (inverse.squared_distance(*centre, output_pixel(readers[k].output)) <
                        inverse.squared_distance(*centre, output_pixel(winner)))
                        winner = readers[k].output;
        }
        const OutputPixel w = output_pixel(winner);
        if (region.at(w.x, w.i) == kChanged) gifts.emplace_back(readers[n].source, winner);
        n = end;
    }
    readers = {};
    for (const auto& [t, winner] : gifts)
        give_from(texture_pixel(t).x, texture_pixel(t).y, winner, report.changed, report.inexact);
    gifts = {};

    // Texture pixels no output pixel reads: the region pixel their centre lands nearest to, if any.
    if (band_rows > 0 && !region_outputs.empty() && inverse.usable()) {
        const std::int32_t pieces = (band_rows + kRowsPerPiece - 1) / kRowsPerPiece;
        std::atomic<std::int32_t> next{0};
        std::vector<std::int64_t> changed(static_cast<std::size_t>(team.size()));
        std::vector<std::int64_t> inexact(static_cast<std::size_t>(team.size()));
        std::vector<InverseMapping::Turn> column_terms(static_cast<std::size_t>(width));
        std::vector<std::int32_t> region_columns;
        for (const std::uint32_t o : region_outputs)
            if (region_columns.empty() || region_columns.back() != output_pixel(o).x)
                region_columns.push_back(output_pixel(o).x);
        const auto [first_column, span] = column_span(region_columns, columns);
        region_columns = {};
        InverseMapping::WindowTest near_region;
        {
            DoubleScope scope;
            for (std::int32_t x = 0; x < width; ++x) column_terms[static_cast<std::size_t>(x)] = inverse.column_term(x);
            near_region = inverse.window_test({region.first(), region.first() + region.rows() - 1, first_column, span});
        }
        team.run([&](int member) {
            DoubleScope scope;
            std::vector<std::int32_t> candidates(static_cast<std::size_t>(width));
            std::vector<OutputPixel> nearest(static_cast<std::size_t>(width));
            for (std::int32_t piece; (piece = next.fetch_add(1)) < pieces;) {
                const std::int32_t last = std::min(band_end, band_first + (piece + 1) * kRowsPerPiece);
                for (std::int32_t y = band_first + piece * kRowsPerPiece; y < last; ++y) {
                    if (2 * static_cast<std::int64_t>(y) > width) break;  // below the south pole
                    const InverseMapping::Turn row_term = inverse.row_term(y);
                    const std::uint8_t* read = band.data() + band_index(static_cast<std::uint32_t>(y) * width);
                    std::int32_t count = 0;
                    for (std::int32_t x = 0; x < width; ++x)
                        // Most pixels of the band land far from the region: no arc tangents for them.
                        if (!(read[x] & 1) &&
                            inverse.may_land_near(near_region, column_terms[static_cast<std::size_t>(x)], row_term))
                            candidates[static_cast<std::size_t>(count++)] = x;
                    inverse.nearest_pixels(row_term, column_terms.data(), candidates.data(), count, nearest.data());
                    for (std::int32_t k = 0; k < count; ++k) {
                        const OutputPixel p = nearest[static_cast<std::size_t>(k)];
                        if (region.at(p.x, p.i) == kUnchanged) continue;
                        const std::int32_t x = candidates[static_cast<std::size_t>(k)];
                        give_from(x, y, output_index(p.x, p.i), changed[static_cast<std::size_t>(member)],
                                  inexact[static_cast<std::size_t>(member)]);
                    }
                }
            }
        });
        for (int m = 0; m < team.size(); ++m) {
            report.changed += changed[static_cast<std::size_t>(m)];
            report.inexact += inexact[static_cast<std::size_t>(m)];
        }
    }

    // The round trip: the merged texture projected again differs from the
    // painting where a changed texture pixel is shown, and elsewhere where
    // the painting changed the projection.
    options.control.throw_if_stopped();
    const auto shown_changed = [&](std::uint32_t t) {
        return t >= band_begin_t && t < band_end_t && (band[band_index(t)] & 2);
    };
    for (std::size_t n = 0; n < region_outputs.size(); ++n)
        if (!shown_changed(region_sources[n]) &&
            region.at(output_pixel(region_outputs[n]).x, output_pixel(region_outputs[n]).i) == kChanged)
            ++report.round_trip_differences;
    // The output pixels that show a changed texture pixel, and that pixel, found on the team.
    std::vector<std::vector<RegionPixel>> showing(static_cast<std::size_t>(band_rows > 0 ? team.size() : 0));
    scan_band_readers([&](std::uint32_t o, std::uint32_t t, int member) {
        if (shown_changed(t)) showing[static_cast<std::size_t>(member)].push_back({o, t});
    });
    std::vector<RegionPixel> shown;
    for (std::vector<RegionPixel>& list : showing) {
        shown.insert(shown.end(), list.begin(), list.end());
        list = {};
    }
    for (const auto& [o, t] : shown) {
        const OutputPixel p = output_pixel(o);
        const PixelValue now = colours.read(merged, texture_pixel(t).x, texture_pixel(t).y);
        if (coverage) {
            // Uncovered pixels show the projection, which the texture pixel no longer is.
            if (region.at(p.x, p.i) == kUnchanged) {
                ++report.round_trip_differences;
                continue;
            }
            wide.write(probe, 0, 0, wanted(o));
            if (colours.read(probe, 0, 0) != now) ++report.round_trip_differences;
        } else if (!colours.same(now, colours.read(painted, p.x, p.i))) {
            ++report.round_trip_differences;
        }
    }
    return report;
}

}  // namespace orbenza::projection
