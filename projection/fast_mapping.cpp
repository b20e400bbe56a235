#include "fast_mapping.h"

#include <algorithm>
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

// The row tables, each padded_rows_ long, in this order in one array (fields of fast::RowTables).
enum Table : int { kTanCp = 0, kCosCp, kSinSp, kDeltaD, kQNum, kRowBound, kAbsTanCp, kSharedY, kTables };

// fix bits: the coordinate the estimate left to the exact path.
constexpr std::uint8_t kFixX = 1;
constexpr std::uint8_t kFixY = 2;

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
// --- Exact steps, as map_pixel takes them ---------------------------------

// q into [0, 2pi], then the source column.
std::int32_t FastColumnKernel::source_x(double q) const {
    return steps::source_x(s_.b, steps::wrap_q(q), shift_);
}

std::int32_t FastColumnKernel::source_y(double phi) const {
    return steps::source_y(s_.b, phi);
}

std::int32_t FastColumnKernel::x_from_d(double d, double sin_l) const {
    return source_x(steps::q_from_d(sin_l, d));
}

std::int32_t FastColumnKernel::y_from_w(double w) const {
    return source_y(steps::phi_from_w(w));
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
    set_run_terms();

    // Four rows at a time from any first row: up to three past the last.
    padded_rows_ = (rows_ + 3 + 3) / 4 * 4;
    row_.assign(static_cast<std::size_t>(rows_), Row{});
    table_.assign(static_cast<std::size_t>(padded_rows_) * kTables, 0.0);
    // Until shown otherwise a row is neither estimated nor shares a value.
    for (std::int32_t i = 0; i < padded_rows_; ++i) {
        table(kQNum, i) = kInf;
        table(kRowBound, i) = kInf;
        table(kAbsTanCp, i) = kInf;
        table(kSharedY, i) = std::numeric_limits<double>::quiet_NaN();
    }

    for (std::int32_t i = 0; i < rows_; ++i) {
        Row& row = row_[static_cast<std::size_t>(i)];
        const double m = steps::latitude(i, s_.c);
        const steps::Rotation rotation = steps::rotation(m, s_.phi0_deg);
        if (rotation != steps::Rotation::General) {
            row.kind = RowKind::Pole;
            row.pole = pole_source(rotation);
            continue;
        }
        row.products = steps::row_products(m, tilt_);
        set_shared_values(i, row.products);
        // The tangent of the double nearest +-pi/2 on a pole row: left exact.
        if (m == 90 || m == -90) continue;
        if (set_estimate_bounds(i, row.products)) row.kind = RowKind::Fast;
    }
}

// The exact terms and the estimate's constants of the whole run.
void FastColumnKernel::set_run_terms() {
    const std::int32_t b = s_.b;
    tilt_ = steps::tilt(s_.phi0_deg);
    if (!(std::fabs(tilt_.sp) <= 1 && std::fabs(tilt_.cp) <= 1)) throw std::range_error("sin phi0 out of range");
    shift_ = steps::column_shift(b, s_.lambda0_deg);

    q_scale_ = store(static_cast<ext>(b) / kTwoPi);
    lambda_ = store(shift_);
    eq0_ = kSafety * (2 * kAtan2Ulps + 7.1) * kU * std::numbers::pi;
    es0_ = kSafety * 3.1 * kU * (b + std::fabs(lambda_));
}

double& FastColumnKernel::table(int which, std::int32_t i) {
    const auto rows = static_cast<std::size_t>(padded_rows_);
    return table_[static_cast<std::size_t>(which) * rows + static_cast<std::size_t>(i)];
}

// The source of every pixel of a pole row.
SourcePixel FastColumnKernel::pole_source(steps::Rotation rotation) const {
    const steps::SphereAngles angles =
        rotation == steps::Rotation::NorthPole ? steps::north_pole(s_.phi0_deg) : steps::south_pole(s_.phi0_deg);
    const std::int32_t x = source_x(angles.q);
    return {x, source_y(angles.phi)};
}

// The values a row's pixels near a boundary may share instead of going exact.
// This and set_estimate_bounds are inline: a call per row spills the x87
// registers and made the set-up measurably slower.
inline void FastColumnKernel::set_shared_values(std::int32_t i, const steps::RowProducts& row) {
    // w is one double in every column when the column term cannot move it.
    const ext a = std::fabs(row.cos_mr_cp);
    const double w_low = store(row.sin_mr_sp - a);
    const double w_high = store(row.sin_mr_sp + a);
    if (w_low == w_high) table(kSharedY, i) = y_from_w(w_low);
    table(kAbsTanCp, i) = rounded_up(std::fabs(row.tan_mr_cp));
}

// The row's estimate terms and error bounds; false when its w estimate is
// too loose to be used.
inline bool FastColumnKernel::set_estimate_bounds(std::int32_t i, const steps::RowProducts& row) {
    const double abs_t = static_cast<double>(std::fabs(row.tan_mr_cp));
    const double abs_a = static_cast<double>(std::fabs(row.cos_mr_cp));
    const double abs_b = static_cast<double>(std::fabs(row.sin_mr_sp));
    const double delta_d = 4 * kU * (std::fabs(tilt_.sp) + abs_t) + 2e-20;
    const double delta_w = 5 * kU * (abs_a + abs_b) + 0x1p-1000;
    if (!(delta_d < kInf && delta_w <= kMaxDeltaW)) return false;

    const double w_max = kWLimit + delta_w;
    const double k = 1 / std::sqrt((1 - w_max) * (1 + w_max));
    constexpr double pi = std::numbers::pi;
    const double e_phi =
        kAsinUlps * kU * pi + 1.01 * (2 * kV + kU) * pi / 2 + 1.01 * (2.01 * kV * k + kV) + k * delta_w;
    table(kTanCp, i) = static_cast<double>(row.tan_mr_cp);
    table(kCosCp, i) = static_cast<double>(row.cos_mr_cp);
    table(kSinSp, i) = static_cast<double>(row.sin_mr_sp);
    table(kDeltaD, i) = delta_d;
    table(kQNum, i) = kSafety * delta_d;
    table(kRowBound, i) = kSafety * (q_scale_ * e_phi + 1.1 * kU * s_.b);
    return true;
}

// --- Estimates, scalar version ----------------------------------------------

namespace fast {

Tally estimate_scalar(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix) {
    // A local copy: the compiler need not reload the pointers after each store.
    const RowTables t = job.rows;
    const std::int64_t b = job.b;
    const double b_quarter = 0.25 * job.b;
    const double abs_sin_l = std::fabs(job.sin_l);
    Tally tally;
    for (std::int32_t i = i0; i < i1; ++i) {
        const double d = job.sp_cos_l - t.tan_cp[i];
        const double w = t.cos_cp[i] * job.cos_l + t.sin_sp[i];
        const double q = Sleef_atan2d1_u35purec(job.sin_l, d);
        const double phi = Sleef_asind1_u35purec(w);
        const double q_wrapped = q < 0 ? q + job.two_pi : q;
        const double sum_x = q_wrapped * job.q_scale + job.lambda;
        const double sum_y = b_quarter - phi * job.q_scale;

        const double m = std::max(abs_sin_l, std::fabs(d) - t.delta_d[i]);
        const double e_q = job.eq0 + t.q_num[i] / m;
        const double e_s = e_q * job.q_scale + job.es0;
        const bool x_ok = std::fabs(q) > e_q && std::fabs(sum_x - std::nearbyint(sum_x)) > e_s;
        const bool y_ok = std::fabs(w) <= job.w_limit && std::fabs(sum_y - std::nearbyint(sum_y)) > t.row_bound[i];

        std::int32_t* const pair = xy + 2 * (i - i0);
        std::uint8_t bits = 0;
        if (x_ok) {
            std::int64_t u = static_cast<std::int64_t>(sum_x) % b;
            if (u < 0) u += b;
            pair[0] = static_cast<std::int32_t>(b - 1 - u);
        } else if (t.abs_tan_cp[i] <= job.tau) {
            pair[0] = static_cast<std::int32_t>(job.x_shared);
            ++tally.shared;
        } else {
            bits |= kFixX;
        }
        if (y_ok) {
            pair[1] = static_cast<std::int32_t>(sum_y);
        } else if (t.shared_y[i] == t.shared_y[i]) {  // not NaN
            pair[1] = static_cast<std::int32_t>(t.shared_y[i]);
            ++tally.shared;
        } else {
            bits |= kFixY;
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

std::int32_t FastColumnKernel::map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error, FastStats* stats,
                                          std::int32_t rows) const {
    const std::int32_t end = rows < 0 ? rows_ : std::min(rows, rows_);
    if (!usable_ || !sse_mode_is_default()) return map_exactly(x, 0, end, out, error, stats);

    fpu::Scope scope;
    Column col;
    try {
        col = column_terms(x);
    } catch (...) {
        // Every pixel uses these terms; map_pixel fails at the first.
        error = std::current_exception();
        return 0;
    }
    return map_rows_of(col, 0, end, out, error, stats);
}

FastColumnKernel::Column FastColumnKernel::column(std::int32_t x) const {
    if (!usable_) throw std::logic_error("column terms of settings whose pixels may fail");
    fpu::Scope scope;
    return column_terms(x);
}

void FastColumnKernel::map_rows(std::int32_t x, const Column& col, std::int32_t first, std::int32_t rows,
                                SourcePixel* out) const {
    const std::int32_t end = std::min(rows, rows_);
    std::exception_ptr error;
    if (!usable_ || !sse_mode_is_default()) {
        map_exactly(x, first, end, out, error, nullptr);
    } else {
        fpu::Scope scope;
        map_rows_of(col, first, end, out, error, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

// Rows [first, end) of a column through the estimate and its fix-up.
std::int32_t FastColumnKernel::map_rows_of(const Column& col, std::int32_t first, std::int32_t end, SourcePixel* out,
                                           std::exception_ptr& error, FastStats* stats) const {
    const fast::Job job = job_for(col);
    FastStats counts;
    std::uint8_t fix[kChunk];
    for (std::int32_t i0 = first; i0 < end; i0 += kChunk) {
        const std::int32_t i1 = std::min(end, i0 + kChunk);
        SourcePixel* const chunk = out + (i0 - first);
        const fast::Tally tally = estimate(col, job, i0, i1, chunk, fix);
        counts.pixels += static_cast<std::uint64_t>(i1 - i0);
        counts.shared += static_cast<std::uint64_t>(tally.shared);
        if (tally.flagged == 0) continue;
        const std::int32_t failed = fix_up(col, i0, i1, fix, chunk, counts, error);
        if (failed < i1) {
            if (stats) {
                counts.pixels -= static_cast<std::uint64_t>(i1 - failed);
                *stats += counts;
            }
            return failed;
        }
    }
    if (stats) *stats += counts;
    return end;
}

// Every pixel through map_pixel, for settings outside the proven region.
std::int32_t FastColumnKernel::map_exactly(std::int32_t x, std::int32_t first, std::int32_t rows, SourcePixel* out,
                                           std::exception_ptr& error, FastStats* stats) const {
    fpu::Scope scope;
    std::int32_t done = first;
    for (; done < rows; ++done) {
        try {
            out[done - first] = map_pixel(s_, x, done);
        } catch (...) {
            error = std::current_exception();
            break;
        }
    }
    if (stats) {
        const auto mapped = static_cast<std::uint64_t>(done - first);
        stats->pixels += mapped;
        stats->exact_pixels += mapped;
        stats->exact_columns += mapped;
        stats->exact_rows += mapped;
    }
    return done;
}

// The column's exact terms, and the X its rows share where d cannot differ.
FastColumnKernel::Column FastColumnKernel::column_terms(std::int32_t x) const {
    Column col;
    col.l = steps::longitude(s_.sigma_deg, steps::theta(x, s_.c));

    // The rows whose d is provably the same double: |T| <= tau.
    const ext p = steps::sp_cos_l(tilt_, col.l.cos_l);
    const double d = store(p);
    col.sp_cos_l = tilt_.sp * col.l.cos_l;
    const ext mid_low = (static_cast<ext>(d) + std::nextafter(d, -kInf)) / 2;
    const ext mid_high = (static_cast<ext>(d) + std::nextafter(d, kInf)) / 2;
    const ext tau = std::min(p - mid_low, mid_high - p) / 2;
    if (tau >= 0 && store(p - tau) == d && store(p + tau) == d) {
        col.tau = rounded_down(tau);
        col.x_shared = x_from_d(d, col.l.sin_l);
    }
    col.estimable = col.l.sin_l != 0 && std::fabs(col.l.sin_l) <= 1 && std::fabs(col.l.cos_l) <= 1;
    return col;
}

// The estimate's job for one column; the row table pointers are set up here
// only, for both versions of the estimate.
fast::Job FastColumnKernel::job_for(const Column& col) const {
    const double* const t = table_.data();
    const auto rows_of = [&](Table which) { return t + static_cast<std::ptrdiff_t>(which) * padded_rows_; };
    fast::Job job{};
    job.rows.tan_cp = rows_of(kTanCp);
    job.rows.cos_cp = rows_of(kCosCp);
    job.rows.sin_sp = rows_of(kSinSp);
    job.rows.delta_d = rows_of(kDeltaD);
    job.rows.q_num = rows_of(kQNum);
    job.rows.row_bound = rows_of(kRowBound);
    job.rows.abs_tan_cp = rows_of(kAbsTanCp);
    job.rows.shared_y = rows_of(kSharedY);
    job.b = s_.b;
    job.q_scale = q_scale_;
    job.lambda = lambda_;
    job.eq0 = eq0_;
    job.es0 = es0_;
    job.w_limit = kWLimit;
    job.two_pi = store(kTwoPi);
    job.cos_l = col.l.cos_l;
    job.sin_l = col.l.sin_l;
    job.sp_cos_l = col.sp_cos_l;
    job.tau = col.tau;
    job.x_shared = static_cast<double>(col.x_shared);
    return job;
}

// Estimates rows [i0, i1) into out[0 .. i1 - i0), flagging in fix what the estimate left.
fast::Tally FastColumnKernel::estimate(const Column& col, const fast::Job& job, std::int32_t i0, std::int32_t i1,
                                       SourcePixel* out, std::uint8_t* fix) const {
    if (!col.estimable) {
        std::memset(fix, kFixX | kFixY, static_cast<std::size_t>(i1 - i0));
        return {i1 - i0, 0};
    }
    auto* const xy = reinterpret_cast<std::int32_t*>(out);
    if (path_ == FastPath::Avx2) return fast::estimate_avx2(job, i0, i1, xy, fix);
    return fast::estimate_scalar(job, i0, i1, xy, fix);
}

// Recomputes on the x87 unit what the estimate flagged in rows [i0, i1), held in out[0 .. i1 - i0).
// Returns i1, or the first row that failed, with `error` set.
std::int32_t FastColumnKernel::fix_up(const Column& col, std::int32_t i0, std::int32_t i1, const std::uint8_t* fix,
                                      SourcePixel* out, FastStats& counts, std::exception_ptr& error) const {
    for (std::int32_t i = i0; i < i1; ++i) {
        const std::uint8_t bits = fix[i - i0];
        if (bits == 0) continue;
        const Row& row = row_[static_cast<std::size_t>(i)];
        if (row.kind == RowKind::Pole) {
            out[i - i0] = row.pole;
            continue;
        }
        try {
            if (bits & kFixX) {
                const double d = steps::d(steps::sp_cos_l(tilt_, col.l.cos_l), row.products);
                out[i - i0].x = x_from_d(d, col.l.sin_l);
            }
            if (bits & kFixY) out[i - i0].y = y_from_w(steps::w(row.products, col.l.cos_l));
        } catch (...) {
            error = std::current_exception();
            return i;
        }
        counts.exact_columns += bits & kFixX;
        counts.exact_rows += bits >> 1;
        ++counts.exact_pixels;
    }
    return i1;
}

}  // namespace orbenza::projection
