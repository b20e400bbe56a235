// Smooth resampling of the projection and of the rebuilt texture.
#include "resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "projection_testing.h"
#include "resample_angles.h"
#include "resample_footprints.h"
#include "resample_rows.h"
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
            // Every pixel of `made` near the field at its sphere point, and no
            // worse along the edges and at the poles than elsewhere.
            const auto expect_close = [&](const char* way, const Bitmap& made, auto point) {
                SCOPED_TRACE(way);
                Errors errors;
                for (std::int32_t y = 0; y < made.height(); ++y)
                    for (std::int32_t x = 0; x < made.width(); ++x)
                        errors.add(x, y, made.width(), made.height(),
                                   std::fabs(sample_at(made, x, y) - field(point(s, x, y))));
                EXPECT_LT(errors.inside, 2e-3);
                EXPECT_LE(errors.edges, errors.inside * 1.5 + 2e-4);
                EXPECT_LE(errors.poles, errors.inside * 1.5 + 2e-4);
            };
            expect_close("projected", resample_projection(s, mode, texture, texture), output_point);
            const Bitmap projection = grey16(kWidth, [&](auto x, auto i) { return field(output_point(s, x, i)); });
            expect_close("unprojected", unproject_resampled(s, mode, projection), texture_point);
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

// BMP's 24-bit and masked pixels filter as their channels; in pictures a
// few pixels wide too, whose last rows are read from copies with room after
// them.
TEST(Resample, ConstantBmpPixelsStayConstant) {
    const PixelFormat kFormats[] = {test::format_of(24),
                                    test::format_of(16),
                                    test::format_of(32),
                                    test::with_masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u),
                                    test::with_masks(32, 0xFF, 0xFF0000, 0xFF00, 0xFF000000u),
                                    test::with_masks(32, 0xFF00, 0xFF, 0xFF0000),
                                    test::with_masks(32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF)};
    for (const PixelFormat& format : kFormats)
        for (const std::int32_t width : {64, 4}) {
            SCOPED_TRACE(std::to_string(format.bits_per_pixel) + " bits, " + std::to_string(width) + " wide");
            Bitmap texture(width, width / 2, format);
            texture.fill(rgb(10, 200, 99));
            const Bitmap made = resample_projection(settings(width, 0, 10, 20), Resample::Bicubic, texture, texture);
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

// Bands come in order, placed anywhere in their first 4096 bytes, and
// together hold the whole run's rows.
TEST(Resample, BandsComeInOrderWhereverPlaced) {
    const Bitmap texture = test::gradient_bitmap(200, 113);
    const MappingSettings s = settings(200, 20, 40, 60);
    const Bitmap whole = resample_projection(s, Resample::Bicubic, texture, texture);
    Bitmap banded(whole.width(), whole.height(), whole.format());
    std::int32_t next = 0;
    bool in_order = true;
    resample_in_bands(
        s, Resample::Bicubic, texture, texture,
        [&](const OutputBand& band) {
            in_order = in_order && band.first == next && band.rows.height() == band.count;
            next = band.first + band.count;
            for (std::int32_t y = 0; y < band.count; ++y)
                std::memcpy(banded.row(band.first + y), band.rows.row(y), banded.stride());
        },
        {}, {.threads = 2, .band_rows = 9},
        [](std::int32_t first, std::int32_t count) {
            return static_cast<std::size_t>(first) * 131 + static_cast<std::size_t>(count);
        });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, whole.height());
    EXPECT_TRUE(std::ranges::equal(banded.stored_rows(), whole.stored_rows()));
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
    // Around the whole circle at several distances, and on either side of
    // the places where the reduction changes (|y| = |x|, |y| = tan(pi/8) |x|):
    // within 3 ulp of the exact angle (the C library's long double one).
    std::vector<double> ys, xs;
    for (const double radius : {1e-9, 0.3, 1.0, 7e4})
        for (int step = 0; step < 720; ++step) {
            const double a = -kPi + step * (kPi / 360) + 1e-3;
            ys.push_back(radius * std::sin(a)), xs.push_back(radius * std::cos(a));
        }
    for (const double slope : {1.0, std::tan(kPi / 8)})
        for (const double nudge : {-1e-15, 0.0, 1e-15})
            for (const double x : {0.7, -0.7}) ys.push_back(x * slope * (1 + nudge)), xs.push_back(x);
    std::vector<double> angles(ys.size());
    smooth::atan2_avx2(ys.data(), xs.data(), static_cast<std::int32_t>(ys.size()), angles.data());
    for (std::size_t k = 0; k < ys.size(); ++k) {
        const long double exact = std::atan2(static_cast<long double>(ys[k]), static_cast<long double>(xs[k]));
        const double ulp =
            std::nextafter(std::fabs(static_cast<double>(exact)), HUGE_VAL) - std::fabs(static_cast<double>(exact));
        EXPECT_LE(std::fabs(static_cast<long double>(angles[k]) - exact), 3 * ulp) << ys[k] << ", " << xs[k];
    }
#else
    GTEST_SKIP() << "built without the AVX2 version";
#endif
}

// The footprints taken four at a time agree with the scalar ones (their arc
// tangents differ by a few ulp) for every lane of a group, a short last
// group, and the poles, where the scale along the rows is infinite.
TEST(Resample, FootprintsInBulkAgreeWithTheScalarOnes) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
    struct Case {
        const char* name;
        double phi0_deg, m;  // the made row's latitude, radians
        std::int32_t count;
    };
    const Case kCases[] = {
        {"equator, tilted", 30, 0, 52},
        {"north, short group", -60, 0.7, 7},
        {"texture pole on the row", 0, 0, 13},  // phi0 = 0 brings the texture's poles to l = 0 and pi
        {"made pole", 45, kPi / 2, 5},
    };
    constexpr std::int32_t kWidth = 52;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        smooth::RowFrame row{};
        row.sm = std::sin(c.m), row.cm = std::cos(c.m);
        row.sp = std::sin(c.phi0_deg * kPi / 180), row.cp = std::cos(c.phi0_deg * kPi / 180);
        row.column_angle = 2 * kPi / kWidth, row.row_angle = 2 * kPi / kWidth;
        row.b = 4096, row.to_columns = row.b / (2 * kPi), row.shift = 123.25;
        std::vector<double> sin_l(kWidth + 4, 0.0), cos_l(kWidth + 4, 1.0);
        for (std::int32_t x = 0; x < kWidth; ++x)
            sin_l[static_cast<std::size_t>(x)] = std::sin(2 * kPi * x / kWidth),
            cos_l[static_cast<std::size_t>(x)] = std::cos(2 * kPi * x / kWidth);
        // Each version's four outputs, with room for its group of four and a guard after it.
        std::vector<double> scalar(4 * (kWidth + 8), -1.0), bulk(4 * (kWidth + 8), -1.0);
        const auto outputs = [&](std::vector<double>& v) {
            double* d = v.data();
            return smooth::Footprints{d, d + kWidth + 8, d + 2 * (kWidth + 8), d + 3 * (kWidth + 8)};
        };
        smooth::footprints_scalar(row, sin_l.data(), cos_l.data(), c.count, outputs(scalar));
        smooth::footprints_avx2(row, sin_l.data(), cos_l.data(), c.count, outputs(bulk));
        const std::int32_t written = (c.count + 3) / 4 * 4;
        for (std::size_t part = 0; part < 4; ++part)
            for (std::int32_t k = 0; k < written + 4; ++k) {
                const std::size_t at = part * (kWidth + 8) + static_cast<std::size_t>(k);
                if (k >= written) {
                    EXPECT_EQ(bulk[at], -1.0) << part << ", " << k;  // nothing past the group
                    continue;
                }
                if (std::isinf(scalar[at])) {
                    EXPECT_TRUE(std::isinf(bulk[at])) << part << ", " << k;
                } else {
                    EXPECT_NEAR(bulk[at], scalar[at], 1e-9 * std::max(1.0, std::fabs(scalar[at]))) << part << ", " << k;
                }
            }
    }
#else
    GTEST_SKIP() << "built without the AVX2 versions";
#endif
}

// The filtered 8-bit pixels of the vector code: every size of pixel, the
// fixed-point footprints of one to four groups of four columns, another
// number of rows, and the wider footprints in single precision, against
// the weighted sum in double precision, rounded; overshoots are clamped,
// and only the pixel's own bytes are written.
TEST(Resample, VectorFilterOfBytesMatchesTheWeightedSum) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
    struct Case {
        int rows, count;
    };
    const Case kCases[] = {{4, 4}, {4, 5}, {4, 8}, {4, 11}, {4, 16}, {2, 2}, {6, 6}, {4, 17}, {4, 40}};
    constexpr std::int32_t kFirst = 3;
    for (int bytes = 1; bytes <= 4; ++bytes)
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(c.rows) + " rows of " +
                         std::to_string(c.count));
            // Rows that end right after the last pixel read, but for the slack.
            const std::size_t row_bytes = static_cast<std::size_t>((kFirst + c.count) * bytes) + 16;
            std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(c.rows));
            std::vector<const std::uint8_t*> pointers;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                rows[r].resize(row_bytes);
                for (std::size_t i = 0; i < row_bytes; ++i)
                    rows[r][i] = static_cast<std::uint8_t>((i * 37 + r * 91) % 256);
                pointers.push_back(rows[r].data());
            }
            // Weights with negative lobes, adding up to one, then zeros to a multiple of four.
            std::vector<float> wx(static_cast<std::size_t>(c.count + 3) / 4 * 4, 0.0f), wy(8, 0.0f);
            for (int t = 0; t < c.count; ++t) wx[static_cast<std::size_t>(t)] = (t % 3 == 1 ? -0.1f : 0.3f);
            float sum = 0;
            for (int t = 0; t < c.count; ++t) sum += wx[static_cast<std::size_t>(t)];
            for (int t = 0; t < c.count; ++t) wx[static_cast<std::size_t>(t)] /= sum;
            for (int r = 0; r < c.rows; ++r) wy[static_cast<std::size_t>(r)] = (r == 1 ? 1.2f : -0.2f / (c.rows - 1));
            float wsum = 0;
            for (int r = 0; r < c.rows; ++r) wsum += wy[static_cast<std::size_t>(r)];
            for (int r = 0; r < c.rows; ++r) wy[static_cast<std::size_t>(r)] /= wsum;

            std::uint8_t out[8];
            std::memset(out, 0xA5, sizeof out);
            smooth::filter_u8_avx2(bytes)(pointers.data(), c.rows, wy.data(), kFirst, c.count, wx.data(), out);
            for (int n = 0; n < bytes; ++n) {
                double expected = 0;
                for (int r = 0; r < c.rows; ++r)
                    for (int t = 0; t < c.count; ++t)
                        expected +=
                            static_cast<double>(wy[static_cast<std::size_t>(r)]) * wx[static_cast<std::size_t>(t)] *
                            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>((kFirst + t) * bytes + n)];
                expected = std::clamp(std::round(expected), 0.0, 255.0);
                EXPECT_NEAR(out[n], expected, 1) << "sample " << n;
            }
            for (int n = bytes; n < 8; ++n) EXPECT_EQ(out[n], 0xA5) << n;
        }
#else
    GTEST_SKIP() << "built without the AVX2 versions";
#endif
}

// A tile row's vector filter takes the pixels whose footprints sit at scale 1
// down the columns, at scale 1 or widened to at most 16 columns along the
// rows, all inside the grid (premultiplying colours by alpha in pixels of two
// and four samples); it lists the others and writes nothing past the tile.
TEST(Resample, VectorTileFilterTakesWhatFitsAndListsTheRest) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
    const auto weigh = [](const smooth::CubicKernel& k, double t) {
        t = std::fabs(t);
        const float* a = t < 1 ? k.inner : k.outer;
        return t >= 2 ? 0.0 : ((a[0] * t + a[1]) * t + a[2]) * t + a[3];
    };
    constexpr std::int32_t kWidth = 40, kRows = 12;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = HUGE_VAL;
    // x, y, scale_x, scale_y: at scale 1, widened, too wide, taller, against
    // each edge of the grid, scales that are no number or unbounded.
    const std::vector<std::array<double, 4>> kFootprints = {
        {10.3, 5.6, 1, 1}, {20.0, 5.0, 0.5, 0.7}, {15.5, 6.2, 1.6, 1}, {25.2, 4.4, 3.4, 0.9}, {20, 5, 4.5, 1},
        {10, 5, 1, 1.2},   {1.2, 5, 1, 1},        {0.8, 5, 1, 1},      {38.9, 5, 1, 1},       {37.5, 5, 1, 1},
        {10, 0.5, 1, 1},   {10, 1.2, 1, 1},       {10, 9.9, 1, 1},     {10, 10.1, 1, 1},      {10, 5, kNaN, 1},
        {10, 5, kInf, 1},  {30.7, 7.3, 2.2, kNaN}};
    const auto count = static_cast<std::int32_t>(kFootprints.size());
    std::vector<double> xs, ys, sxs, sys;
    for (const auto& f : kFootprints) xs.push_back(f[0]), ys.push_back(f[1]), sxs.push_back(f[2]), sys.push_back(f[3]);
    for (int pad = 0; pad < 3; ++pad) xs.push_back(1), ys.push_back(1), sxs.push_back(1), sys.push_back(1);

    // Poles half a row outside the grid, or inside it (rows beyond them are read elsewhere).
    struct Setup {
        std::int32_t north, south;
        const smooth::CubicKernel* kernel;
    };
    const Setup kSetups[] = {{-1, 2 * kRows - 1, &smooth::kTent},
                             {-1, 2 * kRows - 1, &smooth::kCatmullRom},
                             {3, 18, &smooth::kTent},
                             {3, 18, &smooth::kCatmullRom}};
    for (const auto& [north, south, kernel] : kSetups)
        // One to four bytes, then four of which the last is no sample (written as zero).
        for (int kind = 1; kind <= 5; ++kind) {
            const bool padded = kind == 5;
            const int bytes = padded ? 4 : kind;
            SCOPED_TRACE("radius " + std::to_string(kernel->radius) + ", " + std::to_string(bytes) +
                         (padded ? " bytes, the last none" : " bytes") + ", poles at " + std::to_string(north) +
                         "/2 and " + std::to_string(south) + "/2");
            const int taps = 2 * kernel->radius;
            std::vector<std::vector<std::uint8_t>> rows(kRows);
            std::vector<const std::uint8_t*> pointers;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                rows[r].resize(static_cast<std::size_t>(kWidth * bytes) + 16);
                for (std::size_t i = 0; i < rows[r].size(); ++i)
                    rows[r][i] = static_cast<std::uint8_t>((i * 37 + r * 91 + i * i) % 256);
                pointers.push_back(rows[r].data());
            }
            const smooth::GridRows grid{pointers.data(), kRows, kWidth, north, south};
            std::vector<std::uint8_t> out(static_cast<std::size_t>((count + 4) * bytes), 0xA5);
            std::vector<std::int32_t> rest(static_cast<std::size_t>(count));
            const std::int32_t left = smooth::filter_tile_u8_avx2(bytes, padded)(
                *kernel, grid, xs.data(), ys.data(), sxs.data(), sys.data(), count, out.data(), rest.data());
            rest.resize(static_cast<std::size_t>(left));

            std::vector<std::int32_t> expected_rest;
            for (std::int32_t k = 0; k < count; ++k) {
                const auto& [x, y, scale_x, scale_y] = kFootprints[static_cast<std::size_t>(k)];
                const double sx = scale_x > 1 ? std::min(scale_x, kWidth / (2.0 * kernel->radius)) : 1;
                const auto first = static_cast<std::int32_t>(std::floor(x - kernel->radius * sx)) + 1;
                const auto columns = static_cast<std::int32_t>(std::ceil(x + kernel->radius * sx)) - first;
                const auto y0 = static_cast<std::int32_t>(std::floor(y)) - kernel->radius + 1;
                if (scale_y > 1 || y0 < 0 || y0 + taps > kRows || 2 * y0 < north || 2 * (y0 + taps - 1) > south ||
                    first < 0 || first + columns > kWidth || columns > 16) {
                    expected_rest.push_back(k);
                    continue;
                }
                SCOPED_TRACE("pixel " + std::to_string(k));
                std::vector<double> wx;
                double wsum = 0;
                for (std::int32_t t = 0; t < columns; ++t)
                    wsum += wx.emplace_back(weigh(*kernel, (first + t - x) / sx));
                // Two and four samples end with alpha: colours are weighed premultiplied.
                const bool alpha = !padded && bytes % 2 == 0;
                const auto sum = [&](int n, bool premultiplied) {
                    double total = 0;
                    for (int r = 0; r < taps; ++r)
                        for (std::int32_t t = 0; t < columns; ++t) {
                            const std::uint8_t* pixel =
                                &rows[static_cast<std::size_t>(y0 + r)][static_cast<std::size_t>((first + t) * bytes)];
                            total += weigh(*kernel, y0 + r - y) * wx[static_cast<std::size_t>(t)] / wsum * pixel[n] *
                                     (premultiplied ? pixel[bytes - 1] / 255.0 : 1.0);
                        }
                    return total;
                };
                const double coverage = alpha ? std::clamp(sum(bytes - 1, false) / 255, 0.0, 1.0) : 1.0;
                for (int n = 0; n < bytes; ++n) {
                    double expected = sum(n, false);
                    if (alpha && n < bytes - 1) expected = coverage > 0 ? sum(n, true) / coverage : 0;
                    expected = std::clamp(std::round(expected), 0.0, 255.0);
                    if (padded && n == 3)
                        EXPECT_EQ(out[static_cast<std::size_t>(k * bytes + n)], 0) << "the byte of nothing";
                    else
                        EXPECT_NEAR(out[static_cast<std::size_t>(k * bytes + n)], expected, 1) << "sample " << n;
                }
            }
            EXPECT_EQ(rest, expected_rest);
            for (std::size_t i = static_cast<std::size_t>(count * bytes); i < out.size(); ++i)
                EXPECT_EQ(out[i], 0xA5) << "byte " << i << " past the tile";
        }
#else
    GTEST_SKIP() << "built without the AVX2 versions";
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
