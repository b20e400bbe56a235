#include "fast_mapping.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <sleef.h>

#include "fast_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORBENZA_FAST_X87 1
#else
#define ORBENZA_FAST_X87 0
#endif

// Why the estimate never changes a pixel
// =======================================
//
// Notation: u = 2^-53 and v = 2^-64 are the unit roundoffs of double and
// extended precision; fl_d, fl_e round to them. The exact path (map_pixel, and
// the hoisted copy of it below) computes per pixel of a general row
//
//   d  = fl_d(fl_e(fl_e(sp * cos l) - T))              T = fl_e(tan(mr) * cp)
//   w  = fl_d(fl_e(fl_e(A * cos l) + B))               A = fl_e(cos(mr) * cp), B = fl_e(sin(mr) * sp)
//   phi' = fl_d(fpatan(w, fsqrt(fl_e(1 - fl_e(w * w)))))
//   q  = fl_d(fpatan(sin l, fl_e(d + 1e-20))), plus fl_d(q + 2pi) when q < 0
//   S  = fl_e(fl_e(fl_e(b * q) / 2pi) + L)             L = fl_e(fl_e(b * lambda0) / 360)
//   R  = fl_e(b / 4 - fl_e(fl_e(b * phi') / 2pi))
//
// and X, Y from trunc(S), trunc(R). sp, cp, cos l, sin l, T, A, B and L are
// computed once on the x87 unit and shared with the estimate, which computes
//
//   d~ = fl_d(fl_d(sp * cos l) - fl_d(T))        w~ = fl_d(fl_d(fl_d(A) * cos l) + fl_d(B))
//   q~ = atan2_sleef(sin l, d~) (+ fl_d(2pi) when q~ < 0)    phi~ = asin_sleef(w~)
//   S~ = fl_d(fl_d(q~ * fl_d(b / 2pi)) + fl_d(L))  R~ = fl_d(b / 4 - fl_d(phi~ * fl_d(b / 2pi)))
//
// in double precision: every operation rounded once (no contraction; a fused
// multiply-add would only remove one rounding and stays inside each bound).
// |sp|, |cp|, |cos l|, |sin l| <= 1 (checked), so |sp * cos l| <= |sp|.
//
// 1. d. Expanding the roundings, |d~ - (sp cos l - T)| <= (2u + u^2)(|sp| + |T|)
//    and |d - (sp cos l - T)| <= (u + 2.01v)(|sp| + |T|); the cosine-side
//    argument of the exact arctangent, fl_e(d + 1e-20), is a further 1e-20 +
//    v (|d| + 1e-20) away. Hence |d~ - fl_e(d + 1e-20)| <= 3.02u(|sp| + |T|) +
//    1.001e-20 <= delta_d := 4u(|sp| + |T|) + 2e-20 (kDeltaD, per row).
// 2. q. For fixed sin l != 0, atan2(sin l, x) is smooth in x with
//    |d/dx| = |sin l| / (sin^2 l + x^2) <= 1 / max(|sin l|, |x|), so between
//    the two arguments it moves by at most delta_d / M, M = max(|sin l|,
//    |d~| - delta_d). SLEEF's atan2 (u35) is documented within 3.5 ulp (or
//    DBL_MIN) <= 7u * pi, fpatan within 1 ulp of extended (<= 2v * pi),
//    storing q rounds by <= u * pi, and the wrap adds |fl_d(2pi) - 2pi| + two
//    roundings <= 6.01u * pi. So |q~ - q| <= E_q = (2 * 3.5 + 7.1) u pi +
//    delta_d / M (eq0 and kQNum).
//    So when |q~| > E_q the exact q is non-zero with the sign of q~: both
//    wrap, or neither does, and neither comes within E_q of 2pi (the second
//    wrap never fires).
// 3. S. With Q = b / 2pi and |q| <= 2pi, the exact sum is within 3.02v(b + |L|)
//    of Q q + L, the estimate within 3.01u b + 2.01u |L| of Q q~ + L (fl_d(Q),
//    the product, fl_d(L), the sum). |S~ - S| <= E_S = Q E_q + 3.1u(b + |L|).
// 4. w. Likewise |w~ - w| <= 4.02u(|A| + |B|) <= delta_w := 5u(|A| + |B|) +
//    2^-1000 (the last term covers roundings in the subnormal range, where
//    the error is absolute; delta_d's 2e-20 covers them there). Rows with
//    delta_w > 2^-30 are not estimated.
// 5. phi'. The estimate is used only when |w~| <= W = 1 - 2^-20, so both w lie
//    in [-W', W'], W' = W + delta_w < 1: the exact w is not clamped, and
//    1 / sqrt(1 - w^2) <= K = 1 / sqrt(1 - W'^2) (about 724). This is the
//    arcsine's condition number, unbounded at |w| = 1: that is why the
//    estimate stays away from the clamp. Then |asin(w~) - asin(w)| <=
//    K delta_w; SLEEF's asin (u35) is within 3.5 ulp <= 3.5u * pi; the exact
//    1 - w*w is within 2.01v of 1 - w^2, so the correctly rounded fsqrt is
//    within 2.01v K + v of sqrt(1 - w^2), which moves fpatan(w, .) by at most
//    1.01 times that (|w| / (w^2 + s^2) <= 1.01); fpatan itself and the store
//    add (2v + u) pi / 2. So |phi~ - phi'| <= E_phi = 3.5u pi + 1.01(2v + u) pi / 2
//    + 1.01(2.01v K + v) + K delta_w.
// 6. R. |phi'| <= pi / 2, so the exact sum is within 1.01v b of b/4 - Q phi',
//    the estimate within 1.01u b of b/4 - Q phi~: |R~ - R| <= E_R = Q E_phi
//    + 1.1u b (kRowBound).
// 7. Decision. Each bound is multiplied by kSafety = 4, which also absorbs the
//    rounding of the bound's own evaluation (a few u relative). X is taken from
//    S~ only when |q~| > E_q and the nearest integer to S~ is farther than E_S;
//    then S and S~ lie strictly between the same two consecutive integers, so
//    trunc(S) = trunc(S~) (trunc is constant on each such open interval, zero
//    included) and X follows with the same remainder. Y likewise with R~, E_R
//    and |w~| <= W. NaN fails every comparison and so falls back too.
//    Everything else is recomputed on the x87 unit: pole rows (m = +-90: cases a
//    and b, and case c with tan of the double nearest pi/2), columns with
//    sin l = 0, rows with a large delta_w, settings outside usable(), and a
//    thread whose SSE mode is not the default (rounding, flush-to-zero, traps).
// 8. Shared values. Before recomputing one coordinate, two exact shortcuts
//    apply. If fl_d(fl_e(B - |A|)) = fl_d(fl_e(B + |A|)), monotone rounding
//    makes w the same double in every column (|cos l| <= 1): Y is the row's.
//    If fl_d(fl_e(P - tau)) = fl_d(fl_e(P + tau)) = D for P = fl_e(sp cos l),
//    d is D in every row with |T| <= tau: X is the column's (the estimate
//    compares |T| rounded up with tau rounded down). Near the pole
//    settings (cp about 1e-20) nearly every sum sits on a boundary, and these
//    give those pixels their exact values without the x87 arctangent.
//
// The x87 bounds used (fpatan within 1 ulp, fsqrt correctly rounded) enter
// only at the level of v; even an error of 2^8 ulp of extended would stay
// within the safety factor.

namespace orbenza::projection {

using fpu::ext;
using fpu::kPi;
using fpu::kTwoPi;
using fpu::store;

namespace {

constexpr double kU = 0x1p-53;  // double unit roundoff
constexpr double kV = 0x1p-64;  // extended unit roundoff
// Every proven bound is used four times over: costs a few pixels, covers slips.
constexpr double kSafety = 4;
// |w| beyond this goes exact: keeps asin's condition number below ~724.
constexpr double kWLimit = 1 - 0x1p-20;
// A row whose w estimate may be further off than this is not estimated.
constexpr double kMaxDeltaW = 0x1p-30;
// Documented bounds of the SLEEF functions used (u35 variants), in ulps.
constexpr double kAtan2Ulps = 3.5;
constexpr double kAsinUlps = 3.5;
// Angles beyond this are outside the proof (keeps |l| far below fsin's 2^63 limit).
constexpr double kMaxAngleDeg = 1e6;
// |column sum| stays below this: it fits the 32-bit conversions of the estimate.
constexpr double kMaxSum = 0x1p30;
// Rows estimated per pass; a multiple of 4.
constexpr std::int32_t kChunk = 256;
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(sizeof(SourcePixel) == 2 * sizeof(std::int32_t) && offsetof(SourcePixel, y) == sizeof(std::int32_t),
              "the estimate writes sources as (x, y) pairs of 32-bit integers");

bool cpu_has_avx2() {
#if ORBENZA_FAST_X87 && defined(__GNUC__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// The estimate assumes SSE rounding to nearest without flush-to-zero, and
// exceptions masked (its infinite bounds must not trap).
bool sse_mode_is_default() {
#if ORBENZA_FAST_X87
    constexpr unsigned kRounding = 0x6000, kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040, kMasks = 0x1F80;
    const unsigned csr = _mm_getcsr();
    return (csr & (kRounding | kFlushToZero | kDenormalsAreZero)) == 0 && (csr & kMasks) == kMasks;
#else
    return false;
#endif
}

// Doubles on the safe side of an extended value, for comparisons made in doubles.
double rounded_up(ext value) {
    const double d = static_cast<double>(value);
    return static_cast<ext>(d) < value ? std::nextafter(d, kInf) : d;
}
double rounded_down(ext value) {
    const double d = static_cast<double>(value);
    return static_cast<ext>(d) > value ? std::nextafter(d, -kInf) : d;
}

bool in_envelope(const MappingSettings& s) {
    if (!ORBENZA_FAST_X87) return false;
    if (s.b < 1 || s.c < 4 || s.c > FastColumnKernel::kMaxWidth) return false;
    if (!std::isfinite(s.phi0_deg) || !std::isfinite(s.lambda0_deg) || !std::isfinite(s.sigma_deg)) return false;
    if (std::fabs(s.phi0_deg) > kMaxAngleDeg || std::fabs(s.sigma_deg) > kMaxAngleDeg) return false;
    // With a margin for rounding: b is exact, the quotient nearly so.
    return static_cast<double>(s.b) * (1 + std::fabs(s.lambda0_deg) / 360) + 4 <= kMaxSum;
}

}  // namespace

// The exact terms of one column.
struct FastColumnKernel::Column {
    double cos_l = 0;
    double sin_l = 0;
    double sp_cos_l = 0;  // fl_d(sp * cos l), the estimate's
    double tau = -1;      // rows with |tan(mr) * cp| <= tau share d; negative: none
    std::int32_t x_shared = 0;  // X of those rows
};

// --- Exact steps, as map_pixel takes them ---------------------------------

// q into [0, 2pi], then the source column, read right to left and wrapped.
std::int32_t FastColumnKernel::source_x(double q) const {
    for (int n = 0; n < 3; ++n)
        if (q < 0) q = store(q + kTwoPi);
    for (int n = 0; n < 3; ++n)
        if (q > kTwoPi) q = store(q - kTwoPi);
    const std::int32_t b = s_.b;
    const std::int64_t k = fpu::trunc64(static_cast<ext>(b) * q / kTwoPi + b_lambda0_);
    std::int64_t u = k % b;  // b >= 1 here
    if (u < 0) u += b;
    return static_cast<std::int32_t>(b - 1 - u);
}

// The source row; only the low 32 bits are kept.
std::int32_t FastColumnKernel::source_y(double phi) const {
    const std::int64_t row = fpu::trunc64(static_cast<ext>(s_.b) / 4 - static_cast<ext>(s_.b) * phi / kTwoPi);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row));
}

std::int32_t FastColumnKernel::exact_x_from_d(double d, double sin_l) const {
    return source_x(store(fpu::atan2(sin_l, d + 1e-20L)));
}

std::int32_t FastColumnKernel::exact_x(const Column& col, const Row& row) const {
    return exact_x_from_d(store(sp_ * static_cast<ext>(col.cos_l) - row.tan_mr_cp), col.sin_l);
}

std::int32_t FastColumnKernel::exact_y_from_w(double w) const {
    if (w > 1) w = 1;
    if (w < -1) w = -1;
    return source_y(store(fpu::asin(w)));
}

std::int32_t FastColumnKernel::exact_y(const Column& col, const Row& row) const {
    return exact_y_from_w(store(row.cos_mr_cp * col.cos_l + row.sin_mr_sp));
}

// --- Construction -----------------------------------------------------------

FastColumnKernel::FastColumnKernel(const MappingSettings& s, FastPath path) : s_(s) {
    rows_ = s.c < 2 ? 0 : s.c / 2;
    path_ = (path != FastPath::Scalar && cpu_has_avx2()) ? FastPath::Avx2 : FastPath::Scalar;
    if (!in_envelope(s)) return;
    try {
        fpu::Scope scope;
        build_rows();
        fpu::check();  // nothing inside the envelope raises; if it did, stay exact
        usable_ = true;
    } catch (...) {
        row_.clear();
        table_.clear();
    }
}

void FastColumnKernel::build_rows() {
    const std::int32_t b = s_.b;
    const double phi0 = s_.phi0_deg;
    sp_ = store(fpu::sin(kPi * phi0 / 180));
    cp_ = store(fpu::cos(kPi * phi0 / 180));
    if (!(std::fabs(sp_) <= 1 && std::fabs(cp_) <= 1)) throw std::range_error("sin phi0 out of range");
    b_lambda0_ = static_cast<ext>(b) * s_.lambda0_deg / 360;

    q_scale_ = store(static_cast<ext>(b) / kTwoPi);
    lambda_ = store(b_lambda0_);
    eq0_ = kSafety * (2 * kAtan2Ulps + 7.1) * kU * std::numbers::pi;
    es0_ = kSafety * 3.1 * kU * (b + std::fabs(lambda_));

    padded_rows_ = (rows_ + 3) / 4 * 4;
    row_.assign(static_cast<std::size_t>(rows_), Row{});
    table_.assign(static_cast<std::size_t>(padded_rows_) * fast::kTables, 0.0);
    double* const t = table_.data();
    const auto at = [&](int table, std::int32_t i) -> double& { return t[table * padded_rows_ + i]; };
    // Until shown otherwise a row is neither estimated nor shares a value.
    for (std::int32_t i = 0; i < padded_rows_; ++i) {
        at(fast::kQNum, i) = kInf;
        at(fast::kRowBound, i) = kInf;
        at(fast::kAbsTanCp, i) = kInf;
        at(fast::kSharedY, i) = std::numeric_limits<double>::quiet_NaN();
    }

    const std::int32_t f = s_.c / 4;
    for (std::int32_t i = 0; i < rows_; ++i) {
        Row& row = row_[static_cast<std::size_t>(i)];

        const double m = store(static_cast<ext>((static_cast<std::int64_t>(f) - i) * 90) / static_cast<ext>(f));
        if (m == 90 && !(phi0 < 0)) {
            row.kind = RowKind::Pole;
            row.pole = {source_x(store(kPi)), source_y(store(kPi * phi0 / 180))};
            continue;
        }
        if (m == -90 && !(phi0 > 0)) {
            row.kind = RowKind::Pole;
            row.pole = {source_x(0), source_y(store((-phi0) * kPi / 180))};
            continue;
        }
        const double m_rad = store(kPi * m / 180);
        row.tan_mr_cp = fpu::tan(m_rad) * cp_;
        row.cos_mr_cp = fpu::cos(m_rad) * cp_;
        row.sin_mr_sp = fpu::sin(m_rad) * sp_;

        // w is one double in every column when the column term cannot move it.
        const ext a = std::fabs(row.cos_mr_cp);
        const double w_low = store(row.sin_mr_sp - a);
        const double w_high = store(row.sin_mr_sp + a);
        if (w_low == w_high) at(fast::kSharedY, i) = exact_y_from_w(w_low);
        at(fast::kAbsTanCp, i) = rounded_up(std::fabs(row.tan_mr_cp));

        // The tangent of the double nearest +-pi/2 on a pole row: left exact.
        if (m == 90 || m == -90) continue;
        const double abs_t = static_cast<double>(std::fabs(row.tan_mr_cp));
        const double abs_a = static_cast<double>(a);
        const double abs_b = static_cast<double>(std::fabs(row.sin_mr_sp));
        const double delta_d = 4 * kU * (std::fabs(sp_) + abs_t) + 2e-20;
        const double delta_w = 5 * kU * (abs_a + abs_b) + 0x1p-1000;
        if (!(delta_d < kInf && delta_w <= kMaxDeltaW)) continue;

        const double w_max = kWLimit + delta_w;
        const double k = 1 / std::sqrt((1 - w_max) * (1 + w_max));
        constexpr double pi = std::numbers::pi;
        const double e_phi =
            kAsinUlps * kU * pi + 1.01 * (2 * kV + kU) * pi / 2 + 1.01 * (2.01 * kV * k + kV) + k * delta_w;
        row.kind = RowKind::Fast;
        at(fast::kTanCp, i) = static_cast<double>(row.tan_mr_cp);
        at(fast::kCosCp, i) = static_cast<double>(row.cos_mr_cp);
        at(fast::kSinSp, i) = static_cast<double>(row.sin_mr_sp);
        at(fast::kDeltaD, i) = delta_d;
        at(fast::kQNum, i) = kSafety * delta_d;
        at(fast::kRowBound, i) = kSafety * (q_scale_ * e_phi + 1.1 * kU * b);
    }
}

// --- Estimates, scalar version ----------------------------------------------

namespace fast {

Tally estimate_scalar(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix) {
    const double* const t_cp = job.table + kTanCp * job.padded_rows;
    const double* const a_cl = job.table + kCosCp * job.padded_rows;
    const double* const b_sp = job.table + kSinSp * job.padded_rows;
    const double* const delta_d = job.table + kDeltaD * job.padded_rows;
    const double* const q_num = job.table + kQNum * job.padded_rows;
    const double* const row_bound = job.table + kRowBound * job.padded_rows;
    const std::int64_t b = job.b;
    const double b_quarter = 0.25 * job.b;
    const double* const abs_tan_cp = job.table + kAbsTanCp * job.padded_rows;
    const double* const shared_y = job.table + kSharedY * job.padded_rows;
    const double abs_sin_l = std::fabs(job.sin_l);
    Tally tally;
    for (std::int32_t i = i0; i < i1; ++i) {
        const double d = job.sp_cos_l - t_cp[i];
        const double w = a_cl[i] * job.cos_l + b_sp[i];
        const double q = Sleef_atan2d1_u35purec(job.sin_l, d);
        const double phi = Sleef_asind1_u35purec(w);
        const double q_wrapped = q < 0 ? q + job.two_pi : q;
        const double sum_x = q_wrapped * job.q_scale + job.lambda;
        const double sum_y = b_quarter - phi * job.q_scale;

        const double m = std::max(abs_sin_l, std::fabs(d) - delta_d[i]);
        const double e_q = job.eq0 + q_num[i] / m;
        const double e_s = e_q * job.q_scale + job.es0;
        const bool x_ok = std::fabs(q) > e_q && std::fabs(sum_x - std::nearbyint(sum_x)) > e_s;
        const bool y_ok = std::fabs(w) <= job.w_limit && std::fabs(sum_y - std::nearbyint(sum_y)) > row_bound[i];

        std::int32_t* const pair = xy + 2 * (i - i0);
        std::uint8_t bits = 0;
        if (x_ok) {
            std::int64_t u = static_cast<std::int64_t>(sum_x) % b;
            if (u < 0) u += b;
            pair[0] = static_cast<std::int32_t>(b - 1 - u);
        } else if (abs_tan_cp[i] <= job.tau) {
            pair[0] = static_cast<std::int32_t>(job.x_shared);
            ++tally.shared;
        } else {
            bits |= 1;
        }
        if (y_ok) {
            pair[1] = static_cast<std::int32_t>(sum_y);
        } else if (shared_y[i] == shared_y[i]) {  // not NaN
            pair[1] = static_cast<std::int32_t>(shared_y[i]);
            ++tally.shared;
        } else {
            bits |= 2;
        }
        fix[i - i0] = bits;
        tally.flagged += bits != 0;
    }
    return tally;
}

#if !ORBENZA_FAST_AVX2
// Never chosen: cpu_has_avx2 is false where the AVX2 version is not built.
Tally estimate_avx2(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix) {
    return estimate_scalar(job, i0, i1, xy, fix);
}
#endif

}  // namespace fast

// --- Columns ----------------------------------------------------------------

std::int32_t FastColumnKernel::map_exactly(std::int32_t x, SourcePixel* out, std::exception_ptr& error) const {
    fpu::Scope scope;
    for (std::int32_t i = 0; i < rows_; ++i) {
        try {
            out[i] = map_pixel(s_, x, i);
        } catch (...) {
            error = std::current_exception();
            return i;
        }
    }
    return rows_;
}

std::int32_t FastColumnKernel::map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error,
                                          FastStats* stats) const {
    if (!usable_ || !sse_mode_is_default()) {
        const std::int32_t done = map_exactly(x, out, error);
        if (stats) {
            stats->pixels += static_cast<std::uint64_t>(done);
            stats->exact_pixels += static_cast<std::uint64_t>(done);
            stats->exact_columns += static_cast<std::uint64_t>(done);
            stats->exact_rows += static_cast<std::uint64_t>(done);
        }
        return done;
    }

    fpu::Scope scope;
    FastStats counts;
    Column col;
    try {
        // Output longitude, l and its cosine and sine, as map_pixel takes them.
        const auto two_x = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(x));
        const double theta = store(static_cast<ext>(two_x) * kPi / s_.c);
        const double l = store(s_.sigma_deg * kPi / 180 + kTwoPi - theta);
        col.cos_l = store(fpu::cos(l));
        col.sin_l = store(fpu::sin(l));

        // The rows whose d is provably the same double: |T| <= tau.
        const ext p = sp_ * static_cast<ext>(col.cos_l);
        const double d = store(p);
        col.sp_cos_l = sp_ * col.cos_l;
        const ext mid_low = (static_cast<ext>(d) + std::nextafter(d, -kInf)) / 2;
        const ext mid_high = (static_cast<ext>(d) + std::nextafter(d, kInf)) / 2;
        const ext tau = std::min(p - mid_low, mid_high - p) / 2;
        if (tau >= 0 && store(p - tau) == d && store(p + tau) == d) {
            col.tau = rounded_down(tau);
            col.x_shared = exact_x_from_d(d, col.sin_l);
        }
    } catch (...) {
        // Every pixel uses these terms; map_pixel fails at the first.
        error = std::current_exception();
        return 0;
    }

    const bool estimable = col.sin_l != 0 && std::fabs(col.sin_l) <= 1 && std::fabs(col.cos_l) <= 1;
    const fast::Job job{table_.data(), padded_rows_, s_.b,         q_scale_,      lambda_, eq0_,
                        es0_,          kWLimit,      col.cos_l,    col.sin_l,     col.sp_cos_l,
                        store(kTwoPi), col.tau,      static_cast<double>(col.x_shared)};
    std::uint8_t fix[kChunk];
    auto* const xy = reinterpret_cast<std::int32_t*>(out);

    for (std::int32_t i0 = 0; i0 < rows_; i0 += kChunk) {
        const std::int32_t i1 = std::min(rows_, i0 + kChunk);
        fast::Tally tally{i1 - i0, 0};
        if (!estimable)
            std::memset(fix, 3, static_cast<std::size_t>(i1 - i0));
        else if (path_ == FastPath::Avx2)
            tally = fast::estimate_avx2(job, i0, i1, xy + 2 * i0, fix);
        else
            tally = fast::estimate_scalar(job, i0, i1, xy + 2 * i0, fix);
        counts.pixels += static_cast<std::uint64_t>(i1 - i0);
        counts.shared += static_cast<std::uint64_t>(tally.shared);
        if (tally.flagged == 0) continue;

        for (std::int32_t i = i0; i < i1; ++i) {
            const std::uint8_t bits = fix[i - i0];
            if (bits == 0) continue;
            const Row& row = row_[static_cast<std::size_t>(i)];
            if (row.kind == RowKind::Pole) {
                out[i] = row.pole;
                continue;
            }
            try {
                if (bits & 1) out[i].x = exact_x(col, row);
                if (bits & 2) out[i].y = exact_y(col, row);
            } catch (...) {
                error = std::current_exception();
                if (stats) {
                    counts.pixels -= static_cast<std::uint64_t>(i1 - i);
                    *stats += counts;
                }
                return i;
            }
            counts.exact_columns += bits & 1;
            counts.exact_rows += bits >> 1;
            ++counts.exact_pixels;
        }
    }
    if (stats) *stats += counts;
    return rows_;
}

}  // namespace orbenza::projection
