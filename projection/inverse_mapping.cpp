#include "inverse_mapping.h"

#include <sleef.h>

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "fpu.h"

namespace orbenza::projection {

namespace {

// Round to nearest even, flush-to-zero and denormals-are-zero off, every
// exception masked: the state a program starts with.
constexpr unsigned kPlainMxcsr = 0x1F80;

// 2π at double precision: the extended value rounds to the double nearest 2π.
constexpr double kTwoPi = static_cast<double>(fpu::kTwoPi);

struct SinCos {
    double sin;
    double cos;
};

// sin and cos of a number of turns, through SLEEF's portable scalar code
// (correct to half a unit in the last place, the same bits on every machine).
SinCos sincos_turns(double turns) {
    const Sleef_double_2 r = Sleef_sincospid1_u05purec(2 * (turns - std::floor(turns)));
    return {r.x, r.y};
}

double atan2_turns(double y, double x) {
    return Sleef_atan2d1_u10purec(y, x) / kTwoPi;
}

// The fraction of a number of turns, in [0, 1).
double wrap_turns(double turns) {
    const double w = turns - std::floor(turns);
    return w < 1 ? w : 0;
}

}  // namespace

DoubleScope::DoubleScope() {
#if defined(__x86_64__) || defined(_M_X64)
    saved_ = _mm_getcsr();
    _mm_setcsr(kPlainMxcsr);
#else
    saved_ = 0;
#endif
}

DoubleScope::~DoubleScope() {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(saved_);
#endif
}

InverseMapping::InverseMapping(const MappingSettings& s) {
    DoubleScope scope;
    const double sigma = static_cast<double>(s.sigma_deg);
    usable_ = s.b >= 1 && s.c >= 4 && std::isfinite(s.phi0_deg) && std::isfinite(s.lambda0_deg) && std::isfinite(sigma);
    if (!usable_) return;
    b_ = s.b;
    c_ = s.c;
    f_ = s.c / 4;
    rows_ = s.c / 2;
    // Whole turns dropped exactly first, so that large angles keep their fraction.
    const SinCos phi0 = sincos_turns(std::fmod(s.phi0_deg, 360) / 360);
    sin_phi0_ = phi0.sin;
    cos_phi0_ = phi0.cos;
    lambda0_turns_ = std::fmod(s.lambda0_deg, 360) / 360;
    sigma_turns_ = std::fmod(sigma, 360) / 360;
    lowest_sum_ = static_cast<double>(s.b) * s.lambda0_deg / 360;
}

// Where column u = b - 1 - X sits among the sums b * q / 2pi + b * lambda0 / 360
// that the forward mapping truncates toward zero: its region's midpoint, as a
// sum. A non-negative sum s is read from column floor(s) mod b, a negative one
// from ceil(s) mod b, so the sums from -1 to 1 all read column 0 and, when the
// sums of a turn (from L = b * lambda0 / 360 to L + b) change sign, the column
// at L + b is read at that one point only.
double InverseMapping::column_centre(std::int32_t u) const {
    if (lowest_sum_ >= 0) return u + 0.5;
    if (lowest_sum_ + b_ <= 0) return u - 0.5;
    // The sums from 0 to P read from below, those from P to b (that is,
    // from L to 0) from above.
    const double P = lowest_sum_ + b_;
    if (u == 0) return (std::max(b_ - 1.0, P) - b_ + std::min(1.0, P)) / 2;
    if (u < P) return (u + std::min(u + 1.0, P)) / 2;
    if (u > P) return (std::max(u - 1.0, P) + u) / 2;
    return P;
}

std::optional<OutputPoint> InverseMapping::landing_point(std::int32_t X, std::int32_t Y) const {
    // Rows from the north pole (row 0) down to the south pole (row b / 2,
    // which only the pole itself reads).
    if (!usable_ || X < 0 || X >= b_ || Y < 0 || 2 * static_cast<std::int64_t>(Y) > b_) return std::nullopt;
    DoubleScope scope;
    return landing_point(column_term(X), row_term(Y));
}

InverseMapping::Turn InverseMapping::column_term(std::int32_t X) const {
    const SinCos q = sincos_turns(column_centre(b_ - 1 - X) / b_ - lambda0_turns_);
    return {q.sin, q.cos};
}

InverseMapping::Turn InverseMapping::row_term(std::int32_t Y) const {
    // Row Y holds the sums b / 4 - b * phi' / 2pi from Y up to Y + 1 (half a
    // row less on the last row of an odd width).
    const double south_pole = b_ / 2.0;
    const double row_centre = (Y + std::min(Y + 1.0, south_pole)) / 2;
    const SinCos phi = sincos_turns(0.25 - row_centre / b_);
    return {phi.sin, phi.cos};
}

OutputPoint InverseMapping::landing_point(const Turn& q, const Turn& phi) const {
    const double row = landing_row(q, phi);
    const double x_t = phi.cos * q.cos;
    const double x = sin_phi0_ * x_t + cos_phi0_ * phi.sin;
    const double y = phi.cos * q.sin;
    const double l_turns = atan2_turns(y, x);
    // theta = sigma + 2pi - l is the column's angle.
    double column = c_ * wrap_turns(sigma_turns_ - l_turns);
    if (column >= c_) column = 0;
    return OutputPoint{column, row};
}

double InverseMapping::landing_row(const Turn& q, const Turn& phi) const {
    const double x_t = phi.cos * q.cos;
    const double y_t = phi.cos * q.sin;
    const double z_t = phi.sin;
    const double x = sin_phi0_ * x_t + cos_phi0_ * z_t;
    const double y = y_t;
    const double z = sin_phi0_ * z_t - cos_phi0_ * x_t;
    const double m_turns = atan2_turns(z, std::sqrt(x * x + y * y));
    // m falls by 90 / f degrees a row.
    return f_ * (1 - 4 * m_turns);
}

// The landing point's row and column are read off the point of the output
// sphere, (x, y, z) of landing_row: its latitude m, whose sine is z, and its
// longitude angle l, the direction of (x, y). Both tests keep a margin of a
// whole row or column more than nearest() needs, far beyond the rounding of
// the few products they take.
InverseMapping::WindowTest InverseMapping::window_test(const Window& window) const {
    WindowTest test;
    if (!usable_) return test;
    DoubleScope scope;
    // Row i lies at latitude m = pi / 2 (1 - i / f); rows above first_row - 1
    // and below last_row + 1 are never nearest to a window row.
    const auto sine_of_row = [&](double i) { return std::sin(M_PI / 2 * (1 - i / f_)); };
    test.above = window.first_row >= 2;
    if (test.above) test.top = sine_of_row(window.first_row - 2.0);
    test.below = window.last_row + 2 < rows_;
    if (test.below) test.bottom = sine_of_row(window.last_row + 2.0);
    // Column u lies at l = 2 pi (sigma / 360 - u / c). The sides are tested
    // when the window's columns, two more each side, lie within a quarter
    // turn of its middle.
    const double half_columns = (window.columns - 1) / 2.0 + 2;
    test.sides = 2 * half_columns < c_ / 2.0;
    if (test.sides) {
        const double middle = 2 * M_PI * (sigma_turns_ - (window.first_column + (window.columns - 1) / 2.0) / c_);
        test.middle_cos = std::cos(middle);
        test.middle_sin = std::sin(middle);
        test.half_turn_cos = std::cos(2 * M_PI * half_columns / c_);
    }
    return test;
}

bool InverseMapping::may_land_near(const WindowTest& test, const Turn& q, const Turn& phi) const {
    const double x_t = phi.cos * q.cos;
    const double z_t = phi.sin;
    const double z = sin_phi0_ * z_t - cos_phi0_ * x_t;
    if ((test.above && z > test.top) || (test.below && z < test.bottom)) return false;
    if (!test.sides) return true;
    const double x = sin_phi0_ * x_t + cos_phi0_ * z_t;
    const double y = phi.cos * q.sin;
    const double across = x * x + y * y;
    // So near a pole the direction of (x, y) is lost in rounding: every column is near.
    if (across < 1e-20) return true;
    // Within half_turn (less than a quarter turn) of the middle when the
    // angle's cosine, along / sqrt(across), is at least half_turn's.
    const double along = x * test.middle_cos + y * test.middle_sin;
    return along >= 0 && along * along >= test.half_turn_cos * test.half_turn_cos * across;
}

void InverseMapping::nearest_pixels(const Turn& phi, const Turn* columns, const std::int32_t* xs, std::int32_t count,
                                    OutputPixel* out) const {
    // An estimate within a few units in the last place of the angle moves
    // the point by far less than this many pixels, even 65536 wide.
    constexpr double kUnsure = 1e-6;
    const auto unsure = [](double v) {
        const double fraction = v + 0.5 - std::floor(v + 0.5);
        return fraction < kUnsure || fraction > 1 - kUnsure;
    };
    constexpr std::int32_t kGroup = 64;
    double ys[kGroup], xs_[kGroup], zs[kGroup], rs[kGroup], longitude[kGroup], latitude[kGroup];
    for (std::int32_t first = 0; first < count; first += kGroup) {
        const std::int32_t n = std::min(kGroup, count - first);
        // The point of the output sphere, as landing_row and landing_point make it.
        for (std::int32_t k = 0; k < n; ++k) {
            const Turn& q = columns[xs[first + k]];
            const double x_t = phi.cos * q.cos;
            const double z_t = phi.sin;
            const double x = sin_phi0_ * x_t + cos_phi0_ * z_t;
            const double y = phi.cos * q.sin;
            xs_[k] = x;
            ys[k] = y;
            zs[k] = sin_phi0_ * z_t - cos_phi0_ * x_t;
            rs[k] = std::sqrt(x * x + y * y);
        }
#if defined(__x86_64__) || defined(_M_X64)
        std::int32_t two = 0;
        for (; two + 2 <= n; two += 2) {
            _mm_storeu_pd(longitude + two, Sleef_atan2d2_u35(_mm_loadu_pd(ys + two), _mm_loadu_pd(xs_ + two)));
            _mm_storeu_pd(latitude + two, Sleef_atan2d2_u35(_mm_loadu_pd(zs + two), _mm_loadu_pd(rs + two)));
        }
        if (two < n) {
            longitude[two] = Sleef_atan2d1_u10purec(ys[two], xs_[two]);
            latitude[two] = Sleef_atan2d1_u10purec(zs[two], rs[two]);
        }
#else
        for (std::int32_t k = 0; k < n; ++k) {
            longitude[k] = Sleef_atan2d1_u10purec(ys[k], xs_[k]);
            latitude[k] = Sleef_atan2d1_u10purec(zs[k], rs[k]);
        }
#endif
        for (std::int32_t k = 0; k < n; ++k) {
            const double row = f_ * (1 - 4 * (latitude[k] / kTwoPi));
            double column = c_ * wrap_turns(sigma_turns_ - longitude[k] / kTwoPi);
            if (column >= c_) column = 0;
            out[first + k] = unsure(row) || unsure(column)
                                 ? nearest_in_scope(landing_point(columns[xs[first + k]], phi))
                                 : nearest_in_scope(OutputPoint{column, row});
        }
    }
}

std::optional<OutputPixel> InverseMapping::nearest_output_pixel(std::int32_t X, std::int32_t Y) const {
    const std::optional<OutputPoint> p = landing_point(X, Y);
    if (!p) return std::nullopt;
    return nearest(*p);
}

OutputPixel InverseMapping::nearest(const OutputPoint& p) const {
    DoubleScope scope;
    return nearest_in_scope(p);
}

OutputPixel InverseMapping::nearest_in_scope(const OutputPoint& p) const {
    auto x = static_cast<std::int64_t>(std::floor(p.x + 0.5));
    if (x >= c_) x -= c_;
    auto i = static_cast<std::int64_t>(std::floor(p.i + 0.5));
    if (i < 0) i = 0;
    if (i >= rows_) i = rows_ - 1;
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(i)};
}

double InverseMapping::squared_distance(const OutputPoint& p, const OutputPixel& o) const {
    DoubleScope scope;
    double dx = std::fabs(p.x - o.x);
    if (dx > c_ - dx) dx = c_ - dx;
    const double di = p.i - o.i;
    return dx * dx + di * di;
}

}  // namespace orbenza::projection
