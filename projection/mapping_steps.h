// The exact steps of the rotated-sphere mapping, one function each.
//
// map_pixel is these steps in order; the column mapper and the fast kernel's
// exact parts call the same functions for the terms they hoist out of their
// loops, so all three round at the same points and agree bit for bit. Each
// step takes and returns the values the mapping holds: a named quantity comes
// back stored as a double (rounded, and raising the platform's error for what
// went wrong on the way to it), a partial product comes back extended.
//
// Every step runs on the x87 unit and must be called inside an fpu::Scope.
// Only normally compiled units include this header: the AVX2 estimate never does.
#pragma once

#include <cstdint>

#include "errors.h"
#include "fpu.h"

namespace orbenza::projection::steps {

// Output longitude theta of column x; 2x wraps as a 32-bit product. c = 0 divides by zero.
inline double theta(std::int32_t x, std::int32_t c) {
    const auto two_x = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(x));
    return fpu::store(static_cast<fpu::ext>(two_x) * fpu::kPi / c);
}

// Output latitude m of row i in degrees: 90 on row 0, 0 on row c div 4. 0 / 0 when c is 2 or 3.
inline double latitude(std::int32_t i, std::int32_t c) {
    const std::int32_t f = c / 4;
    return fpu::store(static_cast<fpu::ext>((static_cast<std::int64_t>(f) - i) * 90) / static_cast<fpu::ext>(f));
}

// The cosine and sine of l = sigma + 2pi - theta, the longitude relative to the scroll.
struct Longitude {
    double cos_l = 0;
    double sin_l = 0;
};

// l overflows when sigma is beyond the double range.
inline Longitude longitude(fpu::ext sigma_deg, double theta) {
    const double l = fpu::store(sigma_deg * fpu::kPi / 180 + fpu::kTwoPi - theta);
    Longitude out;
    out.cos_l = fpu::store(fpu::cos(l));
    out.sin_l = fpu::store(fpu::sin(l));
    return out;
}

// Which rotation a row of latitude m takes: the pole rows have their own, but
// only at exactly +-90 degrees with phi0 on the pole's side.
enum class Rotation : std::uint8_t { NorthPole, SouthPole, General };

inline Rotation rotation(double m, double phi0_deg) {
    if (m == 90 && !(phi0_deg < 0)) return Rotation::NorthPole;
    if (m == -90 && !(phi0_deg > 0)) return Rotation::SouthPole;
    return Rotation::General;
}

// The texture latitude phi' and longitude angle q a pixel maps to.
struct SphereAngles {
    double phi = 0;
    double q = 0;
};

inline SphereAngles north_pole(double phi0_deg) {
    SphereAngles out;
    out.phi = fpu::store(fpu::kPi * phi0_deg / 180);
    out.q = fpu::store(fpu::kPi);
    return out;
}

inline SphereAngles south_pole(double phi0_deg) {
    SphereAngles out;
    out.phi = fpu::store((-phi0_deg) * fpu::kPi / 180);
    out.q = 0;
    return out;
}

// sp and cp: the sine and cosine of phi0, stored.
struct Tilt {
    double sp = 0;
    double cp = 0;
};

inline Tilt tilt(double phi0_deg) {
    Tilt out;
    out.sp = fpu::store(fpu::sin(fpu::kPi * phi0_deg / 180));
    out.cp = fpu::store(fpu::cos(fpu::kPi * phi0_deg / 180));
    return out;
}

// The three products of a general row with the run's tilt, never stored: finite
// doubles times a finite tangent (|m| <= 90) cannot leave the extended range.
struct RowProducts {
    fpu::ext tan_mr_cp = 0;  // tan(mr) * cp
    fpu::ext cos_mr_cp = 0;  // cos(mr) * cp
    fpu::ext sin_mr_sp = 0;  // sin(mr) * sp
};

inline RowProducts row_products(double m, const Tilt& tilt) {
    const double mr = fpu::store(fpu::kPi * m / 180);
    RowProducts out;
    out.tan_mr_cp = fpu::tan(mr) * tilt.cp;
    out.cos_mr_cp = fpu::cos(mr) * tilt.cp;
    out.sin_mr_sp = fpu::sin(mr) * tilt.sp;
    return out;
}

// sp * cos l, the column's part of d, kept extended.
inline fpu::ext sp_cos_l(const Tilt& tilt, double cos_l) {
    return tilt.sp * static_cast<fpu::ext>(cos_l);
}

// d = sp cos l - tan(mr) cp, the cosine-side argument of q.
inline double d(fpu::ext sp_cos_l, const RowProducts& row) {
    return fpu::store(sp_cos_l - row.tan_mr_cp);
}

// w = cos(mr) cp cos l + sin(mr) sp, the sine of phi' before clamping.
inline double w(const RowProducts& row, double cos_l) {
    return fpu::store(row.cos_mr_cp * cos_l + row.sin_mr_sp);
}

// phi' = asin(w), w clamped into [-1, 1] first.
inline double phi_from_w(double w) {
    if (w > 1) w = 1;
    if (w < -1) w = -1;
    return fpu::store(fpu::asin(w));
}

// q = atan2(sin l, d); 1e-20 decides the angle where d is exactly 0.
inline double q_from_d(double sin_l, double d) {
    return fpu::store(fpu::atan2(sin_l, d + 1e-20L));
}

// q into [0, 2pi], compared at extended precision.
inline double wrap_q(double q) {
    for (int n = 0; n < 3; ++n)
        if (q < 0) q = fpu::store(q + fpu::kTwoPi);
    for (int n = 0; n < 3; ++n)
        if (q > fpu::kTwoPi) q = fpu::store(q - fpu::kTwoPi);
    return q;
}

// b * lambda0 / 360: the longitude shift in columns, never stored (whatever
// goes wrong here shows in the truncation of the column sum).
inline fpu::ext column_shift(std::int32_t b, double lambda0_deg) {
    return static_cast<fpu::ext>(b) * lambda0_deg / 360;
}

// Source column X of a wrapped q, read right to left and wrapped around the
// width: the sum is truncated first, then b = 0 divides by zero.
inline std::int32_t source_x(std::int32_t b, double q, fpu::ext shift) {
    const std::int64_t k = fpu::trunc64(static_cast<fpu::ext>(b) * q / fpu::kTwoPi + shift);
    if (b == 0) throw IntZeroDivide();
    std::int64_t u = (b == -1) ? 0 : k % b;
    if (u < 0) u += b;
    return static_cast<std::int32_t>(b - 1 - u);
}

// Source row Y of phi'; only the low 32 bits are kept.
inline std::int32_t source_y(std::int32_t b, double phi) {
    const std::int64_t row = fpu::trunc64(static_cast<fpu::ext>(b) / 4 - static_cast<fpu::ext>(b) * phi / fpu::kTwoPi);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row));
}

}  // namespace orbenza::projection::steps
