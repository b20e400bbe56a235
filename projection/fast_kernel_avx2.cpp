// The estimate of the fast column kernel, four rows at a time with AVX2.
// Compiled with -mavx2 -mfma and called only on processors that have both.
// Same arithmetic and the same decisions as estimate_scalar: each of our own
// operations is one rounded multiply, add or subtract (no contraction), and the
// SLEEF functions have the same documented bound as the scalar ones.
#include <immintrin.h>
#include <sleef.h>

#include <array>
#include <cstring>

#include "fast_kernel.h"

namespace orbenza::projection::fast {

namespace {

// The fix bytes of four rows, lane j in byte j (little-endian), for the lanes'
// X flags in bits 0 .. 3 of the index and their Y flags in bits 4 .. 7.
constexpr auto kFixBytes = [] {
    std::array<std::uint32_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index)
        for (unsigned j = 0; j < 4; ++j)
            table[index] |= (((index >> j) & 1u) | (((index >> (4 + j)) & 1u) << 1)) << (8 * j);
    return table;
}();

// (X, Y) of the first `lanes` rows of a group of four, as pairs.
inline void store_pairs(std::int32_t* pairs, std::int32_t lanes, __m128i source_x, __m128i source_y) {
    const __m128i low = _mm_unpacklo_epi32(source_x, source_y);
    const __m128i high = _mm_unpackhi_epi32(source_x, source_y);
    if (lanes == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 4), high);
        return;
    }
    alignas(16) std::int32_t tail[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(tail + 4), high);
    std::memcpy(pairs, tail, static_cast<std::size_t>(2 * lanes) * sizeof(std::int32_t));
}

}  // namespace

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
    const __m256d b_inverse = _mm256_set1_pd(1.0 / job.b);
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

        // k mod b, brought into 0 .. b - 1, without a division: with r = fl(1 / b),
        // fl(k r) is k / b within a factor (1 + u)^2, so off by less than
        // 2^30 * 2.01u < 1 as |k| < 2^30. Its floor n is floor(k / b) or a
        // neighbour of it; n b and k - n b are exact (|n b| < 2^31), and k - n b
        // lies in [-b, 2b), which the two corrections bring into [0, b).
        const __m256d k = _mm256_round_pd(sum_x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d n = _mm256_floor_pd(_mm256_mul_pd(k, b_inverse));
        __m256d u = _mm256_sub_pd(k, _mm256_mul_pd(n, b));
        u = _mm256_add_pd(u, _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_LT_OQ), b));
        u = _mm256_sub_pd(u, _mm256_and_pd(_mm256_cmp_pd(u, b, _CMP_GE_OQ), b));
        const __m256d x_estimate = _mm256_sub_pd(b_minus_1, u);
        const std::int32_t lanes = i1 - i < 4 ? i1 - i : 4;
        const int live = (1 << lanes) - 1;
        std::int32_t* const pairs = xy + 2 * (i - i0);
        const int ok_x = _mm256_movemask_pd(x_ok);
        const int ok_y = _mm256_movemask_pd(y_ok);
        if ((ok_x & ok_y & live) == live) {
            // Nearly every group: both coordinates of every row decided, so
            // no lane takes a shared value and the estimates stand as they are.
            store_pairs(pairs, lanes, _mm256_cvttpd_epi32(x_estimate), _mm256_cvttpd_epi32(sum_y));
            std::memset(fix + (i - i0), 0, static_cast<std::size_t>(lanes));
            continue;
        }
        // Too near a boundary: the shared column or row value where there is one.
        const __m256d row_y = _mm256_loadu_pd(t.shared_y + i);
        const __m256d x_share =
            _mm256_andnot_pd(x_ok, _mm256_cmp_pd(_mm256_loadu_pd(t.abs_tan_cp + i), tau, _CMP_LE_OQ));
        const __m256d y_share = _mm256_andnot_pd(y_ok, _mm256_cmp_pd(row_y, row_y, _CMP_ORD_Q));
        const __m256d x_final = _mm256_blendv_pd(x_estimate, x_shared, x_share);
        const __m256d y_final = _mm256_blendv_pd(sum_y, row_y, y_share);
        store_pairs(pairs, lanes, _mm256_cvttpd_epi32(x_final), _mm256_cvttpd_epi32(y_final));

        const int share_x = _mm256_movemask_pd(x_share);
        const int share_y = _mm256_movemask_pd(y_share);
        const int bad_x = ~(ok_x | share_x) & live;
        const int bad_y = ~(ok_y | share_y) & live;
        tally.shared += __builtin_popcount(static_cast<unsigned>((share_x & live) | ((share_y & live) << 4)));
        tally.flagged += __builtin_popcount(static_cast<unsigned>(bad_x | bad_y));
        const std::uint32_t bits = kFixBytes[bad_x | (bad_y << 4)];
        std::memcpy(fix + (i - i0), &bits, static_cast<std::size_t>(lanes));
    }
    return tally;
}

}  // namespace orbenza::projection::fast
