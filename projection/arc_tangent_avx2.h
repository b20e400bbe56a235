// Arc tangents of four doubles with AVX2 and FMA, for the files compiled for
// them: within about 2 ulp of the exact atan2, signed zeros as the C library
// treats them; inputs are finite.
#pragma once

#include <immintrin.h>

namespace orbenza::projection::smooth {

// atan2(y, x) lane by lane. The quotient of the smaller magnitude by the
// larger is taken to within tan(pi/8) of 0 by one division (through
// (t - 1) / (t + 1) and pi/4 above tan(pi/8)); there
//   atan t = t + t z P(z), z = t^2,
// P a polynomial of degree 10 in z fitted (Chebyshev) to within 3.2e-17 of
// (atan(sqrt z) / sqrt z - 1) / z on [0, tan^2(pi/8)]. The multiples of pi are
// added as two doubles each.
inline __m256d atan2_pd(__m256d y, __m256d x) {
    static constexpr double kP[] = {-0.01917688711906226, 0.03923165829558719,  -0.0508544973794026,
                                    0.0585814891280221,   -0.06664511447381948, 0.07692183190826087,
                                    -0.09090904578123903, 0.11111111015256361,  -0.14285714284666542,
                                    0.1999999999999552,   -0.3333333333333333};
    const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
    const __m256d ax = _mm256_andnot_pd(sign, x), ay = _mm256_andnot_pd(sign, y);
    // t = small / large in [0, 1]; above tan(pi/8), (small - large) / (small + large).
    const __m256d swap = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
    const __m256d small = _mm256_blendv_pd(ay, ax, swap), large = _mm256_blendv_pd(ax, ay, swap);
    const __m256d high = _mm256_cmp_pd(small, _mm256_mul_pd(large, _mm256_set1_pd(0.41421356237309503)), _CMP_GT_OQ);
    const __m256d top = _mm256_blendv_pd(small, _mm256_sub_pd(small, large), high);
    const __m256d bottom = _mm256_blendv_pd(large, _mm256_add_pd(small, large), high);
    // Both zero: atan2 of zeros is 0 before the signs and quadrants are applied.
    const __m256d t = _mm256_andnot_pd(_mm256_cmp_pd(bottom, zero, _CMP_EQ_OQ), _mm256_div_pd(top, bottom));
    const __m256d z = _mm256_mul_pd(t, t);
    __m256d p = _mm256_set1_pd(kP[0]);
    for (int i = 1; i < 11; ++i) p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(kP[i]));
    __m256d a = _mm256_fmadd_pd(_mm256_mul_pd(t, z), p, t);
    // pi/4 above tan(pi/8); pi/2 - a where |y| > |x|; pi - a where x is negative.
    a = _mm256_add_pd(_mm256_add_pd(a, _mm256_and_pd(high, _mm256_set1_pd(3.061616997868383e-17))),
                      _mm256_and_pd(high, _mm256_set1_pd(0.7853981633974483)));
    a = _mm256_blendv_pd(
        a, _mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(1.5707963267948966), a), _mm256_set1_pd(6.123233995736766e-17)),
        swap);
    a = _mm256_blendv_pd(
        a, _mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(3.141592653589793), a), _mm256_set1_pd(1.2246467991473532e-16)),
        x);
    return _mm256_xor_pd(a, _mm256_and_pd(y, sign));
}

}  // namespace orbenza::projection::smooth
