// The fast column kernel against map_pixel over whole grids, on both estimate
// paths: not one source pixel may differ, and errors come out as map_pixel's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORBENZA_TEST_SSE 1
#else
#define ORBENZA_TEST_SSE 0
#endif

#include "fast_mapping.h"
#include "mapping.h"
#include "projection_testing.h"

namespace orbenza::projection {
namespace {

using test::describe;
using test::exact_column;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* name(FastPath path) {
    return path == FastPath::Avx2 ? "avx2" : "scalar";
}

// Every pixel of the grid through map_pixel, column by column; a column stops
// at its first error, which is kept.
struct Reference {
    std::vector<std::vector<SourcePixel>> columns;
    std::vector<std::exception_ptr> errors;
};

Reference reference(const MappingSettings& s, std::int32_t rows) {
    Reference ref;
    for (std::int32_t x = 0; x < s.c; ++x) {
        std::exception_ptr error;
        ref.columns.push_back(exact_column(s, x, rows, error));
        ref.errors.push_back(error);
    }
    return ref;
}

// Compares one path's columns with the reference; returns the kernel's counts.
FastStats expect_same(const MappingSettings& s, const Reference& ref, FastPath path) {
    SCOPED_TRACE(name(path));
    const FastColumnKernel kernel(s, path);
    FastStats stats;
    if (path == FastPath::Avx2 && kernel.path() != FastPath::Avx2) return stats;  // no AVX2 here
    std::vector<SourcePixel> out(static_cast<std::size_t>(kernel.rows()));
    std::vector<SourcePixel> piece(out.size());
    std::int64_t wrong = 0;
    for (std::int32_t x = 0; x < s.c; ++x) {
        const auto& want = ref.columns[static_cast<std::size_t>(x)];
        const std::exception_ptr& want_error = ref.errors[static_cast<std::size_t>(x)];
        std::exception_ptr error;
        const std::int32_t mapped = kernel.map_column(x, out.data(), error, &stats);
        if (mapped != static_cast<std::int32_t>(want.size()) || describe(error) != describe(want_error)) {
            ADD_FAILURE() << "column " << x << ": mapped " << mapped << " with error \"" << describe(error)
                          << "\", map_pixel " << want.size() << " with error \"" << describe(want_error) << "\"";
            return stats;
        }
        // The same rows mapped in pieces that start anywhere, [0, 5), [5, 262)
        // and [262, rows), with the column's terms kept.
        if (!want_error && kernel.usable()) {
            const FastColumnKernel::Column terms = kernel.column(x);
            for (const std::int32_t first : {0, 5, 262}) {
                const std::int32_t end = first == 0 ? 5 : first == 5 ? 262 : mapped;
                if (first >= end || end > mapped) continue;
                kernel.map_rows(x, terms, first, end, piece.data());
                if (!std::equal(piece.begin(), piece.begin() + (end - first), want.begin() + first) && ++wrong <= 5)
                    ADD_FAILURE() << "column " << x << ", rows from " << first << " mapped on their own differ";
            }
        }
        for (std::int32_t i = 0; i < mapped; ++i) {
            const SourcePixel got = out[static_cast<std::size_t>(i)];
            if (got == want[static_cast<std::size_t>(i)]) continue;
            if (++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << i << "): got (" << got.x << ", " << got.y << "), map_pixel ("
                              << want[static_cast<std::size_t>(i)].x << ", " << want[static_cast<std::size_t>(i)].y
                              << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
    return stats;
}

void expect_grid(const MappingSettings& s, const std::string& what, bool expect_usable = true) {
    SCOPED_TRACE(what + " [" + describe(s) + "]");
    const std::int32_t rows = s.c < 2 ? 0 : s.c / 2;
    const Reference ref = reference(s, rows);
    EXPECT_EQ(FastColumnKernel(s).usable(), expect_usable);
    expect_same(s, ref, FastPath::Scalar);
    expect_same(s, ref, FastPath::Avx2);
}

struct Case {
    const char* what;
    MappingSettings s;
};

const Case kSmallGrids[] = {
    // the listed example values' settings (b = c = 1000)
    {"example case a", {1000, 1000, 30, 100, 0}},
    {"example default angles", {1000, 1000, 45, 180, 90}},
    {"example southern", {1000, 1000, -20, -90, 0}},
    {"example equator", {1000, 1000, 0, 0, 0}},
    {"example negative shift", {1000, 1000, 0, -300, 0}},
    // poles and equator, where sums sit on pixel boundaries
    {"north pole", {1024, 1024, 90, 180, 90}},
    {"south pole", {1024, 1024, -90, 180, 90}},
    {"north pole, width 4n + 2", {256, 258, 90, 0, 0}},
    {"south pole, width 4n + 2", {258, 258, -90, 0, 0}},
    {"south pole, width 4n + 3", {259, 259, -90, -90, 360.5L}},
    {"equator, round angles", {512, 512, 0, 90, 90}},
    {"equator, scroll 360.5", {512, 512, 0, 0, 360.5L}},
    // longitudes on and beyond the turns, scrolls 0 / 90 / 360.5
    {"longitude 90", {512, 512, 45, 90, 0}},
    {"longitude -270", {512, 512, 45, -270, 90}},
    {"longitude 450", {512, 512, 30, 450, 360.5L}},
    {"longitude -720", {512, 512, -60, -720, 0}},
    {"longitude 1e5", {512, 512, 10, 1e5, 90}},
    // phi0 beyond the poles: case a and b give rows above the texture
    {"latitude 120", {256, 256, 120, 180, 90}},
    {"latitude -100.5", {250, 254, -100.5, 33, 12}},
    // textures narrower and wider than the output
    {"texture narrower", {200, 512, 45, 180, 90}},
    {"texture wider", {3000, 512, 45, 180, 90}},
    {"texture one pixel", {1, 256, 45, 180, 90}},
    // 1e-20 decides the column where d is exactly 0
    {"latitude 0 scroll 90", {512, 512, 0, 180, 90}},
    {"latitude 45 scroll 270", {512, 512, 45, 0, 270}},
};

TEST(FastColumnKernelTest, SmallGridsMatchMapPixel) {
    for (const Case& c : kSmallGrids) expect_grid(c.s, c.what);
}

TEST(FastColumnKernelTest, TinyWidthsMatchMapPixel) {
    const double latitudes[] = {90, 45, 0, -30, -90};
    for (std::int32_t c = 4; c <= 19; ++c)
        for (const double phi0 : latitudes)
            for (const std::int32_t b : {c, 2 * c + 1, 7}) {
                expect_grid({b, c, phi0, 180, 90}, "tiny width");
                expect_grid({b, c, phi0, -90, 0}, "tiny width");
            }
}

// A handful of full-size grids: 8 M pixels each, about 3 s of map_pixel.
TEST(FastColumnKernelTest, FullSizeGridsMatchMapPixel) {
    expect_grid({4096, 4096, 45, 180, 90}, "default settings, 4096");
    expect_grid({4096, 4096, 90, 180, 90}, "north pole, 4096");
}

// Settings drawn at random, round numbers favoured since they put sums on
// pixel boundaries. The seed changes per run; --gtest_random_seed repeats one.
TEST(FastColumnKernelTest, RandomSettingsMatchMapPixel) {
    const auto seed = static_cast<std::uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    std::mt19937 rng(seed);
    const auto pick = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    const auto angle = [&](double range) {
        switch (rng() % 3) {
            case 0: return pick(-range, range);
            case 1: return 15.0 * std::round(pick(-range, range) / 15);
            default: return std::round(pick(-range, range) * 2) / 2;
        }
    };
    for (int n = 0; n < 40; ++n) {
        const auto c = static_cast<std::int32_t>(4 + rng() % 400);
        const auto b = rng() % 2 ? c : static_cast<std::int32_t>(1 + rng() % 2000);
        const MappingSettings s{b, c, angle(100), angle(1000), static_cast<fpu::ext>(angle(400))};
        expect_grid(s, "random, --gtest_random_seed=" + std::to_string(seed));
    }
}

// Outside the proven region the kernel maps through map_pixel: same pixels,
// same first failing pixel, same error.
const Case kUnusable[] = {
    {"c = 2: 0 / 0", {16, 2, 45, 180, 90}},
    {"c = 3: 0 / 0", {16, 3, 45, 180, 90}},
    {"c = 1: no rows", {16, 1, 45, 180, 90}},
    {"b = 0: integer division by zero", {0, 16, 45, 180, 90}},
    {"b < 0", {-7, 16, 45, 180, 90}},
    {"latitude NaN", {16, 16, kNaN, 180, 90}},
    {"longitude infinite", {16, 16, 45, kInf, 90}},
    {"scroll beyond fsin's range", {16, 16, 45, 180, 1e30L}},
    {"latitude 1e300", {16, 16, 1e300, 180, 90}},
    {"longitude near the 64-bit limit", {4096, 16, 45, 8.1e17, 90}},
    {"column sum beyond 2^30", {4096, 16, 45, 1e9, 90}},
    {"wider than the row tables", {16, FastColumnKernel::kMaxWidth + 2, 45, 180, 90}},
};

TEST(FastColumnKernelTest, OutsideTheProvenRegionMapsExactly) {
    for (const Case& c : kUnusable) {
        SCOPED_TRACE(std::string(c.what) + " [" + describe(c.s) + "]");
        const FastColumnKernel kernel(c.s);
        EXPECT_FALSE(kernel.usable());
        // The widest case compares a few columns only.
        const std::int32_t columns = c.s.c > 64 ? 3 : c.s.c;
        const std::int32_t rows = kernel.rows();
        std::vector<SourcePixel> out(static_cast<std::size_t>(rows));
        for (std::int32_t x = 0; x < columns; ++x) {
            std::exception_ptr error;
            const std::int32_t mapped = kernel.map_column(x, out.data(), error);
            std::exception_ptr want_error;
            const std::vector<SourcePixel> want = exact_column(c.s, x, rows, want_error);
            for (std::int32_t i = 0; i < std::min(mapped, static_cast<std::int32_t>(want.size())); ++i)
                if (!(want[static_cast<std::size_t>(i)] == out[static_cast<std::size_t>(i)]))
                    ADD_FAILURE() << "pixel (" << x << ", " << i << ") differs";
            EXPECT_EQ(mapped, static_cast<std::int32_t>(want.size())) << "column " << x;
            EXPECT_EQ(describe(error), describe(want_error)) << "column " << x;
        }
    }
}

#if ORBENZA_TEST_SSE
// A caller that changed the SSE rounding mode gets exact pixels all the same.
TEST(FastColumnKernelTest, NonDefaultSseModeStillExact) {
    const unsigned saved = _mm_getcsr();
    const MappingSettings s{300, 300, 45, 180, 90};
    const Reference ref = reference(s, s.c / 2);
    SCOPED_TRACE("round toward zero");
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    expect_same(s, ref, FastPath::Scalar);
    expect_same(s, ref, FastPath::Avx2);
    _mm_setcsr(saved);
}
#endif

}  // namespace
}  // namespace orbenza::projection
