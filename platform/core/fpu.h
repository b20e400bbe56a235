// Extended-precision arithmetic with the error rules of the x87 unit.
//
// `ext` is the 80-bit extended type (64-bit significand). On x86-64 the
// transcendental functions below execute the x87 instructions themselves
// (fsin, fcos, fptan, fpatan, fsqrt), so their last bit is the hardware's and
// not a software library's. Invalid operations, floating-point division by
// zero and overflow are collected in the unit's sticky status flags; `store`,
// `trunc64`, `round64` and `check` turn them into exceptions. Underflow,
// denormal operands and inexact results pass silently.
//
// Usage: open a `Scope` (extended precision, round to nearest even, flags
// cleared), compute, and pass every value that is kept as a 64-bit double
// through `store`, which rounds it and reports anything that went wrong on the
// way to it.
#pragma once

#include <cstdint>

namespace orbenza::fpu {

using ext = long double;
static_assert(sizeof(ext) >= 10, "extended precision needs the 80-bit long double");

// π and 2π rounded to a 64-bit significand (what the unit's fldpi gives).
inline constexpr ext kPi = 3.14159265358979323846264338327950288L;
inline constexpr ext kTwoPi = 2 * kPi;

// Sets extended precision and round-to-nearest with exceptions masked, clears
// the sticky flags; restores the previous control state on exit.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    unsigned saved_;
};

// Clears the sticky exception flags.
void clear();
// Throws the error for any invalid operation, division by zero or overflow
// flagged since the last `clear`.
void check();

// Rounds to a 64-bit double and checks, as storing into a double variable does.
double store(ext value);

ext sin(ext x);
ext cos(ext x);
ext tan(ext x);
ext sqrt(ext x);
// The angle of (x, y): arctangent of y / x with the quadrant of the signs.
ext atan2(ext y, ext x);
// Arcsine as the unit computes it: atan2(x, sqrt(1 - x*x)).
ext asin(ext x);

// Truncation toward zero and rounding to nearest even, to a 64-bit integer.
// A value outside the 64-bit range (or NaN) is an invalid operation.
std::int64_t trunc64(ext x);
std::int64_t round64(ext x);

}  // namespace orbenza::fpu
