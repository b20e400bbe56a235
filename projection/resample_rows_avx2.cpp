// Smooth resampling's weighted sums of 8-bit pixels, two pixels to a
// register with AVX2. Compiled with -mavx2 -mfma and called only on
// processors that have both.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "resample_rows.h"

namespace orbenza::projection::smooth {

namespace {

// Where each byte lane of two pixels' lanes comes from: sample n of pixel j
// goes to lane 4 j + n, the other lanes are zero (-1 selects none).
template <int Bytes>
constexpr std::array<std::int8_t, 16> kSpread = [] {
    std::array<std::int8_t, 16> order{};
    order.fill(-1);
    for (int pixel = 0; pixel < 2; ++pixel)
        for (int n = 0; n < Bytes; ++n) order[4 * pixel + n] = static_cast<std::int8_t>(pixel * Bytes + n);
    return order;
}();

// Two neighbouring pixels of BYTES samples as eight lanes, a pixel's samples
// in lanes 0 to 3 and 4 to 7; lanes beyond its samples are zero.
template <int Bytes>
__m256 two_pixels(const std::uint8_t* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    const __m128i spread = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread<Bytes>.data()));
    const __m128i lanes = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), spread);
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lanes));
}

// The common footprint, four columns of four rows, unrolled.
template <int Bytes>
void sum_4x4(const std::uint8_t* const* rows, const float* wy, std::int32_t first, const float* wx, float* total) {
    const __m256 w01 = _mm256_setr_m128(_mm_set1_ps(wx[0]), _mm_set1_ps(wx[1]));
    const __m256 w23 = _mm256_setr_m128(_mm_set1_ps(wx[2]), _mm_set1_ps(wx[3]));
    const std::size_t offset = static_cast<std::size_t>(first) * Bytes;
    __m256 line[4];
    for (int r = 0; r < 4; ++r) {
        const std::uint8_t* p = rows[r] + offset;
        line[r] = _mm256_fmadd_ps(two_pixels<Bytes>(p + 2 * Bytes), w23, _mm256_mul_ps(two_pixels<Bytes>(p), w01));
    }
    const __m256 upper = _mm256_fmadd_ps(line[1], _mm256_set1_ps(wy[1]), _mm256_mul_ps(line[0], _mm256_set1_ps(wy[0])));
    const __m256 lower = _mm256_fmadd_ps(line[3], _mm256_set1_ps(wy[3]), _mm256_mul_ps(line[2], _mm256_set1_ps(wy[2])));
    const __m256 all = _mm256_add_ps(upper, lower);
    _mm_storeu_ps(total, _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)));
}

template <int Bytes>
void sum(const std::uint8_t* const* rows, int row_count, const float* wy, std::int32_t first, int count,
         const float* wx, float* total) {
    if (count == 4 && row_count == 4) return sum_4x4<Bytes>(rows, wy, first, wx, total);
    // The column weights two at a time, spread over the two pixels' lanes.
    constexpr int kMostPairs = 32;
    __m256 pairs[kMostPairs];
    const int pair_count = (count + 1) / 2;
    for (int k = 0; k < pair_count; ++k) {
        const float second = 2 * k + 1 < count ? wx[2 * k + 1] : 0.0f;
        pairs[k] = _mm256_setr_m128(_mm_set1_ps(wx[2 * k]), _mm_set1_ps(second));
    }
    const std::size_t offset = static_cast<std::size_t>(first) * Bytes;
    __m256 all = _mm256_setzero_ps();
    for (int r = 0; r < row_count; ++r) {
        const std::uint8_t* p = rows[r] + offset;
        __m256 line = _mm256_mul_ps(two_pixels<Bytes>(p), pairs[0]);
        for (int k = 1; k < pair_count; ++k)
            line = _mm256_fmadd_ps(two_pixels<Bytes>(p + 2 * k * Bytes), pairs[k], line);
        all = _mm256_fmadd_ps(line, _mm256_set1_ps(wy[r]), all);
    }
    _mm_storeu_ps(total, _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)));
}

}  // namespace

void sum_u8_avx2(const std::uint8_t* const* rows, int row_count, const float* wy, int bytes, std::int32_t first,
                 int count, const float* wx, float* total) {
    switch (bytes) {
        case 1: return sum<1>(rows, row_count, wy, first, count, wx, total);
        case 2: return sum<2>(rows, row_count, wy, first, count, wx, total);
        case 3: return sum<3>(rows, row_count, wy, first, count, wx, total);
        default: return sum<4>(rows, row_count, wy, first, count, wx, total);
    }
}

}  // namespace orbenza::projection::smooth
