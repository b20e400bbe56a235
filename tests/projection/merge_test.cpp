// Merging a painted projection back into its texture, in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "fpu.h"
#include "inverse_mapping.h"
#include "mapping.h"
#include "merge.h"
#include "picture.h"
#include "run.h"
#include "scratch_folder.h"
#include "texts.h"
#include "window_run.h"

namespace orbenza::projection {
namespace {

struct Angles {
    const char* latitude;
    const char* longitude;
    const char* scroll;
};

workflow::RunFields fields_for(const Angles& a, std::int32_t width) {
    const std::string w = std::to_string(width);
    return {a.latitude, a.longitude, w, w, a.scroll};
}

MappingSettings settings_for(const Angles& a, std::int32_t width) {
    return workflow::mapping_settings(fields_for(a, width), '.');
}

// A texture `width` wide projected onto a grid `c` wide.
MappingSettings settings_for(const Angles& a, std::int32_t width, std::int32_t c) {
    return workflow::mapping_settings({a.latitude, a.longitude, std::to_string(width), std::to_string(c), a.scroll},
                                      '.');
}

std::vector<Colour> ramp_palette(int entries) {
    std::vector<Colour> palette;
    for (int n = 0; n < entries; ++n) {
        const int v = n * 255 / (entries - 1);
        palette.push_back(rgb(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                              static_cast<std::uint8_t>((n * 37) & 255)));
    }
    return palette;
}

// A texture whose neighbouring pixels differ, in the given format.
Picture texture_of(std::int32_t width, std::int32_t height, const PixelFormat& format) {
    Bitmap bitmap(width, height, format);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            bitmap.set_pixel(x, y,
                             rgb(static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(8 * y),
                                 static_cast<std::uint8_t>((x * y) & 255)));
    Picture picture;
    picture.set_bitmap(std::move(bitmap));
    return picture;
}

// The projection a run saves for this texture, as the command line makes it.
Picture projection_of(const Picture& texture, const Angles& a) {
    Picture source;
    source.set_bitmap(*texture.bitmap());
    Picture output;
    output.set_bitmap(*texture.bitmap());
    project_in_memory(settings_for(a, texture.width()), source, output);
    return output;
}

// The projection onto a grid `c` wide, c div 2 high, in the texture's format
// (the texture's own size when c is its width).
Picture projection_of(const Picture& texture, const Angles& a, std::int32_t c) {
    if (c == texture.width()) return projection_of(texture, a);
    Picture source;
    source.set_bitmap(*texture.bitmap());
    Picture output;
    output.set_bitmap(Bitmap(c, c / 2, texture.bitmap()->format()));
    project_in_memory(settings_for(a, texture.width(), c), source, output);
    return output;
}

// `picture` re-saved at 24 bits by a program that widens 5-bit channels by
// repeating their high bits (ours fills the low bits with zeros).
Picture resaved_at_24_bits(const Picture& picture) {
    const Bitmap& from = *picture.bitmap();
    const bool widen = from.format().bits_per_pixel == 16;
    Bitmap to(from.width(), from.height(), display_format());
    for (std::int32_t y = 0; y < from.height(); ++y)
        for (std::int32_t x = 0; x < from.width(); ++x) {
            Colour c = from.pixel(x, y);
            if (widen) c |= (c >> 5) & 0x070707u;
            to.set_pixel(x, y, c);
        }
    Picture out;
    out.set_bitmap(std::move(to));
    return out;
}

PixelFormat format_of(int bits, std::vector<Colour> palette = {}, bool top_down = false) {
    PixelFormat f;
    f.bits_per_pixel = bits;
    f.palette = std::move(palette);
    f.top_down = top_down;
    return f;
}

bool same_bytes(const Bitmap& a, const Bitmap& b) {
    return a.format() == b.format() && a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.stored_rows().data(), b.stored_rows().data(), a.stored_rows().size()) == 0;
}

// The projection a merge starts from is the file a run saves, to the byte.
TEST(Merge, InMemoryRunGivesWhatARunSaves) {
    const test::ScratchFolder dir("orbenza-merge");
    const Angles a{"-37.5", "1e5", "360.5"};
    for (const PixelFormat& format : {format_of(24), format_of(8, ramp_palette(256))}) {
        Picture texture = texture_of(300, 160, format);  // taller than the grid: its last rows stay
        Picture output;
        output.set_bitmap(*texture.bitmap());
        workflow::project_fields_and_save(fields_for(a, 300), texture, output, "", {}, dir / "saved.bmp");
        Picture saved;
        saved.load_from_file(dir / "saved.bmp");
        EXPECT_TRUE(same_bytes(*saved.bitmap(), *projection_of(texture, a).bitmap()));
    }
}

// --- an unedited projection gives the texture back ------------------------------------------

struct FormatCase {
    const char* what;
    PixelFormat format;
};

TEST(Merge, UneditedProjectionLeavesEveryTextureByte) {
    const FormatCase kFormats[] = {
        {"1 bit", format_of(1, ramp_palette(2))},
        {"4 bits", format_of(4, ramp_palette(16))},
        {"8 bits top-down", format_of(8, ramp_palette(256), true)},
        {"16 bits", format_of(16)},
        {"24 bits", format_of(24)},
        {"24 bits top-down", format_of(24, {}, true)},
        {"32 bits", format_of(32)},
    };
    const Angles kAngles[] = {{"45", "180", "90"}, {"0", "-270", "0"}, {"-37.5", "1e5", "360.5"}, {"90", "0", "0"}};
    for (const FormatCase& f : kFormats)
        for (const Angles& a : kAngles)
            for (const std::int32_t width : {64, 62}) {
                Picture texture = texture_of(width, width / 2, f.format);
                const Bitmap original = *texture.bitmap();
                const Picture edited = resaved_at_24_bits(projection_of(texture, a));
                const MergeReport report = merge(settings_for(a, width), texture, edited);
                const std::string row = std::string(f.what) + " " + a.latitude + "/" + a.longitude + "/" + a.scroll +
                                        " width " + std::to_string(width);
                EXPECT_TRUE(same_bytes(*texture.bitmap(), original)) << row;
                EXPECT_EQ(report.projection_pixels, width * (width / 2)) << row;
                EXPECT_EQ(report.edited, 0) << row;
                EXPECT_EQ(report.changed, 0) << row;
                EXPECT_EQ(report.round_trip_differences, 0) << row;
            }
}

// --- the merged bytes ----------------------------------------------------------------------

// FNV-1a of a picture's stored rows.
std::uint64_t digest(const Bitmap& bitmap) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint8_t b : bitmap.stored_rows()) h = (h ^ b) * 0x100000001b3u;
    return h;
}

// Paintings merged into textures of every path through the merge (a region
// across the seam, on a pole, with a hole; a grid finer and coarser than the
// texture; formats compared byte for byte and by colour) give the bytes and
// the counts they gave when written down here: the merge's work may be done
// in another way, but never with another result.
TEST(Merge, PaintingsComeBackAsTheyAlwaysHave) {
    struct Case {
        const char* what;
        PixelFormat format;
        Angles angles;
        std::int32_t c;
        std::int32_t x, i, radius;  // a disc painted on the projection
        bool ring;                  // only its rim, two pixels wide
        std::uint64_t bytes;        // digest of the merged texture
        std::int64_t changed, region, round_trip_differences;
    };
    const Angles kUsual{"45", "180", "90"};
    const Angles kPolar{"90", "30", "10"};
    const Angles kOther{"-37.5", "-100", "30"};
    const Angles kBeyondFast{"45", "180", "1e7"};  // mapped by the exact steps alone
    const Case kCases[] = {
        {"a disc", format_of(24), kUsual, 128, 32, 32, 6, false, 0xbf44ef2b2bbe2b4au, 162, 113, 0},
        {"across the seam", format_of(24), kUsual, 128, 0, 20, 8, false, 0x3347867d5787072bu, 178, 197, 8},
        {"a ring and its hole", format_of(24), kUsual, 128, 90, 40, 10, true, 0x4d6cc541ceb0c686u, 652, 317, 0},
        {"by the north pole", format_of(24), kPolar, 128, 64, 3, 6, false, 0xa743c5e3da99f0f6u, 94, 96, 123},
        {"by the south pole", format_of(24), kUsual, 128, 40, 62, 5, false, 0x1303c12b08372998u, 16, 55, 35},
        {"other angles", format_of(24), kOther, 128, 100, 50, 9, false, 0xa8f09488d4b2222fu, 171, 253, 12},
        {"a finer grid", format_of(24), kUsual, 256, 60, 40, 10, false, 0x5ecccdc49fd72b6eu, 437, 317, 12},
        {"a coarser grid", format_of(24), kUsual, 64, 16, 10, 5, false, 0x66fcb0d229ab09f4u, 1102, 81, 0},
        {"a palette", format_of(8, ramp_palette(256)), kUsual, 128, 70, 25, 7, false, 0xfd13d32176f6e61bu, 146, 149, 8},
        {"16 bits", format_of(16), kUsual, 128, 20, 45, 7, false, 0x6f3a4f5c99f98495u, 123, 149, 7},
        {"32 bits across the seam", format_of(32), kUsual, 128, 126, 30, 6, false, 0x5775b6a2c809f460u, 110, 113, 5},
        {"a scroll beyond the fast mapping", format_of(24), kBeyondFast, 128, 50, 30, 7, false, 0x69708a4b1e36488cu,
         170, 149, 2},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        Picture texture = texture_of(128, 64, t.format);
        Picture edited = projection_of(texture, t.angles, t.c);
        Bitmap& painted = *edited.bitmap();
        for (std::int32_t i = t.i - t.radius; i <= t.i + t.radius; ++i)
            for (std::int32_t dx = -t.radius; dx <= t.radius; ++dx) {
                const std::int32_t d2 = dx * dx + (i - t.i) * (i - t.i);
                if (d2 <= t.radius * t.radius && (!t.ring || d2 >= (t.radius - 2) * (t.radius - 2)))
                    painted.set_pixel((t.x + dx + t.c) % t.c, i, rgb(250, 20, 200));
            }
        const MergeReport report = merge(settings_for(t.angles, 128, t.c), texture, edited);
        EXPECT_EQ(digest(*texture.bitmap()), t.bytes);
        EXPECT_EQ(report.changed, t.changed);
        EXPECT_EQ(report.region, t.region);
        EXPECT_EQ(report.round_trip_differences, t.round_trip_differences);
    }
}

// --- painting a pole ---------------------------------------------------------------------

// Output-grid distance, the column the short way round.
double grid_distance(double x1, double i1, double x2, double i2, std::int32_t c) {
    double dx = std::fabs(x1 - x2);
    dx = std::min(dx, c - dx);
    return std::hypot(dx, i1 - i2);
}

// With latitude 0 the texture's north pole lands on the output's equator. A
// disc painted there comes back as a full polar cap: the texture rows near
// the pole hold far more pixels than the projection shows, and those no
// output pixel reads take the colour of the output pixel they land on.
TEST(Merge, DiscOverThePoleComesBackAsAFullCap) {
    const std::int32_t width = 256;
    const Angles a{"0", "180", "90"};
    const Colour kPaint = rgb(255, 0, 0);
    Picture texture = texture_of(width, width / 2, format_of(24));
    const Bitmap original = *texture.bitmap();
    const InverseMapping inverse(settings_for(a, width));
    const OutputPoint pole = *inverse.landing_point(0, 0);  // row 0 lies all around the pole
    const double radius = 10;

    Picture edited = projection_of(texture, a);
    for (std::int32_t i = 0; i < width / 2; ++i)
        for (std::int32_t x = 0; x < width; ++x)
            if (grid_distance(x, i, pole.x, pole.i, width) <= radius) edited.bitmap()->set_pixel(x, i, kPaint);

    const MergeReport report = merge(settings_for(a, width), texture, edited);
    EXPECT_GT(report.edited, 300);
    EXPECT_EQ(report.conflicts, 0);
    EXPECT_EQ(report.inexact, 0);

    const Bitmap& merged = *texture.bitmap();
    std::int64_t cap = 0;
    for (std::int32_t y = 0; y < width / 2; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const OutputPoint p = *inverse.landing_point(x, y);
            const double d = grid_distance(p.x, p.i, pole.x, pole.i, width);
            if (d <= radius - 1) {
                EXPECT_EQ(merged.pixel(x, y), kPaint) << "inside the cap: " << x << "," << y;
                ++cap;
            } else if (d > radius + 2) {
                EXPECT_EQ(merged.pixel(x, y), original.pixel(x, y)) << "outside the cap: " << x << "," << y;
            }
        }
    EXPECT_GT(cap, 5 * width);  // whole rows near the pole
    EXPECT_GE(report.changed, cap);

    // Projected again, the painting is back but for the disc's rim.
    const Picture again = projection_of(texture, a);
    std::int64_t differing = 0;
    for (std::int32_t i = 0; i < width / 2; ++i)
        for (std::int32_t x = 0; x < width; ++x)
            if (again.bitmap()->pixel(x, i) != edited.bitmap()->pixel(x, i)) {
                ++differing;
                EXPECT_NEAR(grid_distance(x, i, pole.x, pole.i, width), radius, 1.5) << x << "," << i;
            }
    EXPECT_EQ(report.round_trip_differences, differing);
}

// Edited pixels of different colours that read one texture pixel: the one
// whose sampling point lies nearest to where that pixel's centre lands wins.
TEST(Merge, ConflictGoesToTheReaderNearestTheCentre) {
    const std::int32_t width = 64;
    const Angles a{"45", "180", "90"};
    Picture texture = texture_of(width, width / 2, format_of(24));
    const MappingSettings s = settings_for(a, width);
    const InverseMapping inverse(s);
    // Row 1 circles the output's pole: its 64 pixels read a handful of texture pixels.
    const SourcePixel t = [&] {
        fpu::Scope scope;
        return map_pixel(s, 0, 1);
    }();
    std::vector<OutputPixel> readers;
    for (std::int32_t x = 0; x < width; ++x) {
        fpu::Scope scope;
        if (map_pixel(s, x, 1) == t) readers.push_back({x, 1});
    }
    ASSERT_GE(readers.size(), 3u);
    const OutputPoint centre = *inverse.landing_point(t.x, t.y);
    OutputPixel nearest = readers[0];
    for (const OutputPixel& o : readers)
        if (inverse.squared_distance(centre, o) < inverse.squared_distance(centre, nearest)) nearest = o;

    Picture edited = projection_of(texture, a);
    for (const OutputPixel& o : readers)
        edited.bitmap()->set_pixel(o.x, o.i,
                                   o == nearest ? rgb(0, 0, 255) : rgb(static_cast<std::uint8_t>(o.x), 255, 0));
    const MergeReport report = merge(settings_for(a, width), texture, edited);
    EXPECT_EQ(texture.bitmap()->pixel(t.x, t.y), rgb(0, 0, 255));
    EXPECT_EQ(report.conflicts, 1);
    EXPECT_EQ(report.edited, static_cast<std::int64_t>(readers.size()));
}

// A palette texture takes the nearest entry, and the report says so.
TEST(Merge, PaletteTakesTheNearestEntry) {
    const std::int32_t width = 64;
    const Angles a{"45", "180", "90"};
    Picture texture = texture_of(width, width / 2, format_of(8, ramp_palette(16)));
    Picture edited = resaved_at_24_bits(projection_of(texture, a));
    const Colour kPaint = rgb(250, 10, 200);  // in no entry
    for (std::int32_t x = 20; x < 30; ++x) edited.bitmap()->set_pixel(x, 16, kPaint);
    const MergeReport report = merge(settings_for(a, width), texture, edited);
    EXPECT_EQ(report.edited, 10);
    EXPECT_GT(report.changed, 0);
    EXPECT_EQ(report.inexact, report.changed);
}

// Grids wider and narrower than the texture: an unpainted projection gives
// every byte back.
TEST(Merge, UneditedProjectionAtOtherWidths) {
    const FormatCase kFormats[] = {
        {"1 bit", format_of(1, ramp_palette(2))},
        {"8 bits", format_of(8, ramp_palette(256))},
        {"24 bits", format_of(24)},
    };
    const Angles kAngles[] = {{"45", "180", "90"}, {"-37.5", "1e5", "360.5"}};
    for (const FormatCase& f : kFormats)
        for (const Angles& a : kAngles)
            for (const std::int32_t c : {128, 32, 34}) {
                SCOPED_TRACE(std::string(f.what) + " " + a.latitude + " c " + std::to_string(c));
                Picture texture = texture_of(64, 32, f.format);
                const Bitmap original = *texture.bitmap();
                const Picture edited = projection_of(texture, a, c);
                const MergeReport report = merge(settings_for(a, 64, c), texture, edited);
                EXPECT_TRUE(same_bytes(*texture.bitmap(), original));
                EXPECT_EQ(report.projection_pixels, c * (c / 2));
                EXPECT_EQ(report.edited, 0);
                EXPECT_EQ(report.region, 0);
                EXPECT_EQ(report.round_trip_differences, 0);
            }
}

// A ringed disc painted over the pole of a grid texture, much of it in the
// grid's own colours (white over white meridians, black over a black
// parallel): those pixels do not change, yet the whole cap comes back painted
// and nothing outside its rim changes, on grids as wide as the texture, twice
// as wide and half as wide.
TEST(Merge, RingedDiscOverAGridComesBackWithoutOldPixels) {
    const std::int32_t width = 256;
    const Angles a{"0", "180", "90"};
    const Colour kBackground = rgb(40, 90, 160), kWhite = rgb(255, 255, 255), kBlack = rgb(0, 0, 0),
                 kRed = rgb(220, 30, 30);
    Bitmap grid(width, width / 2, format_of(24));
    for (std::int32_t y = 0; y < width / 2; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            grid.set_pixel(x, y, y % 8 == 0 ? kBlack : x % 16 == 0 ? kWhite : kBackground);
    for (const std::int32_t c : {width, 2 * width, width / 2}) {
        SCOPED_TRACE("grid width " + std::to_string(c));
        Picture texture;
        texture.set_bitmap(grid);
        const MappingSettings s = settings_for(a, width, c);
        const InverseMapping inverse(s);
        const OutputPoint pole = *inverse.landing_point(0, 0);
        const double radius = 14.0 * c / width;
        // White inside, a black ring, white again, a red rim.
        const auto paint = [&](double d) {
            return d < 0.5 * radius ? kWhite : d < 0.65 * radius ? kBlack : d < 0.8 * radius ? kWhite : kRed;
        };
        Picture edited = projection_of(texture, a, c);
        Bitmap& painted = *edited.bitmap();
        for (std::int32_t i = 0; i < c / 2; ++i)
            for (std::int32_t x = 0; x < c; ++x) {
                const double d = grid_distance(x, i, pole.x, pole.i, c);
                if (d <= radius) painted.set_pixel(x, i, paint(d));
            }
        const MergeReport report = merge(s, texture, edited);
        EXPECT_GT(report.region, report.edited);  // the unchanged pixels inside count

        const Bitmap& merged = *texture.bitmap();
        std::int64_t cap = 0;
        for (std::int32_t y = 0; y < width / 2; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const OutputPoint p = *inverse.landing_point(x, y);
                const double d = grid_distance(p.x, p.i, pole.x, pole.i, c);
                if (d > radius + 2) {
                    EXPECT_EQ(merged.pixel(x, y), grid.pixel(x, y)) << "outside the cap: " << x << "," << y;
                } else if (d <= radius - 1.5) {
                    // The painting's colour within a pixel and a half of where it lands.
                    const OutputPixel n = inverse.nearest(p);
                    bool painted_near = false;
                    for (int dx = -1; dx <= 1; ++dx)
                        for (int di = -1; di <= 1; ++di)
                            painted_near =
                                painted_near || painted.pixel((n.x + dx + c) % c, n.i + di) == merged.pixel(x, y);
                    EXPECT_TRUE(painted_near) << "old pixel inside the cap: " << x << "," << y;
                    ++cap;
                }
            }
        EXPECT_GT(cap, 4 * width);  // whole rows near the pole
    }
}

// A layer with transparency, or a painting with a separate mask: what is not
// covered changes nothing, whatever its colour, and covered pixels blend with
// the projection by their coverage.
TEST(Merge, LayerBlendsByItsCoverage) {
    using Samples = PixelFormat::Samples;
    const std::int32_t width = 64;
    const Angles a{"45", "180", "90"};
    const std::uint8_t kCoverage = 128;
    const std::uint8_t kPaint[3] = {255, 0, 0};
    const std::uint8_t kHidden[3] = {0, 255, 0};
    const auto covered = [](std::int32_t x, std::int32_t i) { return x >= 20 && x < 40 && i >= 10 && i < 20; };
    for (const bool with_mask : {false, true}) {
        SCOPED_TRACE(with_mask ? "mask" : "alpha");
        Picture texture;
        {
            Bitmap rgb_texture(width, width / 2, sample_format(Samples::Rgb, 8));
            for (std::int32_t y = 0; y < width / 2; ++y)
                for (std::int32_t x = 0; x < width; ++x) {
                    std::uint8_t* p = rgb_texture.row(y) + 3 * x;
                    p[0] = static_cast<std::uint8_t>(4 * x);
                    p[1] = static_cast<std::uint8_t>(8 * y);
                    p[2] = static_cast<std::uint8_t>(x * y);
                }
            texture.set_bitmap(std::move(rgb_texture));
        }
        const Bitmap original = *texture.bitmap();
        const int channels = with_mask ? 3 : 4;
        Bitmap layer(width, width / 2, sample_format(with_mask ? Samples::Rgb : Samples::Rgba, 8));
        Bitmap coverage(width, width / 2, sample_format(Samples::Grey, 8));
        for (std::int32_t i = 0; i < width / 2; ++i)
            for (std::int32_t x = 0; x < width; ++x) {
                std::uint8_t* p = layer.row(i) + channels * x;
                std::memcpy(p, covered(x, i) ? kPaint : kHidden, 3);
                const std::uint8_t c = covered(x, i) ? kCoverage : 0;
                if (!with_mask) p[3] = c;
                coverage.row(i)[x] = c;
            }
        Picture edited, mask;
        edited.set_bitmap(std::move(layer));
        mask.set_bitmap(std::move(coverage));
        MergeOptions options;
        if (with_mask) options.mask = &mask;
        const MappingSettings s = settings_for(a, width);
        const MergeReport report = merge(s, texture, edited, options);
        EXPECT_EQ(report.region, 20 * 10);

        // Which texture pixels covered and uncovered pixels read.
        std::vector<std::uint8_t> readers(static_cast<std::size_t>(width * width / 2));  // 1 uncovered, 2 covered
        for (std::int32_t x = 0; x < width; ++x)
            for (std::int32_t i = 0; i < width / 2; ++i) {
                fpu::Scope scope;
                const SourcePixel t = map_pixel(s, x, i);
                readers[static_cast<std::size_t>(t.y * width + t.x)] |= covered(x, i) ? 2 : 1;
            }
        const auto blended = [&](const std::uint8_t* was) {
            std::vector<std::uint8_t> out(3);
            for (int n = 0; n < 3; ++n)
                out[static_cast<std::size_t>(n)] =
                    static_cast<std::uint8_t>((kCoverage * kPaint[n] + (255 - kCoverage) * was[n] + 127) / 255);
            return out;
        };
        for (std::int32_t y = 0; y < width / 2; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint8_t* was = original.row(y) + 3 * x;
                const std::vector<std::uint8_t> now(texture.bitmap()->row(y) + 3 * x,
                                                    texture.bitmap()->row(y) + 3 * x + 3);
                const std::vector<std::uint8_t> old(was, was + 3);
                const std::uint8_t r = readers[static_cast<std::size_t>(y * width + x)];
                if (r & 2) {
                    EXPECT_EQ(now, blended(was)) << "covered: " << x << "," << y;
                } else if (r == 1) {
                    EXPECT_EQ(now, old) << "uncovered: " << x << "," << y;
                } else {
                    EXPECT_TRUE(now == old || now == blended(was)) << "unread: " << x << "," << y;
                }
            }
    }
}

// A painting saved with alpha that is opaque all over is no layer: an
// unpainted one gives every texture byte back.
TEST(Merge, OpaqueAlphaIsNoLayer) {
    using Samples = PixelFormat::Samples;
    const Angles a{"0", "180", "90"};  // the dense pole rows: most texture pixels there are unread
    Picture texture = texture_of(64, 32, format_of(24));
    const Bitmap original = *texture.bitmap();
    const Picture projection = projection_of(texture, a);
    Bitmap rgba(64, 32, sample_format(Samples::Rgba, 8));
    for (std::int32_t i = 0; i < 32; ++i)
        for (std::int32_t x = 0; x < 64; ++x) {
            const Colour c = projection.bitmap()->pixel(x, i);
            std::uint8_t* p = rgba.row(i) + 4 * x;
            p[0] = static_cast<std::uint8_t>(c & 0xFF);
            p[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
            p[2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
            p[3] = 255;
        }
    Picture edited;
    edited.set_bitmap(std::move(rgba));
    const MergeReport report = merge(settings_for(a, 64), texture, edited);
    EXPECT_EQ(report.region, 0);
    EXPECT_TRUE(same_bytes(*texture.bitmap(), original));
}

// --- refusals: the texture stays as it was ------------------------------------------------------

TEST(Merge, Refusals) {
    const std::int32_t width = 64;
    const Angles a{"45", "180", "90"};
    const Picture original = texture_of(width, width / 2, format_of(24));
    const auto merged_with = [&](const Picture& edited, const Angles& angles, bool force) {
        Picture texture;
        texture.set_bitmap(*original.bitmap());
        MergeOptions options;
        options.force = force;
        std::string error;
        try {
            merge(settings_for(angles, width), texture, edited, options);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            EXPECT_TRUE(same_bytes(*texture.bitmap(), *original.bitmap())) << error;
        }
        return error;
    };

    const Picture projection = projection_of(original, a);
    EXPECT_EQ(merged_with(texture_of(width, width / 2 + 1, format_of(24)), a, false),
              "is 64 x 33 pixels, but the projection of the texture is 64 x 32");
    const Angles wrong{"30", "180", "90"};
    EXPECT_NE(merged_with(projection, wrong, false).find("probably not the ones it was projected with"),
              std::string::npos);
    EXPECT_EQ(merged_with(projection, wrong, true), "");  // --force merges all the same
    EXPECT_EQ(merged_with(projection, {"x", "180", "90"}, false), texts::fill_in(texts::kInvalidFloatText, "x"));
    EXPECT_EQ(merged_with(Picture{}, a, false), NotABitmap().what());
}

}  // namespace
}  // namespace orbenza::projection
