// The inverse mapping against the forward one, over whole grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "column_mapper.h"
#include "inverse_mapping.h"
#include "projection_testing.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace orbenza::projection {
namespace {

// Every setting of the table, for texture and output widths 4n .. 4n + 3. The
// longitudes give column sums all positive, of both signs, and all negative.
std::vector<MappingSettings> table_settings() {
    std::vector<MappingSettings> all;
    for (const double phi0 : {0.0, 45.0, 90.0, -90.0, -37.5})
        for (const double lambda0 : {0.0, 180.0, -270.0, 1e5, -400.0})
            for (const double sigma : {0.0, 90.0, 360.5})
                for (const std::int32_t width : {60, 61, 62, 63}) all.push_back({width, width, phi0, lambda0, sigma});
    return all;
}

// The angle between two points of the output grid, in texture pixels (2 pi / b).
double texture_pixels_apart(const MappingSettings& s, double x1, double i1, double x2, double i2) {
    const double f = s.c / 4;
    const double m1 = M_PI / 2 * (f - i1) / f, m2 = M_PI / 2 * (f - i2) / f;
    const double dl = 2 * M_PI * (x1 - x2) / s.c;
    const double h = std::sin((m1 - m2) / 2) * std::sin((m1 - m2) / 2) +
                     std::cos(m1) * std::cos(m2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * std::asin(std::sqrt(std::min(1.0, h))) / (2 * M_PI / s.b);
}

// Every output pixel's sampling point lies in the texture pixel it reads, and
// so does the landing point of that pixel's centre: the two are never further
// apart than the region's centre and its corner, half a diagonal of a pixel,
// or of two pixels for the column that the sums from -1 to 1 share when a
// turn's sums change sign (negative longitudes above -360).
TEST(InverseMapping, LandsInsideTheTexturePixelsThatOutputPixelsRead) {
    for (const MappingSettings& s : table_settings()) {
        const InverseMapping inverse(s);
        ASSERT_TRUE(inverse.usable()) << s;
        const ColumnMapper forward(s);
        std::vector<SourcePixel> column(static_cast<std::size_t>(forward.rows()));
        const bool shared_column = s.lambda0_deg < 0 && s.lambda0_deg > -360;
        const auto most_apart = [&](const SourcePixel& t) {
            const double half_width = shared_column && t.x == s.b - 1 ? 1.0 : 0.5;
            return std::sqrt(0.25 + half_width * half_width) + 1e-6;
        };
        double worst = 0;  // beyond the bound; 0 when within it
        for (std::int32_t x = 0; x < s.c; ++x) {
            std::exception_ptr error;
            ASSERT_EQ(forward.map_column(x, column.data(), error), forward.rows()) << s;
            for (std::int32_t i = 0; i < forward.rows(); ++i) {
                const SourcePixel t = column[static_cast<std::size_t>(i)];
                const auto p = inverse.landing_point(t.x, t.y);
                ASSERT_TRUE(p) << s << " texture pixel " << t.x << "," << t.y;
                const double apart = texture_pixels_apart(s, p->x, p->i, x, i);
                if (apart > most_apart(t)) worst = std::max(worst, apart);
            }
        }
        EXPECT_EQ(worst, 0) << s;
    }
}

// The nearest output pixel rounds both coordinates, wraps the column and keeps
// the row inside the grid.
TEST(InverseMapping, NearestOutputPixel) {
    const InverseMapping inverse({64, 64, 45, 180, 90});
    struct Case {
        OutputPoint p;
        OutputPixel expected;
    };
    const Case kCases[] = {
        {{10.49, 5.5}, {10, 6}},  // halves go up
        {{63.5, 0.2}, {0, 0}},    // wraps around the width
        {{0.3, -0.4}, {0, 0}},    // above the first row
        {{5, 31.9}, {5, 31}},     // below the last row (c div 2 = 32 rows)
    };
    for (const Case& t : kCases) EXPECT_EQ(inverse.nearest(t.p), t.expected) << t.p.x << "," << t.p.i;
    EXPECT_DOUBLE_EQ(inverse.squared_distance({63.5, 2}, {0, 3}), 0.25 + 1);
}

// Landing a row's pixels in bulk, with estimated arc tangents, gives every
// pixel the nearest output pixel that landing it alone gives: also the
// points that land on a half (the symmetric angles of the table have many).
TEST(InverseMapping, NearestPixelsInBulkAreThoseOfEachPixel) {
    for (const MappingSettings& s : table_settings()) {
        const InverseMapping inverse(s);
        std::vector<InverseMapping::Turn> columns(static_cast<std::size_t>(s.b));
        std::vector<std::int32_t> xs(static_cast<std::size_t>(s.b));
        std::vector<OutputPixel> bulk(static_cast<std::size_t>(s.b));
        std::int64_t differing = 0;
        for (std::int32_t y = 0; 2 * y <= s.b; ++y) {
            {
                DoubleScope scope;
                for (std::int32_t x = 0; x < s.b; ++x) {
                    columns[static_cast<std::size_t>(x)] = inverse.column_term(x);
                    xs[static_cast<std::size_t>(x)] = s.b - 1 - x;  // in any order
                }
                inverse.nearest_pixels(inverse.row_term(y), columns.data(), xs.data(), s.b, bulk.data());
            }
            for (std::int32_t k = 0; k < s.b; ++k)
                differing += bulk[static_cast<std::size_t>(k)] != *inverse.nearest_output_pixel(s.b - 1 - k, y);
        }
        EXPECT_EQ(differing, 0) << s;
    }
}

// The quick test of a window of the grid passes every pixel whose nearest
// output pixel lies in it, and turns most others away.
TEST(InverseMapping, WindowTestPassesWhatLandsInTheWindow) {
    struct Case {
        const char* what;
        InverseMapping::Window window;  // for a grid 60 to 63 wide
    };
    const Case kCases[] = {
        {"a small one", {10, 14, 20, 6}},
        {"across the seam", {5, 9, 57, 6}},
        {"on the first row", {0, 3, 30, 4}},
        {"by the last row", {27, 29, 1, 4}},
        {"one pixel", {15, 15, 0, 1}},
        {"every column", {12, 18, 0, 60}},
        {"nearly half the width", {12, 18, 40, 11}},
    };
    std::vector<std::int64_t> passed(std::size(kCases)), pixels(std::size(kCases));
    for (const MappingSettings& s : table_settings()) {
        const InverseMapping inverse(s);
        std::vector<OutputPixel> nearest;
        for (std::int32_t y = 0; 2 * y <= s.b; ++y)
            for (std::int32_t x = 0; x < s.b; ++x) nearest.push_back(*inverse.nearest_output_pixel(x, y));
        DoubleScope scope;
        for (std::size_t n = 0; n < std::size(kCases); ++n) {
            const InverseMapping::Window& w = kCases[n].window;
            SCOPED_TRACE(kCases[n].what);
            const InverseMapping::WindowTest test = inverse.window_test(w);
            std::int64_t missed = 0;
            auto o = nearest.begin();
            for (std::int32_t y = 0; 2 * y <= s.b; ++y)
                for (std::int32_t x = 0; x < s.b; ++x, ++o) {
                    const bool may = inverse.may_land_near(test, inverse.column_term(x), inverse.row_term(y));
                    const bool in_window =
                        o->i >= w.first_row && o->i <= w.last_row && (o->x - w.first_column + s.c) % s.c < w.columns;
                    missed += !may && in_window;
                    passed[n] += may;
                    ++pixels[n];
                }
            EXPECT_EQ(missed, 0) << s;
        }
    }
    for (std::size_t n = 0; n < std::size(kCases); ++n) {
        SCOPED_TRACE(kCases[n].what);
        if (kCases[n].window.columns < 10) {
            EXPECT_LT(passed[n], pixels[n] / 4);
        }
    }
}

// Texture rows off the sphere, and settings without an output grid, land nowhere.
TEST(InverseMapping, WhatLandsNowhere) {
    const InverseMapping inverse({64, 64, 45, 180, 90});
    EXPECT_TRUE(inverse.landing_point(0, 31));
    EXPECT_TRUE(inverse.landing_point(0, 32));   // the south pole itself
    EXPECT_FALSE(inverse.landing_point(0, 33));  // below it
    EXPECT_FALSE(inverse.landing_point(0, -1));
    EXPECT_FALSE(inverse.landing_point(64, 0));
    const InverseMapping odd({63, 63, 45, 180, 90});
    EXPECT_TRUE(odd.landing_point(0, 31));  // from 31 to the pole at 31.5
    EXPECT_FALSE(odd.landing_point(0, 32));
    for (const MappingSettings& s : {MappingSettings{64, 3, 0, 0, 0}, MappingSettings{0, 64, 0, 0, 0},
                                     MappingSettings{64, 64, std::nan(""), 0, 0}}) {
        EXPECT_FALSE(InverseMapping(s).usable()) << s;
        EXPECT_FALSE(InverseMapping(s).landing_point(0, 0)) << s;
    }
}

#if defined(__x86_64__)
// The caller's SSE rounding mode and flush-to-zero setting change no bit.
TEST(InverseMapping, IndependentOfTheCallersFloatingPointMode) {
    const MappingSettings s{997, 997, -37.5, 1e5, 360.5};
    const InverseMapping inverse(s);
    std::vector<OutputPoint> plain;
    for (std::int32_t y = 0; y < 498; y += 7)
        for (std::int32_t x = 0; x < 997; x += 13) plain.push_back(*inverse.landing_point(x, y));
    const unsigned saved = _mm_getcsr();
    for (const unsigned mode : {_MM_ROUND_TOWARD_ZERO, _MM_ROUND_UP, _MM_ROUND_DOWN}) {
        _mm_setcsr(0x1F80u | mode | 0x8040u);  // with flush-to-zero and denormals-are-zero
        std::size_t n = 0;
        bool same = true;
        for (std::int32_t y = 0; y < 498; y += 7)
            for (std::int32_t x = 0; x < 997; x += 13) {
                const OutputPoint p = *inverse.landing_point(x, y);
                same = same && std::memcmp(&p, &plain[n++], sizeof p) == 0;
            }
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_TRUE(same) << "mode " << mode;
        EXPECT_EQ(after, 0x1F80u | mode | 0x8040u);  // and the caller's mode is given back
    }
}
#endif

}  // namespace
}  // namespace orbenza::projection
