#include "fpu.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "errors.h"

namespace orbenza::fpu {
namespace {

// Every test runs in a fresh extended-precision environment and leaves the
// caller's untouched.
class Fpu : public ::testing::Test {
protected:
    Scope scope_;
};

std::uint64_t significand(ext value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);  // the low 8 bytes of the 80-bit format
    return bits;
}

TEST_F(Fpu, PiIsRoundedToA64BitSignificand) {
    EXPECT_EQ(significand(kPi), 0xC90FDAA22168C235u);
    EXPECT_EQ(significand(kTwoPi), 0xC90FDAA22168C235u);
    EXPECT_EQ(kTwoPi, kPi * 2);
}

TEST_F(Fpu, StoreRoundsToDoubleAndReportsOverflow) {
    EXPECT_EQ(store(1.0L / 3), 1.0 / 3);
    EXPECT_THROW(store(1e400L), FloatOverflow);
    EXPECT_THROW(store(-1e400L), FloatOverflow);
    // Underflow and denormal results pass silently.
    EXPECT_EQ(store(1e-4000L), 0.0);
    EXPECT_EQ(store(4e-320L), static_cast<double>(4e-320L));
}

TEST_F(Fpu, InvalidAndZeroDivideAreReportedAtTheNextStore) {
    volatile ext zero = 0;
    EXPECT_THROW(store(zero / zero), InvalidOperation);
    EXPECT_THROW(store(1 / zero), FloatZeroDivide);
    EXPECT_THROW(store(sqrt(-1 + zero)), InvalidOperation);
    // A reported error does not linger into the next operation.
    EXPECT_NO_THROW(store(2 + zero));
}

TEST_F(Fpu, SineLeavesOperandsBeyondItsRangeUnchanged) {
    // The unit's own behaviour, which a software sine would not copy.
    const ext huge = 0x1p64L;
    EXPECT_EQ(sin(huge), huge);
    EXPECT_EQ(cos(huge), huge);
    EXPECT_NO_THROW(check());
}

TEST_F(Fpu, Trigonometry) {
    EXPECT_EQ(sin(0.0L), 0.0L);
    EXPECT_EQ(cos(0.0L), 1.0L);
    EXPECT_EQ(tan(0.0L), 0.0L);
    EXPECT_NEAR(static_cast<double>(tan(kPi / 4)), 1.0, 1e-18);
    EXPECT_EQ(atan2(1.0L, 0.0L), kPi / 2);
    EXPECT_EQ(atan2(0.0L, -1.0L), kPi);
    EXPECT_EQ(asin(1.0L), kPi / 2);
    EXPECT_EQ(asin(-1.0L), -kPi / 2);
    EXPECT_EQ(sqrt(2.25L), 1.5L);
}

TEST_F(Fpu, IntegerConversions) {
    struct Case {
        ext value;
        std::int64_t truncated;
        std::int64_t rounded;
    };
    const Case kCases[] = {
        {2.5L, 2, 2},
        {3.5L, 3, 4},
        {-2.5L, -2, -2},
        {-0.75L, 0, -1},
        {12.5L, 12, 12},
        {37.5L, 37, 38},
        {0x1p62L, std::int64_t{1} << 62, std::int64_t{1} << 62},
        {-0x1p63L, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "value " << static_cast<double>(c.value));
        EXPECT_EQ(trunc64(c.value), c.truncated);
        EXPECT_EQ(round64(c.value), c.rounded);
    }
}

TEST_F(Fpu, IntegerConversionsOutsideTheRangeAreInvalid) {
    const ext kOutside[] = {0x1p63L, -0x1p63L - 1, 1e300L, std::numeric_limits<ext>::quiet_NaN()};
    for (ext value : kOutside) {
        SCOPED_TRACE(::testing::Message() << "value " << static_cast<double>(value));
        EXPECT_THROW(trunc64(value), InvalidOperation);
        EXPECT_THROW(round64(value), InvalidOperation);
    }
    // Truncation toward zero keeps values just inside the range.
    EXPECT_EQ(trunc64(-0x1p63L - 0.5L), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace orbenza::fpu
