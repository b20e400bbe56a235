// The estimate of the fast column kernel, four rows at a time with AVX2.
// Compiled with -mavx2 -mfma and called only on processors that have both.
// Same arithmetic and the same decisions as estimate_scalar: each of our own
// operations is one rounded multiply, add or subtract (no contraction), and the
// SLEEF functions have the same documented bound as the scalar ones.
#include <immintrin.h>
#include <sleef.h>

#include "fast_kernel.h"

namespace orbenza::projection::fast {

Tally estimate_avx2(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix) {
    // A local copy: the compiler need not reload the pointers after each store.
    const RowTables t = job.rows;

    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d cos_l = _mm256_set1_pd(job.cos_l);
    const __m256d sin_l = _mm256_set1_pd(job.sin_l);
    const __m256d abs_sin_l = _mm256_andnot_pd(sign, sin_l);
    const __m256d sp_cos_l = _mm256_set1_pd(job.sp_cos_l);
    const __m256d two_pi = _mm256_set1_pd(job.two_pi);
    const __m256d q_scale = _mm256_set1_pd(job.q_scale);
    const __m256d lambda = _mm256_set1_pd(job.lambda);
    const __m256d eq0 = _mm256_set1_pd(job.eq0);
    const __m256d es0 = _mm256_set1_pd(job.es0);
    const __m256d w_limit = _mm256_set1_pd(job.w_limit);
    const __m256d b = _mm256_set1_pd(job.b);
    const __m256d b_minus_1 = _mm256_set1_pd(job.b - 1.0);
    const __m256d b_quarter = _mm256_set1_pd(0.25 * job.b);
    const __m256d tau = _mm256_set1_pd(job.tau);
    const __m256d x_shared = _mm256_set1_pd(job.x_shared);

    Tally tally;
    for (std::int32_t i = i0; i < i1; i += 4) {
        const __m256d d = _mm256_sub_pd(sp_cos_l, _mm256_loadu_pd(t.tan_cp + i));
        const __m256d w =
            _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(t.cos_cp + i), cos_l), _mm256_loadu_pd(t.sin_sp + i));
        const __m256d q = Sleef_atan2d4_u35avx2(sin_l, d);
        const __m256d phi = Sleef_asind4_u35avx2(w);
        const __m256d q_wrapped = _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(q, zero, _CMP_LT_OQ), two_pi));
        const __m256d sum_x = _mm256_add_pd(_mm256_mul_pd(q_wrapped, q_scale), lambda);
        const __m256d sum_y = _mm256_sub_pd(b_quarter, _mm256_mul_pd(phi, q_scale));

        // The bounds: see fast_mapping.cpp.
        const __m256d d_low = _mm256_sub_pd(_mm256_andnot_pd(sign, d), _mm256_loadu_pd(t.delta_d + i));
        const __m256d m = _mm256_max_pd(abs_sin_l, d_low);
        const __m256d e_q = _mm256_add_pd(eq0, _mm256_div_pd(_mm256_loadu_pd(t.q_num + i), m));
        const __m256d e_s = _mm256_add_pd(_mm256_mul_pd(e_q, q_scale), es0);
        constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
        const __m256d off_x = _mm256_andnot_pd(sign, _mm256_sub_pd(sum_x, _mm256_round_pd(sum_x, kNearest)));
        const __m256d off_y = _mm256_andnot_pd(sign, _mm256_sub_pd(sum_y, _mm256_round_pd(sum_y, kNearest)));
        const __m256d x_ok = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, q), e_q, _CMP_GT_OQ),
                                           _mm256_cmp_pd(off_x, e_s, _CMP_GT_OQ));
        const __m256d y_ok = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, w), w_limit, _CMP_LE_OQ),
                                           _mm256_cmp_pd(off_y, _mm256_loadu_pd(t.row_bound + i), _CMP_GT_OQ));

        // k mod b, brought into 0 .. b - 1: |k| < 2^30, so the quotient's floor is
        // off by at most one and the products are exact.
        const __m256d k = _mm256_round_pd(sum_x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d n = _mm256_floor_pd(_mm256_div_pd(k, b));
        __m256d u = _mm256_sub_pd(k, _mm256_mul_pd(n, b));
        u = _mm256_add_pd(u, _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_LT_OQ), b));
        u = _mm256_sub_pd(u, _mm256_and_pd(_mm256_cmp_pd(u, b, _CMP_GE_OQ), b));
        // Too near a boundary: the shared column or row value where there is one.
        const __m256d row_y = _mm256_loadu_pd(t.shared_y + i);
        const __m256d x_share =
            _mm256_andnot_pd(x_ok, _mm256_cmp_pd(_mm256_loadu_pd(t.abs_tan_cp + i), tau, _CMP_LE_OQ));
        const __m256d y_share = _mm256_andnot_pd(y_ok, _mm256_cmp_pd(row_y, row_y, _CMP_ORD_Q));
        const __m256d x_final = _mm256_blendv_pd(_mm256_sub_pd(b_minus_1, u), x_shared, x_share);
        const __m256d y_final = _mm256_blendv_pd(sum_y, row_y, y_share);
        const __m128i source_x = _mm256_cvttpd_epi32(x_final);
        const __m128i source_y = _mm256_cvttpd_epi32(y_final);
        const __m128i low = _mm_unpacklo_epi32(source_x, source_y);
        const __m128i high = _mm_unpackhi_epi32(source_x, source_y);

        const int done_x = _mm256_movemask_pd(_mm256_or_pd(x_ok, x_share));
        const int done_y = _mm256_movemask_pd(_mm256_or_pd(y_ok, y_share));
        const int bad_x = ~done_x & 15;
        const int bad_y = ~done_y & 15;
        const std::int32_t lanes = i1 - i < 4 ? i1 - i : 4;
        std::int32_t* const pairs = xy + 2 * (i - i0);
        if (lanes == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 4), high);
        } else {
            alignas(16) std::int32_t tail[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), low);
            _mm_store_si128(reinterpret_cast<__m128i*>(tail + 4), high);
            for (std::int32_t j = 0; j < 2 * lanes; ++j) pairs[j] = tail[j];
        }
        const int live = (1 << lanes) - 1;
        const int shared_lanes = (_mm256_movemask_pd(x_share) & live) | ((_mm256_movemask_pd(y_share) & live) << 4);
        tally.shared += __builtin_popcount(static_cast<unsigned>(shared_lanes));
        for (std::int32_t j = 0; j < lanes; ++j) {
            const auto bits = static_cast<std::uint8_t>(((bad_x >> j) & 1) | (((bad_y >> j) & 1) << 1));
            fix[i - i0 + j] = bits;
            tally.flagged += bits != 0;
        }
    }
    return tally;
}

}  // namespace orbenza::projection::fast
