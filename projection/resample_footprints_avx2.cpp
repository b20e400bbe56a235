// The footprints of smooth resampling four made pixels at a time with AVX2.
// Compiled with -mavx2 -mfma and called only on processors that have both;
// no fused multiply-adds, so that each operation rounds as the scalar
// version's does.
#include <immintrin.h>

#include <cmath>

#include "arc_tangent_avx2.h"
#include "resample_footprints.h"

namespace orbenza::projection::smooth {

namespace {

// Each wrapper is one instruction, so every step below rounds once, as in the scalar version.
__m256d mul(__m256d a, __m256d b) {
    return _mm256_mul_pd(a, b);
}
__m256d add(__m256d a, __m256d b) {
    return _mm256_add_pd(a, b);
}
__m256d sub(__m256d a, __m256d b) {
    return _mm256_sub_pd(a, b);
}
__m256d div(__m256d a, __m256d b) {
    return _mm256_div_pd(a, b);
}

}  // namespace

// p is the unit point (cm cos l, cm sin l, sm) rotated by phi0; a and d are its changes over one
// column (l falls by column_angle) and one row (m falls by row_angle), that is, p's derivatives
// times minus those angles.
void footprints_avx2(const RowFrame& r, const double* sin_l, const double* cos_l, std::int32_t count,
                     const Footprints& out) {
    const __m256d sp = _mm256_set1_pd(r.sp), cp = _mm256_set1_pd(r.cp);
    const __m256d sm = _mm256_set1_pd(r.sm), cm = _mm256_set1_pd(r.cm), minus_cm = _mm256_set1_pd(-r.cm);
    const __m256d column_angle = _mm256_set1_pd(r.column_angle), row_angle = _mm256_set1_pd(r.row_angle);
    const __m256d tc = _mm256_set1_pd(r.to_columns), shift = _mm256_set1_pd(r.shift);
    const __m256d b = _mm256_set1_pd(r.b), zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
    const __m256d quarter_turn = _mm256_set1_pd(r.b / 4);
    const __m256d pole = _mm256_set1_pd(1e-24), unbounded = _mm256_set1_pd(HUGE_VAL);
    const __m256d sm_cp = mul(sm, cp), sm_sp = mul(sm, sp);
    // d's term from sm's change, -cm row_angle, is the same for the whole row, so its rotated
    // parts are formed once.
    const __m256d wz = mul(minus_cm, row_angle);
    const __m256d wz_cp = mul(wz, cp), wz_sp = mul(wz, sp);
    for (std::int32_t k = 0; k < count; k += 4) {
        const __m256d ls = _mm256_loadu_pd(sin_l + k), lc = _mm256_loadu_pd(cos_l + k);
        const __m256d ux = mul(cm, lc);
        const __m256d px = sub(mul(ux, sp), sm_cp), py = mul(cm, ls), pz = add(mul(ux, cp), sm_sp);
        const __m256d vx = mul(mul(cm, ls), column_angle);
        const __m256d ax = mul(vx, sp), ay = mul(mul(minus_cm, lc), column_angle), az = mul(vx, cp);
        const __m256d wx = mul(mul(sm, lc), row_angle);
        const __m256d dx = sub(mul(wx, sp), wz_cp), dy = mul(mul(sm, ls), row_angle), dz = add(mul(wx, cp), wz_sp);

        const __m256d rho2 = add(mul(px, px), mul(py, py));
        const __m256d rho = _mm256_sqrt_pd(rho2);
        const __m256d lon = atan2_pd(py, px), lat = atan2_pd(pz, rho);

        // Longitude changes by (px dpy - py dpx) / rho2 and latitude by (rho2 dpz - pz (px dpx +
        // py dpy)) / rho, since p is a unit vector; sx and sy are these gradients' lengths over
        // both directions, in texture pixels.
        const __m256d lon_a = sub(mul(px, ay), mul(py, ax));
        const __m256d lon_b = sub(mul(px, dy), mul(py, dx));
        const __m256d lat_a = sub(mul(rho2, az), mul(pz, add(mul(px, ax), mul(py, ay))));
        const __m256d lat_b = sub(mul(rho2, dz), mul(pz, add(mul(px, dx), mul(py, dy))));
        const __m256d inverse = div(_mm256_set1_pd(1), rho2);
        __m256d sx = mul(mul(_mm256_sqrt_pd(add(mul(lon_a, lon_a), mul(lon_b, lon_b))), inverse), tc);
        __m256d sy = mul(mul(_mm256_sqrt_pd(add(mul(lat_a, lat_a), mul(lat_b, lat_b))), mul(rho, inverse)), tc);
        // Where rho2 < 1e-24 the longitude has no derivative, so scale_x is infinite and scale_y
        // is p's whole movement, sqrt(|a|² + |d|²), in texture pixels.
        const __m256d at_pole = _mm256_cmp_pd(rho2, pole, _CMP_LT_OQ);
        if (!_mm256_testz_pd(at_pole, at_pole)) {
            const __m256d along = add(add(mul(ax, ax), mul(ay, ay)), mul(az, az));
            const __m256d down = add(add(mul(dx, dx), mul(dy, dy)), mul(dz, dz));
            sx = _mm256_blendv_pd(sx, unbounded, at_pole);
            sy = _mm256_blendv_pd(sy, mul(_mm256_sqrt_pd(add(along, down)), tc), at_pole);
        }

        // x is wrapped into [0, b): with b = 8 and x = -3, floor(-3/8) = -1 gives 5. A lane found
        // outside, such as a NaN or a tiny negative x rounding to exactly b, is stored as 0.
        __m256d x = sub(sub(b, half), add(mul(lon, tc), shift));
        x = sub(x, mul(b, _mm256_floor_pd(div(x, b))));
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(x, b, _CMP_LT_OQ));
        _mm256_storeu_pd(out.x + k, _mm256_and_pd(x, inside));
        // Latitude zero lands on row b / 4 - 1/2.
        _mm256_storeu_pd(out.y + k, sub(sub(quarter_turn, mul(lat, tc)), half));
        _mm256_storeu_pd(out.scale_x + k, sx);
        _mm256_storeu_pd(out.scale_y + k, sy);
    }
}

}  // namespace orbenza::projection::smooth
