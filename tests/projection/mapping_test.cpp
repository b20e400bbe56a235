// Known values and errors of the rotated-sphere mapping, each checked through
// map_pixel and through a ColumnMapper column.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "projection_testing.h"
#include "texts.h"

namespace orbenza::projection {
namespace {

using test::column_pixel;
using test::describe;
using test::exact_pixel;

struct ValueCase {
    MappingSettings s;
    std::int32_t x, i;
    SourcePixel expected;
};

const ValueCase kValueCases[] = {
    // b = c = 1000, none near a pixel boundary
    {{1000, 1000, 30, 100, 0}, 7, 0, {222, 166}},    // north pole row
    {{1000, 1000, 30, 100, 0}, 999, 0, {222, 166}},  // ... the same for the whole row
    {{1000, 1000, 45, 180, 90}, 600, 300, {785, 355}},
    {{1000, 1000, -20, -90, 0}, 10, 10, {749, 295}},
    {{1000, 1000, 0, 0, 0}, 100, 200, {330, 110}},
    {{1000, 1000, 0, -300, 0}, 100, 200, {162, 110}},  // k = -163 wraps to u = 837
    // phi0 = 0 keeps both pole rows on their own rotations: phi' = 0 with q = pi, then q = 0;
    // q = pi as a double lies just below pi, so b q / 2 pi truncates to 49 and X = 50
    {{100, 18, 0, 0, 0}, 5, 0, {50, 25}},
    {{100, 18, 0, 0, 0}, 5, 8, {99, 25}},
    {{100, 19, 0, 0, 0}, 11, 8, {99, 25}},
};

TEST(MapPixel, KnownValues) {
    for (const ValueCase& t : kValueCases) {
        SCOPED_TRACE(describe(t.s) + " x=" + std::to_string(t.x) + " i=" + std::to_string(t.i));
        std::exception_ptr error;
        EXPECT_EQ(exact_pixel(t.s, t.x, t.i, error), t.expected);
        EXPECT_EQ(describe(error), "");
        std::exception_ptr column_error;
        EXPECT_EQ(column_pixel(t.s, t.x, t.i, column_error), t.expected);
        EXPECT_EQ(describe(column_error), "");
    }
}

// At extended precision the whole of row 0 lands on (0, 2); in plain doubles it would be (15, 2).
TEST(MapPixel, SixteenWideNorthRowFollowsExtendedPrecision) {
    const MappingSettings s{16, 16, 45, 180, 90};
    const ColumnMapper mapper(s);
    for (std::int32_t x = 0; x < 16; ++x) {
        SCOPED_TRACE("x=" + std::to_string(x));
        std::exception_ptr error;
        EXPECT_EQ(exact_pixel(s, x, 0, error), (SourcePixel{0, 2}));
        SourcePixel column[8] = {};
        std::exception_ptr column_error;
        EXPECT_EQ(mapper.map_column(x, column, column_error), 8);
        EXPECT_EQ(column[0], (SourcePixel{0, 2}));
    }
}

// The pole rows take their own rotations only at exactly +-90 degrees with
// phi0 on the pole's side. A latitude beyond 90 shows which rotation ran: the
// pole rotations keep it (a row above the texture, Y = -2 for b = 100; X = 50
// from q = pi as a double on the north row, X = 99 from q = 0 on the south), the
// general one folds it back onto the sphere (Y >= 0).
struct PoleCase {
    std::int32_t c;
    double phi0;
    bool north_row_is_pole;
    bool last_row_is_pole;
};

const PoleCase kPoleCases[] = {
    // widths 4n and 4n + 1 end at -90 + 90/n: the south pole rotation never runs
    {16, 100, true, false},
    {16, -100, false, false},
    {17, 100, true, false},
    {17, -100, false, false},
    // widths 4n + 2 and 4n + 3 end at exactly -90
    {18, 100, true, false},
    {18, -100, false, true},
    {19, 100, true, false},
    {19, -100, false, true},
};

TEST(MapPixel, PoleRowsByWidthAndLatitudeSign) {
    constexpr std::int32_t kB = 100;
    for (const PoleCase& t : kPoleCases) {
        const MappingSettings s{kB, t.c, t.phi0, 0, 0};
        SCOPED_TRACE(describe(s));
        const ColumnMapper mapper(s);
        const std::int32_t last = t.c / 2 - 1;
        std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
        for (std::int32_t x = 0; x < t.c; ++x) {
            SCOPED_TRACE("x=" + std::to_string(x));
            std::exception_ptr error;
            const SourcePixel north = exact_pixel(s, x, 0, error);
            const SourcePixel south = exact_pixel(s, x, last, error);
            EXPECT_EQ(describe(error), "");
            if (t.north_row_is_pole)
                EXPECT_EQ(north, (SourcePixel{50, -2}));
            else
                EXPECT_GE(north.y, 0);
            if (t.last_row_is_pole)
                EXPECT_EQ(south, (SourcePixel{99, -2}));
            else
                EXPECT_GE(south.y, 0);

            std::exception_ptr column_error;
            EXPECT_EQ(mapper.map_column(x, column.data(), column_error), mapper.rows());
            EXPECT_EQ(column.front(), north);
            EXPECT_EQ(column.back(), south);
        }
    }
}

// Columns wrap in both directions and never leave 0 .. b - 1.
TEST(MapPixel, SourceColumnStaysInsideTexture) {
    for (const double lambda0 : {-1e6, -720.0, -0.5, 0.0, 0.4, 359.9, 1e6}) {
        const MappingSettings s{37, 40, 33, lambda0, 12};
        SCOPED_TRACE(describe(s));
        const ColumnMapper mapper(s);
        SourcePixel column[20] = {};
        for (std::int32_t x = 0; x < 40; ++x) {
            SCOPED_TRACE("x=" + std::to_string(x));
            std::exception_ptr error;
            EXPECT_EQ(mapper.map_column(x, column, error), 20);
            for (const SourcePixel& p : column) {
                EXPECT_GE(p.x, 0);
                EXPECT_LT(p.x, 37);
            }
        }
    }
}

const fpu::ext kSigmaBeyondDouble = 1e400L;
constexpr double kHuge = 1e300;

struct ErrorCase {
    const char* what;
    MappingSettings s;
    std::int32_t x, i;
    std::string expected;
};

const std::string kInvalid(texts::kInvalidOperation);
const std::string kOverflow(texts::kFloatOverflow);
const std::string kIntZeroDivide(texts::kIntZeroDivide);

const ErrorCase kErrorCases[] = {
    {"c = 2: row latitude 0 / 0", {2, 2, 45, 180, 90}, 0, 0, kInvalid},
    {"c = 3: row latitude 0 / 0", {3, 3, 45, 180, 90}, 2, 0, kInvalid},
    {"b = 0: column remainder", {0, 16, 45, 180, 90}, 3, 5, kIntZeroDivide},
    {"lambda0 = 1e300: column beyond 64 bits", {1000, 1000, 45, kHuge, 90}, 10, 10, kInvalid},
    {"sigma = 1e400: l beyond double", {1000, 1000, 45, 180, kSigmaBeyondDouble}, 10, 10, kOverflow},
    {"phi0 = 1e300 on the north row: row beyond 64 bits", {1000, 1000, kHuge, 0, 0}, 3, 0, kInvalid},
    {"phi0 = -1e300 on the north row: d beyond double", {1000, 1000, -kHuge, 0, 0}, 3, 0, kOverflow},
    // order inside one pixel
    {"row latitude before remainder", {0, 2, 45, 180, 90}, 0, 0, kInvalid},
    {"row latitude before l", {1000, 3, 45, 180, kSigmaBeyondDouble}, 0, 0, kInvalid},
    {"l before remainder", {0, 16, 45, 180, kSigmaBeyondDouble}, 0, 3, kOverflow},
    {"d before column truncation", {1000, 1000, -kHuge, kHuge, 0}, 0, 0, kOverflow},
    {"b = 0 empties the column sum", {0, 16, 45, kHuge, 90}, 0, 3, kIntZeroDivide},
    {"d before remainder", {0, 16, -kHuge, 0, 0}, 0, 0, kOverflow},
};

TEST(MapPixel, Errors) {
    for (const ErrorCase& t : kErrorCases) {
        SCOPED_TRACE(t.what);
        std::exception_ptr error;
        exact_pixel(t.s, t.x, t.i, error);
        const std::string message = describe(error);
        EXPECT_NE(message.find(": " + t.expected), std::string::npos) << message;

        std::exception_ptr column_error;
        column_pixel(t.s, t.x, t.i, column_error);
        EXPECT_EQ(describe(column_error), message);
    }
}

TEST(ColumnMapper, RowsAreHalfTheWidth) {
    const std::pair<std::int32_t, std::int32_t> kRows[] = {
        {-7, 0}, {0, 0}, {1, 0},       {2, 1},
        {3, 1},  {4, 2}, {4097, 2048}, {std::numeric_limits<std::int32_t>::max(), 1073741823},
    };
    for (const auto& [c, rows] : kRows) {
        // Very wide outputs must not cost the constructor its memory.
        EXPECT_EQ(ColumnMapper(MappingSettings{16, c, 45, 180, 90}).rows(), rows) << "c=" << c;
    }
}

}  // namespace
}  // namespace orbenza::projection
