#include "fpu.h"

#include "errors.h"

#if defined(__x86_64__) || defined(__i386__)
#define ORBENZA_X87 1
#else
#include <cfenv>
#include <cmath>
#endif

namespace orbenza::fpu {

#if ORBENZA_X87

// Every asm statement is volatile and names the status word ("fpsr") it
// changes: the flags an instruction sets are part of its result, so none may
// be dropped, merged with another, or moved across the statements that read
// and clear them. Those that read, clear or set the status and control words
// also clobber memory, so no other access is moved across them.

namespace {
// Status word flags.
constexpr unsigned kInvalid = 0x01;
constexpr unsigned kZeroDivide = 0x04;
constexpr unsigned kOverflow = 0x08;

// Control word: all exceptions masked, 64-bit significand, round to nearest even.
constexpr unsigned short kControl = 0x037F;

// Division by zero and overflow come before invalid: an infinity they made
// can make a later operation invalid, never the other way round. The flags
// are cleared once reported, as the unit's exception handler would.
void raise_for(unsigned status) {
    if (!(status & (kZeroDivide | kOverflow | kInvalid))) return;
    asm volatile("fnclex" : : : "fpsr", "memory");
    if (status & kZeroDivide) throw FloatZeroDivide();
    if (status & kOverflow) throw FloatOverflow();
    if (status & kInvalid) throw InvalidOperation();
}
}  // namespace

Scope::Scope() {
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw) : : "memory");
    saved_ = cw;
    asm volatile("fldcw %0\n\tfnclex" : : "m"(kControl) : "fpsr", "memory");
}

Scope::~Scope() {
    unsigned short cw = static_cast<unsigned short>(saved_);
    asm volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "fpsr", "memory");
}

void clear() {
    asm volatile("fnclex" : : : "fpsr", "memory");
}

void check() {
    unsigned short sw;
    asm volatile("fnstsw %0" : "=a"(sw) : : "memory");
    raise_for(sw);
}

double store(ext value) {
    double d;
    unsigned short sw;
    // One block, so the status is read after the rounding and after every
    // operation that produced `value`.
    asm volatile("fstpl %0\n\tfnstsw %1" : "=m"(d), "=a"(sw) : "t"(value) : "st", "fpsr");
    raise_for(sw);
    return d;
}

ext sin(ext x) {
    ext r;
    asm volatile("fsin" : "=t"(r) : "0"(x) : "fpsr");
    return r;
}

ext cos(ext x) {
    ext r;
    asm volatile("fcos" : "=t"(r) : "0"(x) : "fpsr");
    return r;
}

ext tan(ext x) {
    ext one, r;
    // fptan leaves tan(x) below a pushed 1.0.
    asm volatile("fptan" : "=t"(one), "=u"(r) : "0"(x) : "fpsr");
    (void)one;
    return r;
}

ext sqrt(ext x) {
    ext r;
    asm volatile("fsqrt" : "=t"(r) : "0"(x) : "fpsr");
    return r;
}

ext atan2(ext y, ext x) {
    ext r;
    asm volatile("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)", "fpsr");
    return r;
}

std::int64_t trunc64(ext x) {
    std::int64_t n;
    unsigned short sw;
    asm volatile("fisttpll %0\n\tfnstsw %1" : "=m"(n), "=a"(sw) : "t"(x) : "st", "fpsr");
    raise_for(sw);
    return n;
}

std::int64_t round64(ext x) {
    std::int64_t n;
    unsigned short sw;
    asm volatile("fistpll %0\n\tfnstsw %1" : "=m"(n), "=a"(sw) : "t"(x) : "st", "fpsr");
    raise_for(sw);
    return n;
}

#else  // portable fallback: long double libm and the C floating-point environment

namespace {
void raise_for(int flags) {
    if (flags & (FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID)) std::feclearexcept(FE_ALL_EXCEPT);
    if (flags & FE_DIVBYZERO) throw FloatZeroDivide();
    if (flags & FE_OVERFLOW) throw FloatOverflow();
    if (flags & FE_INVALID) throw InvalidOperation();
}
}  // namespace

Scope::Scope() : saved_(static_cast<unsigned>(std::fegetround())) {
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
}
Scope::~Scope() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(static_cast<int>(saved_));
}
void clear() {
    std::feclearexcept(FE_ALL_EXCEPT);
}
void check() {
    raise_for(std::fetestexcept(FE_ALL_EXCEPT));
}
double store(ext value) {
    volatile double d = static_cast<double>(value);
    check();
    return d;
}
ext sin(ext x) {
    return std::sin(x);
}
ext cos(ext x) {
    return std::cos(x);
}
ext tan(ext x) {
    return std::tan(x);
}
ext sqrt(ext x) {
    return std::sqrt(x);
}
ext atan2(ext y, ext x) {
    return std::atan2(y, x);
}
std::int64_t trunc64(ext x) {
    if (!(x > -9223372036854775809.0L && x < 9223372036854775808.0L)) throw InvalidOperation();
    return static_cast<std::int64_t>(x);
}
std::int64_t round64(ext x) {
    if (!(x >= -9223372036854775808.5L && x < 9223372036854775807.5L)) throw InvalidOperation();
    return std::llrint(x);
}

#endif

ext asin(ext x) {
    return atan2(x, sqrt(1 - x * x));
}

}  // namespace orbenza::fpu
