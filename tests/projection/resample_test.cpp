// Smooth resampling of the projection and of the rebuilt texture.
#include "resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "projection_testing.h"
#include "resample_angles.h"
#include "unproject.h"

namespace orbenza::projection {
namespace {

using Samples = PixelFormat::Samples;

constexpr double kPi = std::numbers::pi;
constexpr Resample kSmooth[] = {Resample::Bilinear, Resample::Bicubic, Resample::Lanczos};

struct Point {
    double x, y, z;
};

// The texture-frame point that output pixel (x, i) shows: the mapping's
// angles and rotation, in double precision.
Point output_point(const MappingSettings& s, std::int32_t x, std::int32_t i) {
    const std::int32_t f = s.c / 4;
    const double m = (f - i) * (kPi / 2) / f;
    const double l = static_cast<double>(s.sigma_deg) * kPi / 180 - 2 * kPi * x / s.c;
    const Point p{std::cos(m) * std::cos(l), std::cos(m) * std::sin(l), std::sin(m)};
    const double sp = std::sin(s.phi0_deg * kPi / 180), cp = std::cos(s.phi0_deg * kPi / 180);
    return {p.x * sp - p.z * cp, p.y, p.x * cp + p.z * sp};
}

// The point at the centre of texture pixel (X, Y).
Point texture_point(const MappingSettings& s, std::int32_t X, std::int32_t Y) {
    const double q = 2 * kPi * (s.b - 0.5 - X) / s.b - s.lambda0_deg * kPi / 180;
    const double phi = kPi / 2 - 2 * kPi * (Y + 0.5) / s.b;
    return {std::cos(phi) * std::cos(q), std::cos(phi) * std::sin(q), std::sin(phi)};
}

// A smooth function of the sphere point, within (0, 1).
double field(const Point& p) {
    return 0.5 + 0.2 * p.x + 0.12 * p.y - 0.08 * p.z + 0.06 * p.x * p.z;
}

// Sample n of pixel (x, y) of a picture of whole samples, from 0 to 1.
double sample_at(const Bitmap& bitmap, std::int32_t x, std::int32_t y, int n = 0) {
    const PixelFormat& f = bitmap.format();
    const int count = sample_count(f.samples);
    const std::uint8_t* p = bitmap.row(y) + static_cast<std::size_t>(x) * count * f.bits_per_sample / 8;
    if (f.bits_per_sample == 8) return p[n] / 255.0;
    std::uint16_t v;
    std::memcpy(&v, p + 2 * n, 2);
    return v / 65535.0;
}

void put_sample(Bitmap& bitmap, std::int32_t x, std::int32_t y, int n, double value) {
    const PixelFormat& f = bitmap.format();
    const int count = sample_count(f.samples);
    std::uint8_t* p = bitmap.row(y) + static_cast<std::size_t>(x) * count * f.bits_per_sample / 8;
    if (f.bits_per_sample == 8) {
        p[n] = static_cast<std::uint8_t>(std::lround(value * 255));
        return;
    }
    const auto v = static_cast<std::uint16_t>(std::lround(value * 65535));
    std::memcpy(p + 2 * n, &v, 2);
}

// A width x width / 2 picture of 16-bit grey samples, value(x, y) each.
Bitmap grey16(std::int32_t width, const std::function<double(std::int32_t, std::int32_t)>& value) {
    Bitmap bitmap(width, width / 2, sample_format(Samples::Grey, 16));
    for (std::int32_t y = 0; y < bitmap.height(); ++y)
        for (std::int32_t x = 0; x < width; ++x) put_sample(bitmap, x, y, 0, value(x, y));
    return bitmap;
}

MappingSettings settings(std::int32_t width, double phi0, double lambda0, double sigma) {
    return {width, width, phi0, lambda0, sigma};
}

// The largest error of each part of a picture: the two edge columns, the
// two rows at each pole, and all the rest.
struct Errors {
    double edges = 0;
    double poles = 0;
    double inside = 0;

    void add(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, double error) {
        double& part = (y < 2 || y >= height - 2) ? poles : (x == 0 || x == width - 1) ? edges : inside;
        part = std::max(part, error);
    }
};

// The angles of each row: the pole brought to the equator, the default
// ones, the texture's edge crossing the output's middle (phi0 = 90 keeps
// the frame, and sigma + lambda0 = 180 puts column 0 at c / 2), and a south
// latitude with a negative shift.
struct Angles {
    const char* name;
    double phi0, lambda0, sigma;
};
constexpr Angles kAngles[] = {
    {"pole to equator", 0, 0, 0},
    {"defaults", 45, 180, 90},
    {"edge in the middle", 90, 90, 90},
    {"south, shifted", -60, -33.3, 17},
};

// The projection of a smooth function is the function at each output pixel,
// within a small error, and no larger along the output's edges and poles
// than elsewhere; so is the texture rebuilt from an exact projection.
TEST(Resample, SmoothFunctionComesOutWithoutSeamsOrPolarErrors) {
    constexpr std::int32_t kWidth = 128;
    for (const Angles& angles : kAngles)
        for (Resample mode : kSmooth) {
            SCOPED_TRACE(std::string(angles.name) + ", " + std::string(resample_name(mode)));
            const MappingSettings s = settings(kWidth, angles.phi0, angles.lambda0, angles.sigma);

            const Bitmap texture = grey16(kWidth, [&](auto X, auto Y) { return field(texture_point(s, X, Y)); });
            const Bitmap made = resample_projection(s, mode, texture, texture);
            Errors forward;
            for (std::int32_t i = 0; i < made.height(); ++i)
                for (std::int32_t x = 0; x < made.width(); ++x)
                    forward.add(x, i, made.width(), made.height(),
                                std::fabs(sample_at(made, x, i) - field(output_point(s, x, i))));
            EXPECT_LT(forward.inside, 2e-3);
            EXPECT_LE(forward.edges, forward.inside * 1.5 + 2e-4);
            EXPECT_LE(forward.poles, forward.inside * 1.5 + 2e-4);

            const Bitmap projection = grey16(kWidth, [&](auto x, auto i) { return field(output_point(s, x, i)); });
            const Bitmap rebuilt = unproject_resampled(s, mode, projection);
            Errors backward;
            for (std::int32_t Y = 0; Y < rebuilt.height(); ++Y)
                for (std::int32_t X = 0; X < rebuilt.width(); ++X)
                    backward.add(X, Y, rebuilt.width(), rebuilt.height(),
                                 std::fabs(sample_at(rebuilt, X, Y) - field(texture_point(s, X, Y))));
            EXPECT_LT(backward.inside, 2e-3);
            EXPECT_LE(backward.edges, backward.inside * 1.5 + 2e-4);
            EXPECT_LE(backward.poles, backward.inside * 1.5 + 2e-4);
        }
}

// A constant picture stays that constant in every pixel: no seam, no rim,
// no darkening at the poles; 16-bit samples keep their low byte and alpha
// its value.
TEST(Resample, ConstantStaysConstant) {
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<double> samples;
    };
    const Case kCases[] = {
        {"grey 16", sample_format(Samples::Grey, 16), {0x1234 / 65535.0}},
        {"grey and alpha 8", sample_format(Samples::GreyAlpha, 8), {200 / 255.0, 77 / 255.0}},
        {"RGBA 16", sample_format(Samples::Rgba, 16), {0x0102 / 65535.0, 0xFEDC / 65535.0, 0.5, 0x8001 / 65535.0}},
        {"RGB 8", sample_format(Samples::Rgb, 8), {1.0, 0.0, 99 / 255.0}},
    };
    constexpr std::int32_t kWidth = 64;
    for (const Case& c : kCases)
        for (const Angles& angles : kAngles)
            for (Resample mode : kSmooth) {
                SCOPED_TRACE(std::string(c.name) + ", " + angles.name + ", " + std::string(resample_name(mode)));
                const MappingSettings s = settings(kWidth, angles.phi0, angles.lambda0, angles.sigma);
                Bitmap texture(kWidth, kWidth / 2, c.format);
                for (std::int32_t y = 0; y < texture.height(); ++y)
                    for (std::int32_t x = 0; x < kWidth; ++x)
                        for (std::size_t n = 0; n < c.samples.size(); ++n)
                            put_sample(texture, x, y, static_cast<int>(n), c.samples[n]);
                const Bitmap made = resample_projection(s, mode, texture, texture);
                EXPECT_TRUE(
                    std::equal(made.stored_rows().begin(), made.stored_rows().end(), texture.stored_rows().begin()));
                const Bitmap rebuilt = unproject_resampled(s, mode, texture);
                EXPECT_TRUE(std::equal(rebuilt.stored_rows().begin(), rebuilt.stored_rows().end(),
                                       texture.stored_rows().begin()));
            }
}

// BMP's 24-bit and masked pixels filter as their channels.
TEST(Resample, ConstantBmpPixelsStayConstant) {
    const PixelFormat kFormats[] = {test::format_of(24), test::format_of(16), test::format_of(32),
                                    test::with_masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)};
    for (const PixelFormat& format : kFormats) {
        SCOPED_TRACE(format.bits_per_pixel);
        Bitmap texture(64, 32, format);
        texture.fill(rgb(10, 200, 99));
        const Bitmap made = resample_projection(settings(64, 0, 10, 20), Resample::Bicubic, texture, texture);
        EXPECT_TRUE(test::same_pixels(made, texture));
    }
}

// Where the texture's columns are denser than the output's (near its poles
// brought to the equator), stripes one column wide average out instead of
// aliasing into bars.
TEST(Resample, FootprintWidensNearTheTexturePoles) {
    constexpr std::int32_t kWidth = 128;
    const MappingSettings s = settings(kWidth, 0, 0, 0);
    const Bitmap texture = grey16(kWidth, [](auto X, auto) { return X % 2 ? 1.0 : 0.0; });
    for (Resample mode : kSmooth) {
        SCOPED_TRACE(std::string(resample_name(mode)));
        const Bitmap made = resample_projection(s, mode, texture, texture);
        double worst = 0;
        for (std::int32_t i = 0; i < made.height(); ++i)
            for (std::int32_t x = 0; x < made.width(); ++x)
                if (std::fabs(output_point(s, x, i).z) > std::sin(80 * kPi / 180))
                    worst = std::max(worst, std::fabs(sample_at(made, x, i) - 0.5));
        EXPECT_LT(worst, 0.1);
    }
}

// Colours under transparent pixels do not bleed into the visible ones:
// alpha is premultiplied while filtering.
TEST(Resample, TransparentColourDoesNotBleed) {
    constexpr std::int32_t kWidth = 64;
    for (const int bits : {8, 16})
        for (Resample mode : kSmooth) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::string(resample_name(mode)));
            Bitmap texture(kWidth, kWidth / 2, sample_format(Samples::Rgba, bits));
            for (std::int32_t y = 0; y < texture.height(); ++y)
                for (std::int32_t x = 0; x < kWidth; ++x) {
                    const bool visible = (x / 8 + y / 8) % 2 == 0;
                    put_sample(texture, x, y, visible ? 1 : 0, 1.0);  // green where visible, red where not
                    put_sample(texture, x, y, 3, visible ? 1.0 : 0.0);
                }
            const Bitmap made = resample_projection(settings(kWidth, 30, 10, 0), mode, texture, texture);
            for (std::int32_t i = 0; i < made.height(); ++i)
                for (std::int32_t x = 0; x < made.width(); ++x)
                    if (sample_at(made, x, i, 3) > 0) {
                        EXPECT_EQ(sample_at(made, x, i, 0), 0) << x << ", " << i;
                        EXPECT_EQ(sample_at(made, x, i, 1), 1) << x << ", " << i;
                    }
        }
}

// The bytes are the same whatever the number of threads and the size of
// the bands; rows below the grid keep the output's own.
TEST(Resample, ThreadsAndBandsDoNotChangeBytes) {
    const Bitmap texture = test::gradient_bitmap(200, 113);
    const MappingSettings s = settings(200, 20, 40, 60);
    const Bitmap one = resample_projection(s, Resample::Lanczos, texture, texture, {}, {.threads = 1});
    for (std::int32_t y = 100; y < 113; ++y) EXPECT_TRUE(std::equal(one.row(y), one.row(y) + 600, texture.row(y)));
    const Bitmap rebuilt_one = unproject_resampled(s, Resample::Lanczos, texture, {.threads = 1});
    const RunTuning kTunings[] = {{.threads = 2}, {.threads = 3, .band_rows = 7}, {.threads = 8, .band_rows = 1}};
    for (const RunTuning& tuning : kTunings) {
        SCOPED_TRACE(std::to_string(tuning.threads) + " threads, bands of " + std::to_string(tuning.band_rows));
        const Bitmap many = resample_projection(s, Resample::Lanczos, texture, texture, {}, tuning);
        EXPECT_TRUE(std::ranges::equal(many.stored_rows(), one.stored_rows()));
        const Bitmap rebuilt = unproject_resampled(s, Resample::Lanczos, texture, tuning);
        EXPECT_TRUE(std::ranges::equal(rebuilt.stored_rows(), rebuilt_one.stored_rows()));
    }
}

// The arc tangents taken four at a time agree with the C library's for
// every quadrant, the axes and the origin, whatever the count (the last few
// of a count that is not a multiple of four go through a group of their own)
// and without writing past the count.
TEST(Resample, ArcTangentsInBulkAgreeWithTheLibrary) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
    const double kY[] = {0.5, -0.5, 0.3, -0.7, 0, 0, 1, -1, 0, 1e-300, 0.999, -2.5};
    const double kX[] = {0.8, 0.8, -0.9, -0.1, 1, -1, 0, 0, 0, -1, 1e-7, 3};
    constexpr std::int32_t kAll = static_cast<std::int32_t>(std::size(kY));
    for (std::int32_t count = 0; count <= kAll; ++count) {
        SCOPED_TRACE(count);
        std::vector<double> angle(kAll + 1, 42.0);
        smooth::atan2_avx2(kY, kX, count, angle.data());
        for (std::int32_t k = 0; k < count; ++k)
            EXPECT_NEAR(angle[static_cast<std::size_t>(k)], std::atan2(kY[k], kX[k]), 1e-15) << k;
        for (std::int32_t k = count; k <= kAll; ++k) EXPECT_EQ(angle[static_cast<std::size_t>(k)], 42.0) << k;
    }
#else
    GTEST_SKIP() << "built without the AVX2 version";
#endif
}

// Progress tells every column once, in order; a stop request ends the run.
TEST(Resample, TellsProgressAndHearsAStop) {
    const Bitmap texture = test::gradient_bitmap(64, 32);
    std::vector<std::int32_t> told;
    RunControl control;
    control.progress = [&](std::int32_t column, std::int32_t) { told.push_back(column); };
    resample_projection(settings(64, 0, 0, 0), Resample::Bicubic, texture, texture, control, {.band_rows = 5});
    std::vector<std::int32_t> every(64);
    for (std::int32_t x = 0; x < 64; ++x) every[static_cast<std::size_t>(x)] = x;
    EXPECT_EQ(told, every);

    std::atomic<bool> stop{true};
    control.stop = &stop;
    EXPECT_THROW(resample_projection(settings(64, 0, 0, 0), Resample::Bicubic, texture, texture, control), Stopped);
}

TEST(Resample, RefusesPalettesAndMismatchedPictures) {
    const Bitmap palette(64, 32, test::format_of(8, {rgb(0, 0, 0), rgb(255, 255, 255)}));
    const Bitmap index(64, 32, sample_format(Samples::Index, 8, {rgb(0, 0, 0)}));
    const Bitmap grey(64, 32, sample_format(Samples::Grey, 8));
    const MappingSettings s = settings(64, 0, 0, 0);
    EXPECT_THROW(resample_projection(s, Resample::Bilinear, palette, palette), std::invalid_argument);
    EXPECT_THROW(unproject_resampled(s, Resample::Bilinear, index), std::invalid_argument);
    EXPECT_THROW(resample_projection(s, Resample::Bilinear, grey, palette), std::invalid_argument);
    EXPECT_THROW(resample_projection(settings(32, 0, 0, 0), Resample::Bilinear, grey, grey), std::invalid_argument);
    EXPECT_FALSE(can_filter(palette.format()));
    EXPECT_TRUE(can_filter(grey.format()));
}

}  // namespace
}  // namespace orbenza::projection
