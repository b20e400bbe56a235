// Smooth resampling's filtered 8-bit pixels with AVX2: footprints of up to
// 16 columns in 16-bit fixed point, wider ones in single precision. Compiled with -mavx2 -mfma and called only on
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

// Column weights 2k and 2k + 1, spread over the two pixels' lanes.
inline __m256 weight_pair(const float* wx, int k) {
    const __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(wx + 2 * k)));
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// The pixel of the two halves' sum, each sample rounded to the nearest within [0, 255].
template <int Bytes>
void store_pixel(__m256 all, std::uint8_t* out) {
    __m128 v = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    v = _mm_add_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255)), _mm_set1_ps(0.5f));
    const __m128i words = _mm_cvttps_epi32(v);
    const auto bytes =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(words, words), words)));
    std::memcpy(out, &bytes, Bytes);
}

// Footprints of up to 16 columns in 16-bit fixed point: weights in units of
// 2^-14, four pixels to a register, a pair of them in each half, their
// samples side by side as 16-bit lanes, so that one multiply-add of pairs
// gives a pair's weighted samples as four 32-bit lanes.
constexpr float kOne = 1 << 14;

// Where each byte of 16 bytes read at a pixel comes from: in each half,
// 16-bit lane 2n + j holds sample n of pixel j of the half's pair (pixels 0
// and 1 in the lower half, 2 and 3 in the upper), the other lanes zero.
template <int Bytes>
constexpr std::array<std::int8_t, 32> kQuad = [] {
    std::array<std::int8_t, 32> order{};
    order.fill(-1);
    for (int half = 0; half < 2; ++half)
        for (int pixel = 0; pixel < 2; ++pixel)
            for (int n = 0; n < Bytes; ++n)
                order[16 * half + 4 * n + 2 * pixel] = static_cast<std::int8_t>((2 * half + pixel) * Bytes + n);
    return order;
}();

template <int Bytes>
__m256i four_pixels(const std::uint8_t* p) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kQuad<Bytes>.data())));
}

// Column weights 4k to 4k + 3 in fixed point, each pair spread over its half.
inline __m256i weight_quad(const float* wx, int k) {
    const __m128i words = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(wx + 4 * k), _mm_set1_ps(kOne)));
    const __m128i halves = _mm_packs_epi32(words, words);  // w0 w1 w2 w3, as two pairs
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(halves), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

template <int Bytes, int Rows, int Quads>
void filter_fixed(const std::uint8_t* const* rows, int row_count, const float* wy, std::int32_t first, int quad_count,
                  const float* wx, std::uint8_t* out) {
    const int row_total = Rows > 0 ? Rows : row_count;
    const int quad_total = Quads > 0 ? Quads : quad_count;
    __m256i quads[4];
    for (int k = 0; k < quad_total; ++k) quads[k] = weight_quad(wx, k);
    const std::size_t offset = static_cast<std::size_t>(first) * Bytes;
    __m256 all = _mm256_setzero_ps();
    for (int r = 0; r < row_total; ++r) {
        const std::uint8_t* p = rows[r] + offset;
        __m256i line = _mm256_madd_epi16(four_pixels<Bytes>(p), quads[0]);
        for (int k = 1; k < quad_total; ++k)
            line = _mm256_add_epi32(line, _mm256_madd_epi16(four_pixels<Bytes>(p + 4 * k * Bytes), quads[k]));
        all = _mm256_fmadd_ps(_mm256_cvtepi32_ps(line), _mm256_set1_ps(wy[r] * (1 / kOne)), all);
    }
    store_pixel<Bytes>(all, out);
}

template <int Bytes>
void filter(const std::uint8_t* const* rows, int row_count, const float* wy, std::int32_t first, int count,
            const float* wx, std::uint8_t* out) {
    const int quad_count = (count + 3) / 4;
    if (row_count == 4) {
        switch (quad_count) {
            case 1: return filter_fixed<Bytes, 4, 1>(rows, 4, wy, first, 1, wx, out);
            case 2: return filter_fixed<Bytes, 4, 2>(rows, 4, wy, first, 2, wx, out);
            case 3: return filter_fixed<Bytes, 4, 3>(rows, 4, wy, first, 3, wx, out);
            case 4: return filter_fixed<Bytes, 4, 4>(rows, 4, wy, first, 4, wx, out);
            default: break;
        }
    }
    if (quad_count <= 4) return filter_fixed<Bytes, 0, 0>(rows, row_count, wy, first, quad_count, wx, out);
    // Wider footprints, whose small weights want more bits, in single precision.
    const int pair_count = (count + 1) / 2;
    const std::size_t offset = static_cast<std::size_t>(first) * Bytes;
    __m256 all = _mm256_setzero_ps();
    for (int r = 0; r < row_count; ++r) {
        const std::uint8_t* p = rows[r] + offset;
        __m256 line = _mm256_mul_ps(two_pixels<Bytes>(p), weight_pair(wx, 0));
        for (int k = 1; k < pair_count; ++k)
            line = _mm256_fmadd_ps(two_pixels<Bytes>(p + 2 * k * Bytes), weight_pair(wx, k), line);
        all = _mm256_fmadd_ps(line, _mm256_set1_ps(wy[r]), all);
    }
    store_pixel<Bytes>(all, out);
}

}  // namespace

FilterU8 filter_u8_avx2(int bytes) {
    switch (bytes) {
        case 1: return filter<1>;
        case 2: return filter<2>;
        case 3: return filter<3>;
        default: return filter<4>;
    }
}

}  // namespace orbenza::projection::smooth
