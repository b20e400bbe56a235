// ColumnMapper against map_pixel over whole grids: every source pixel bit for
// bit, and the first failing pixel of each column with map_pixel's own error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "projection_testing.h"
#include "texts.h"

namespace orbenza::projection {
namespace {

using test::describe;
using test::exact_pixel;

struct GridCase {
    const char* what;
    MappingSettings s;
    std::int32_t column_step = 1;  // compare every column_step-th column
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// With b = 4096 the longitude shift alone brings k within a few thousand of
// 2^63: rows whose q pushes the sum past it fail, others map.
constexpr double kLambda0NearInt64Limit = 8.1064793292668902e17;

const GridCase kGridCases[] = {
    // ordinary settings, every width class 4n .. 4n + 3
    {"default angles, 16", {16, 16, 45, 180, 90}},
    {"default angles, 17", {17, 17, 45, 180, 90}},
    {"default angles, 18", {18, 18, 45, 180, 90}},
    {"default angles, 19", {19, 19, 45, 180, 90}},
    {"default angles, 1000", {1000, 1000, 45, 180, 90}, 7},
    {"southern latitude", {1000, 1000, -20, -90, 0}, 7},
    {"equator", {360, 360, 0, 0, 0}},
    {"equator, negative shift", {360, 362, 0, -300, 0}},
    {"north pole", {64, 66, 90, 10, 33.3L}},
    {"south pole", {64, 67, -90, 10, -33.3L}},
    {"beyond the poles", {64, 66, 100, 0, 0}},
    {"beyond the south pole", {64, 67, -100, 0, 0}},
    {"narrow texture, wide output", {7, 250, 12.5, 1e6, 720}},
    {"wide texture, narrow output", {8000, 20, 60, 45, -45}},
    {"negative texture width", {-40, 20, 30, 10, 0}},
    {"texture width -1", {-1, 20, 30, 10, 0}},
    {"tiny angles", {100, 100, 1e-310, -1e-310, 1e-4000L}},
    {"scroll at extended precision", {256, 256, 45, 180, 90.00000000000000001L}},
    // whole columns or single rows fail
    {"c = 2", {16, 2, 45, 180, 90}},
    {"c = 3", {16, 3, 45, 180, 90}},
    {"b = 0", {0, 16, 45, 180, 90}},
    {"sigma beyond double", {16, 16, 45, 180, 1e400L}},
    {"sigma beyond extended after scaling", {16, 16, 45, 180, 1e4932L}},
    {"phi0 = -1e300 fails the north row", {16, 18, -1e300, 0, 0}},
    {"phi0 = -1e200 fails only the last row", {16, 18, -1e200, 0, 0}},
    {"phi0 = -1e200 fails only the last row, 4n + 3", {16, 19, -1e200, 0, 0}},
    {"phi0 = -1e200 maps everything, 4n", {16, 16, -1e200, 0, 0}},
    {"phi0 = 1e200 fails the north row", {16, 16, 1e200, 0, 0}},
    {"lambda0 near the 64-bit limit", {4096, 64, 45, kLambda0NearInt64Limit, 90}},
    {"lambda0 beyond the 64-bit limit", {4096, 64, 45, 1e300, 90}},
    {"lambda0 near the 64-bit limit, taller", {4096, 1030, 45, kLambda0NearInt64Limit, 90}, 37},
    {"lambda0 near the 64-bit limit, south pole row", {4096, 1030, -30, kLambda0NearInt64Limit, 90}, 37},
    {"phi0 = -1e200 fails only the last row, taller", {16, 1030, -1e200, 0, 0}, 37},
    // beyond fsin's and fcos's range sp, cp and cos l stay as they are: d
    // passes the double range in every row but the north pole's
    {"tilt and scroll beyond fsin, d beyond double", {16, 40, -5.9015374532829136e290, 0, 1e21L}},
    // settings no field conversion gives
    {"phi0 infinite", {16, 18, kInf, 0, 0}},
    {"phi0 -infinite", {16, 18, -kInf, 0, 0}},
    {"phi0 NaN", {16, 18, kNaN, 0, 0}},
    {"lambda0 infinite", {16, 16, 45, kInf, 0}},
    {"lambda0 infinite, b = 0", {0, 16, 45, kInf, 0}},
    {"lambda0 NaN", {16, 16, 45, kNaN, 0}},
    {"sigma NaN", {16, 16, 45, 0, static_cast<fpu::ext>(kNaN)}},
    // rows beyond those the mapper keeps up front
    {"very tall output", {4096, 2 * 65536 + 6, 45, 180, 90}, 32771},
};

class ColumnMapperSpeeds : public ::testing::TestWithParam<ColumnMapper::Speed> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, ColumnMapperSpeeds,
                         ::testing::Values(ColumnMapper::Speed::Fast, ColumnMapper::Speed::ExactOnly),
                         [](const auto& speed) {
                             return speed.param == ColumnMapper::Speed::Fast ? "Fast" : "ExactOnly";
                         });

TEST_P(ColumnMapperSpeeds, MatchesMapPixelOverWholeGrids) {
    for (const GridCase& t : kGridCases) {
        SCOPED_TRACE(std::string(t.what) + " [" + describe(t.s) + "]");
        const ColumnMapper mapper(t.s, GetParam());
        const std::int32_t rows = mapper.rows();
        std::vector<SourcePixel> column(static_cast<std::size_t>(rows));
        std::int64_t mismatches = 0;
        for (std::int32_t x = 0; x < t.s.c && mismatches < 5; x += t.column_step) {
            std::exception_ptr error;
            const std::int32_t mapped = mapper.map_column(x, column.data(), error);
            if (mapped < 0 || mapped > rows) {
                ++mismatches;
                ADD_FAILURE() << "column " << x << ": " << mapped << " rows mapped of " << rows;
                continue;
            }
            for (std::int32_t i = 0; i < mapped; ++i) {
                std::exception_ptr exact_error;
                const SourcePixel exact = exact_pixel(t.s, x, i, exact_error);
                if (exact_error || exact != column[static_cast<std::size_t>(i)]) {
                    ++mismatches;
                    ADD_FAILURE() << "pixel (" << x << ", " << i << ") gives (" << column[static_cast<std::size_t>(i)].x
                                  << ", " << column[static_cast<std::size_t>(i)].y << "), map_pixel (" << exact.x
                                  << ", " << exact.y << ") " << describe(exact_error);
                    break;
                }
            }
            if (mapped < rows) {
                std::exception_ptr exact_error;
                exact_pixel(t.s, x, mapped, exact_error);
                EXPECT_EQ(describe(error), describe(exact_error)) << "pixel (" << x << ", " << mapped << ")";
                EXPECT_TRUE(error) << "pixel (" << x << ", " << mapped << ")";
            }
        }
    }
}

// A column of which only the first rows are wanted (the rest lies outside the
// output picture) gives those rows and fails where the whole column fails,
// with the same error: its other rows are checked, not mapped.
TEST_P(ColumnMapperSpeeds, ColumnsCutShortFailWhereWholeColumnsDo) {
    for (const GridCase& t : kGridCases) {
        SCOPED_TRACE(std::string(t.what) + " [" + describe(t.s) + "]");
        const ColumnMapper mapper(t.s, GetParam());
        const std::int32_t rows = mapper.rows();
        std::vector<SourcePixel> whole(static_cast<std::size_t>(rows));
        std::vector<SourcePixel> cut(static_cast<std::size_t>(rows));
        std::int64_t mismatches = 0;
        for (std::int32_t x = 0; x < t.s.c && mismatches < 5; x += t.column_step) {
            std::exception_ptr whole_error;
            const std::int32_t whole_mapped = mapper.map_column(x, whole.data(), whole_error);
            for (const std::int32_t wanted : {0, 1, 2, rows / 3, rows - 2}) {
                if (wanted < 0 || wanted > rows) continue;
                std::exception_ptr error;
                const std::int32_t mapped = mapper.map_column(x, cut.data(), error, wanted);
                const auto kept = static_cast<std::size_t>(std::min(wanted, whole_mapped));
                if (mapped != whole_mapped || describe(error) != describe(whole_error) ||
                    !std::equal(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(kept), whole.begin())) {
                    ++mismatches;
                    ADD_FAILURE() << "column " << x << " cut to " << wanted << " rows: " << mapped << " "
                                  << describe(error) << ", whole column: " << whole_mapped << " "
                                  << describe(whole_error);
                }
            }
        }
    }
}

// The settings that fail part of a column really do so, so the grid test above
// covers a failure in mid-column.
TEST_P(ColumnMapperSpeeds, FailsInMidColumn) {
    struct Case {
        MappingSettings s;
        std::int32_t x;
        std::int32_t first_failure;
    };
    const Case kCases[] = {
        {{16, 18, -1e200, 0, 0}, 5, 8},  // the south pole row takes phi' = 1e200 degrees
        {{16, 19, -1e200, 0, 0}, 5, 8},
        {{4096, 64, 45, kLambda0NearInt64Limit, 90}, 31, 12},  // q grows down this column
        {{4096, 64, 45, kLambda0NearInt64Limit, 90}, 16, 8},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(describe(t.s) + " x=" + std::to_string(t.x));
        const ColumnMapper mapper(t.s, GetParam());
        std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
        std::exception_ptr error;
        EXPECT_EQ(mapper.map_column(t.x, column.data(), error), t.first_failure);
        EXPECT_NE(describe(error).find(texts::kInvalidOperation), std::string::npos) << describe(error);
    }
}

// The run's usual settings take the fast kernel; settings it cannot prove
// safe stay on the x87 steps.
TEST(ColumnMapper, UsesTheFastKernelWhereItIsUsable) {
    EXPECT_TRUE(ColumnMapper(MappingSettings{4096, 4096, 45, 180, 90}).fast());
    EXPECT_FALSE(ColumnMapper(MappingSettings{4096, 4096, 45, 180, 90}, ColumnMapper::Speed::ExactOnly).fast());
    EXPECT_FALSE(ColumnMapper(MappingSettings{16, 2, 45, 180, 90}).fast());
    EXPECT_FALSE(ColumnMapper(MappingSettings{0, 16, 45, 180, 90}).fast());
}

// Columns mapped from several threads at once come out as from one.
TEST_P(ColumnMapperSpeeds, ColumnsFromSeveralThreads) {
    const MappingSettings s{512, 512, 45, 180, 90};
    const ColumnMapper mapper(s, GetParam());
    constexpr int kThreads = 4;
    std::vector<std::vector<SourcePixel>> grid(512, std::vector<SourcePixel>(256));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (std::int32_t x = t * 512 / kThreads; x < (t + 1) * 512 / kThreads; ++x) {
                std::exception_ptr error;
                mapper.map_column(x, grid[static_cast<std::size_t>(x)].data(), error);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (std::int32_t x = 0; x < 512; x += 3)
        for (std::int32_t i = 0; i < 256; ++i) {
            std::exception_ptr error;
            ASSERT_EQ(grid[static_cast<std::size_t>(x)][static_cast<std::size_t>(i)], exact_pixel(s, x, i, error))
                << "pixel (" << x << ", " << i << ")";
        }
}

}  // namespace
}  // namespace orbenza::projection
