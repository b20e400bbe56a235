// Merging a painted smooth projection back into its texture.
#include "resample_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "merge.h"
#include "pictures.h"
#include "projection_testing.h"
#include "resample.h"

namespace orbenza::projection {
namespace {

using Samples = PixelFormat::Samples;

// Each test that loops over modes runs all three of these smooth filters.
constexpr Resample kSmooth[] = {Resample::Bilinear, Resample::Bicubic, Resample::Lanczos};

// A texture `b` wide projected smoothly onto a grid `c` wide.
MappingSettings settings_for(std::int32_t b, std::int32_t c) {
    // Latitude 30, longitude 40 and scroll 10 degrees in the field order of MappingSettings (b, c,
    // phi0_deg, lambda0_deg, sigma_deg); only the two widths vary between tests.
    return {b, c, 30.0, 40.0, 10.0L};
}

// The smooth projection the painter starts from, as the command line makes it.
Picture smooth_projection(const MappingSettings& s, Resample mode, const Picture& texture) {
    const Bitmap& t = *texture.bitmap();
    // When the grid is as wide as the texture the texture itself is the canvas; otherwise a c by
    // c/2 bitmap in the texture's format, so c = 192 gives 192 by 96.
    const Bitmap canvas = s.c == t.width() ? t : Bitmap(s.c, s.c / 2, t.format());
    return test::picture_of(resample_projection(s, mode, t, canvas));
}

// Options for a smooth merge with the given filter; threads, band_rows and force pass straight
// into the options, and the defaults are what most tests use.
MergeOptions smooth(Resample mode, int threads = 0, std::int32_t band_rows = 0, bool force = false) {
    MergeOptions options;
    options.resample = mode;
    options.tuning.threads = threads;
    options.tuning.band_rows = band_rows;
    options.force = force;
    return options;
}

// A picture built from the bitmap of another, which the tests merge into while keeping the
// original to compare against.
Picture copy_of(const Picture& picture) {
    return test::picture_of(*picture.bitmap());
}

std::int64_t differing_pixels(const Bitmap& a, const Bitmap& b) {
    // Compares the raw bytes of each pixel, bits_per_pixel / 8 of them (3 for 24-bit), over the
    // size of a.
    const auto bytes = static_cast<std::size_t>(a.format().bits_per_pixel / 8);
    std::int64_t n = 0;
    for (std::int32_t y = 0; y < a.height(); ++y)
        for (std::int32_t x = 0; x < a.width(); ++x)
            n += std::memcmp(a.row(y) + x * bytes, b.row(y) + x * bytes, bytes) != 0;
    return n;
}

// A disc of `colour` painted into `picture` around (cx, cy), its columns wrapping; returns its pixels.
std::int64_t paint_disc(Bitmap& picture, double cx, double cy, double radius, Colour colour) {
    std::int64_t n = 0;
    for (std::int32_t i = 0; i < picture.height(); ++i)
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            // Horizontal distance takes the shorter way round the width: in a picture 96 wide, x =
            // 90 is 58 from cx = 32 directly but 38 across the seam. Rows do not wrap.
            const double dx = std::abs(x - cx);
            if (std::hypot(std::min(dx, picture.width() - dx), i - cy) <= radius) picture.set_pixel(x, i, colour), ++n;
        }
    return n;
}

// Merging back an untouched projection must report no edits, no region and no changed pixels and
// leave every byte of the texture, across four pixel formats, three canvas widths and each smooth
// filter.
TEST(ResampleMergeTest, UnpaintedProjectionLeavesEveryByte) {
    struct Case {
        const char* what;
        PixelFormat format;
        std::int32_t c;
    };
    const std::int32_t b = 96;
    const Case kCases[] = {
        {"24-bit BMP, texture's own canvas", display_format(), b},
        {"16-bit RGBA, wider canvas", sample_format(Samples::Rgba, 16), 2 * b},
        {"8-bit grey, narrower canvas", sample_format(Samples::Grey, 8), b / 2},
        {"5-6-5 BMP, texture's own canvas", test::with_masks(16, 0xF800, 0x07E0, 0x001F), b},
    };
    for (const Case& t : kCases)
        for (const Resample mode : kSmooth) {
            SCOPED_TRACE(std::string(t.what) + ", " + std::string(resample_name(mode)));
            const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2, t.format));
            const MappingSettings s = settings_for(b, t.c);
            Picture merged = copy_of(texture);
            const MergeReport report = merge(s, merged, smooth_projection(s, mode, texture), smooth(mode));
            // Every pixel of the c by c/2 projection is counted: for c = 48 that is 48 × 24 =
            // 1152.
            EXPECT_EQ(report.projection_pixels, std::int64_t{t.c} * (t.c / 2));
            EXPECT_EQ(report.edited, 0);
            EXPECT_EQ(report.region, 0);
            EXPECT_EQ(report.changed, 0);
            EXPECT_EQ(report.round_trip_differences, 0);
            EXPECT_TRUE(test::same_pixels(merged, texture));
        }
}

// A disc painted on the projection comes back as a cap: texture pixels that
// land well inside it take its colour, and none whose footprint stays clear
// of it changes.
TEST(ResampleMergeTest, PaintedDiscComesBackAsACap) {
    const std::int32_t b = 96;
    const Colour paint = rgb(250, 10, 200);
    // The projection as wide as the texture, twice as wide and half as wide.
    for (const std::int32_t c : {b, 2 * b, b / 2})
        for (const Resample mode : kSmooth) {
            SCOPED_TRACE("c " + std::to_string(c) + ", " + std::string(resample_name(mode)));
            const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2));
            const MappingSettings s = settings_for(b, c);
            Picture painted = smooth_projection(s, mode, texture);
            // For c = 96 the disc sits at (32, 24) with radius 8; for c = 192 at (64, 48) with
            // radius 16; the radius never drops below 8.
            const double cx = c / 3.0, cy = c / 4.0, radius = std::max(8.0, c / 12.0);
            const std::int64_t disc = paint_disc(*painted.bitmap(), cx, cy, radius, paint);
            Picture merged = copy_of(texture);
            const MergeReport report = merge(s, merged, painted, smooth(mode));
            // A disc has no gaps or holes to grow into, so the edited pixels and the region are
            // both exactly the disc's pixels.
            EXPECT_EQ(report.edited, disc);
            EXPECT_EQ(report.region, disc);
            EXPECT_EQ(report.changed, differing_pixels(*merged.bitmap(), *texture.bitmap()));
            EXPECT_GT(report.changed, 0);

            std::int64_t inside = 0;
            for (std::int32_t y = 0; y < b / 2; ++y)
                for (std::int32_t x = 0; x < b; ++x) {
                    // Where texture pixel (x, y) lands on the projection, and how many columns and
                    // rows its filter reaches there.
                    const FilterReach reach = unproject_reach(s, mode, x, y);
                    const double dx = std::abs(reach.x - cx);
                    const double d = std::hypot(std::min(dx, c - dx), reach.y - cy);
                    // The margin for the filter's reach is its diagonal plus one pixel. Pixels
                    // beyond the disc by more than this must be unchanged, pixels inside it by
                    // more than this must carry the paint, and those in between are not checked.
                    const double rim = std::hypot(reach.columns, reach.rows) + 1;
                    const Colour now = merged.bitmap()->pixel(x, y);
                    if (d > radius + rim) {
                        EXPECT_EQ(now, texture.bitmap()->pixel(x, y)) << x << ", " << y;
                    } else if (d + rim < radius) {
                        ++inside;
                        // Each of the three 8-bit channels at shifts 0, 8 and 16 may differ from
                        // the paint by at most one.
                        for (const int shift : {0, 8, 16})
                            EXPECT_LE(std::abs(int((now >> shift) & 0xFF) - int((paint >> shift) & 0xFF)), 1)
                                << x << ", " << y;
                    }
                }
            // Guards against a disc too small for any texture pixel to fall well inside it.
            EXPECT_GT(inside, 0);
        }
}

// A layer opaque where it is painted and clear elsewhere merges as the same
// colours painted straight onto the projection.
TEST(ResampleMergeTest, LayerMergesAsItsOpaquePaint) {
    const std::int32_t b = 96;
    const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2));
    const MappingSettings s = settings_for(b, b);
    Picture painted = smooth_projection(s, Resample::Bicubic, texture);
    // Disc at (30, 20) with radius 7; since c = b, the projection and the layer are both 96 by 48.
    paint_disc(*painted.bitmap(), 30, 20, 7, rgb(20, 200, 90));
    // Clear where the projection shows the disc's colour nowhere, opaque paint where it does.
    Bitmap layer(b, b / 2, sample_format(Samples::Rgba, 8));
    for (std::int32_t i = 0; i < b / 2; ++i)
        for (std::int32_t x = 0; x < b; ++x) {
            // Marks the disc by an exact colour match on the painted projection.
            const bool in_disc = painted.bitmap()->pixel(x, i) == rgb(20, 200, 90);
            // Four bytes per pixel: the disc colour, then alpha 255 inside the disc and 0
            // elsewhere.
            const std::uint8_t pixel[4] = {20, 200, 90, std::uint8_t(in_disc ? 255 : 0)};
            std::memcpy(layer.row(i) + 4 * x, pixel, 4);
        }
    Picture from_paint = copy_of(texture);
    Picture from_layer = copy_of(texture);
    const MergeReport paint_report = merge(s, from_paint, painted, smooth(Resample::Bicubic));
    const MergeReport layer_report = merge(s, from_layer, test::picture_of(layer), smooth(Resample::Bicubic));
    EXPECT_GT(layer_report.changed, 0);
    // The opaque part of the layer must give the same region as the paint, and the merged bytes
    // must match.
    EXPECT_EQ(layer_report.region, paint_report.region);
    EXPECT_TRUE(test::same_pixels(from_layer, from_paint));
}

TEST(ResampleMergeTest, ThreadsDoNotChangeTheBytes) {
    const std::int32_t b = 128;
    const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2, sample_format(Samples::Rgb, 16)));
    const MappingSettings s = settings_for(b, b);
    Picture painted = smooth_projection(s, Resample::Lanczos, texture);
    // Radius 9 at x = 10 wraps past column 0 onto the right edge.
    paint_disc(*painted.bitmap(), 10, 40, 9, rgb(0, 0, 0));       // across the left edge
    // From row 2 with radius 5, the disc reaches up to row 0.
    paint_disc(*painted.bitmap(), 70, 2, 5, rgb(255, 255, 255));  // over the north pole
    Picture one = copy_of(texture);
    // One thread is the reference for the same merge run with 2, 3 and 7 threads in bands of 5
    // rows.
    const MergeReport alone = merge(s, one, painted, smooth(Resample::Lanczos, 1));
    for (const int threads : {2, 3, 7}) {
        SCOPED_TRACE(threads);
        Picture many = copy_of(texture);
        const MergeReport report = merge(s, many, painted, smooth(Resample::Lanczos, threads, 5));
        EXPECT_TRUE(test::same_pixels(many, one));
        EXPECT_EQ(report.changed, alone.changed);
        EXPECT_EQ(report.round_trip_differences, alone.round_trip_differences);
    }
}

TEST(ResampleMergeTest, RefusalsLeaveTheTexture) {
    const std::int32_t b = 64;
    const MappingSettings s = settings_for(b, b);
    {
        SCOPED_TRACE("palette texture");
        std::vector<Colour> palette;
        // Sixteen palette entries; the 8-bit palette texture must be refused with invalid_argument
        // and left as it was.
        for (int n = 0; n < 16; ++n) palette.push_back(rgb(std::uint8_t(16 * n), 0, std::uint8_t(255 - 16 * n)));
        const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2, test::format_of(8, palette)));
        Picture merged = copy_of(texture);
        EXPECT_THROW(merge(s, merged, copy_of(texture), smooth(Resample::Bicubic)), std::invalid_argument);
        EXPECT_TRUE(test::same_pixels(merged, texture));
    }
    {
        SCOPED_TRACE("more than half differs");
        const Picture texture = test::picture_of(test::gradient_bitmap(b, b / 2));
        Picture painted = smooth_projection(s, Resample::Bilinear, texture);
        // Every pixel of the projection now differs, so the merge refuses with MergeTooDifferent
        // unless forced.
        painted.bitmap()->fill(rgb(1, 2, 3));
        Picture merged = copy_of(texture);
        EXPECT_THROW(merge(s, merged, painted, smooth(Resample::Bilinear)), MergeTooDifferent);
        EXPECT_TRUE(test::same_pixels(merged, texture));
        const MergeReport forced = merge(s, merged, painted, smooth(Resample::Bilinear, 0, 0, true));
        // Forced, every texture pixel is edited: 64 × 32 = 2048.
        EXPECT_EQ(forced.edited, std::int64_t{b} * (b / 2));
        EXPECT_GT(forced.changed, 0);
    }
}

// The smooth inverse onto another width than the projection's makes a texture of that width.
TEST(ResampleMergeTest, UnprojectResampledTakesTheTexturesWidth) {
    // A 64 by 32 projection unprojected onto textures 32 and 128 wide must come out b by b/2.
    const Picture projection = test::picture_of(test::gradient_bitmap(64, 32));
    for (const std::int32_t b : {32, 128}) {
        SCOPED_TRACE(b);
        const Bitmap texture = unproject_resampled(settings_for(b, 64), Resample::Bicubic, *projection.bitmap());
        EXPECT_EQ(texture.width(), b);
        EXPECT_EQ(texture.height(), b / 2);
    }
}

}  // namespace
}  // namespace orbenza::projection
