// Smooth resampling's filtered 8-bit pixels with AVX2: footprints of up to
// 16 columns in 16-bit fixed point, wider ones in single precision. Compiled with -mavx2 -mfma and called only on
// processors that have both.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// The first Bytes of the samples v, each rounded to the nearest within [0, 255].
template <int Bytes>
void store_samples(__m128 v, std::uint8_t* out) {
    v = _mm_add_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255)), _mm_set1_ps(0.5f));
    const __m128i words = _mm_cvttps_epi32(v);
    const auto bytes =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(words, words), words)));
    std::memcpy(out, &bytes, Bytes);
}

// The pixel of the two halves' sum.
template <int Bytes>
void store_pixel(__m256 all, std::uint8_t* out) {
    store_samples<Bytes>(_mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)), out);
}

// Footprints of up to 16 columns in 16-bit fixed point: weights in units of
// 2^-14, four pixels to a register, samples 0 and 1 in the lower half and 2
// and 3 in the upper, each sample of pixels 0 and 1 side by side as 16-bit
// lanes and then the same of pixels 2 and 3, so that one multiply-add of
// pairs gives each sample's weighted pairs as two neighbouring 32-bit lanes.
constexpr float kOne = 1 << 14;

// Where each byte of 16 bytes read at a pixel of Bytes bytes (its first
// Samples of them samples) comes from: in half h, 16-bit lane 2e + j holds
// sample 2h + e / 2 of pixel 2 (e mod 2) + j, the lanes of samples beyond the
// pixel's zero.
template <int Bytes, int Samples = Bytes>
constexpr std::array<std::int8_t, 32> kQuad = [] {
    std::array<std::int8_t, 32> order{};
    order.fill(-1);
    for (int half = 0; half < 2; ++half)
        for (int e = 0; e < 4; ++e)
            for (int j = 0; j < 2; ++j)
                if (const int n = 2 * half + e / 2; n < Samples)
                    order[16 * half + 4 * e + 2 * j] = static_cast<std::int8_t>((2 * (e % 2) + j) * Bytes + n);
    return order;
}();

template <int Bytes, int Samples = Bytes>
__m256i four_pixels(const std::uint8_t* p) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const auto* order = reinterpret_cast<const __m256i*>(kQuad<Bytes, Samples>.data());
    return _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(order));
}

// Column weights 4k to 4k + 3 in fixed point: the pairs (w0, w1) and (w2, w3)
// as 64 bits, in every 64 bits of the register.
inline __m256i weight_quad(const float* wx, int k) {
    const __m128i words = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(wx + 4 * k), _mm_set1_ps(kOne)));
    return _mm256_broadcastq_epi64(_mm_packs_epi32(words, words));
}

// The same of a quad's pairs already in 64 bits.
inline __m256i weight_quad(const std::int64_t* pairs) {
    return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs)));
}

// The pixel of the fixed-point sum `all`: each sample the sum of its neighbouring lanes.
template <int Bytes>
void store_quad_pixel(__m256 all, std::uint8_t* out) {
    store_samples<Bytes>(_mm_hadd_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)), out);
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
    store_quad_pixel<Bytes>(all, out);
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

// The kernel's taps at scale 1 at eight offsets f: tap t at lane j's offset
// in lane j of taps[t].
inline void cubic_taps(const CubicKernel& k, __m256 f, __m256 taps[4]) {
    for (int t = 0; t < 4; ++t) {
        __m256 w = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.a3[t]), f), _mm256_set1_ps(k.a2[t]));
        w = _mm256_add_ps(_mm256_mul_ps(w, f), _mm256_set1_ps(k.a1[t]));
        taps[t] = _mm256_add_ps(_mm256_mul_ps(w, f), _mm256_set1_ps(k.a0[t]));
    }
}

// The kernel at eight distances t >= 0.
inline __m256 piecewise(const CubicKernel& k, __m256 t) {
    const auto piece = [&](const float* a) {
        __m256 w = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(a[0]), t), _mm256_set1_ps(a[1]));
        w = _mm256_add_ps(_mm256_mul_ps(w, t), _mm256_set1_ps(a[2]));
        return _mm256_add_ps(_mm256_mul_ps(w, t), _mm256_set1_ps(a[3]));
    };
    const __m256 near = _mm256_cmp_ps(t, _mm256_set1_ps(1), _CMP_LT_OQ);
    const __m256 reached = _mm256_cmp_ps(t, _mm256_set1_ps(2), _CMP_LT_OQ);
    return _mm256_or_ps(_mm256_and_ps(near, piece(k.inner)),
                        _mm256_andnot_ps(near, _mm256_and_ps(reached, piece(k.outer))));
}

// The fixed-point weights of up to 16 widened taps of four pixels: pixel
// j's `counts[j]` taps at distances |starts[j] + k steps[j]|, normalised to
// add up to one (each pixel's sum taken as four lanes of quads, then the
// lanes pairwise), as pairs of taps (4q, 4q + 1) and (4q + 2, 4q + 3) of
// quad q in pairs[q][j], or where `taps` is given, tap k in taps[k][j] in
// single precision; `quads` is 2 when no count is above 8, else 4.
inline void widened_weights(const CubicKernel& kernel, __m128 starts, __m128 steps, __m128 counts, int quads,
                            std::int64_t (*pairs)[4], float (*taps)[4] = nullptr) {
    const __m256 start = _mm256_set_m128(starts, starts), step = _mm256_set_m128(steps, steps);
    const __m256 end = _mm256_set_m128(counts, counts);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    // Taps 2i and 2i + 1 of the four pixels in w[i].
    __m256 w[8];
    const int pairs_of_taps = quads == 4 ? 8 : 4;
    for (int i = 0; i < pairs_of_taps; ++i) {
        const __m256 k =
            _mm256_set_m128(_mm_set1_ps(static_cast<float>(2 * i + 1)), _mm_set1_ps(static_cast<float>(2 * i)));
        const __m256 t = _mm256_and_ps(_mm256_add_ps(start, _mm256_mul_ps(k, step)), magnitude);
        w[i] = _mm256_and_ps(_mm256_cmp_ps(k, end, _CMP_LT_OQ), piecewise(kernel, t));
    }
    // Lanes 0 and 1 of the quads' sum in `even`, lanes 2 and 3 in `odd`.
    __m256 even = _mm256_add_ps(w[0], w[2]), odd = _mm256_add_ps(w[1], w[3]);
    for (int i = 4; i < pairs_of_taps; i += 2) even = _mm256_add_ps(even, w[i]), odd = _mm256_add_ps(odd, w[i + 1]);
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(even), _mm256_extractf128_ps(even, 1)),
                                  _mm_add_ps(_mm256_castps256_ps128(odd), _mm256_extractf128_ps(odd, 1)));
    const __m128 one = _mm_set1_ps(1);
    const __m128 inverse = _mm_blendv_ps(_mm_div_ps(one, sum), one, _mm_cmpeq_ps(sum, _mm_setzero_ps()));
    const __m256 normal = _mm256_set_m128(inverse, inverse);
    if (taps != nullptr) {
        for (int i = 0; i < pairs_of_taps; ++i) {
            const __m256 normalised = _mm256_mul_ps(w[i], normal);
            _mm_store_ps(taps[2 * i], _mm256_castps256_ps128(normalised));
            _mm_store_ps(taps[2 * i + 1], _mm256_extractf128_ps(normalised, 1));
        }
        return;
    }
    __m128i pair[8];  // taps 2i and 2i + 1 of each pixel as 16-bit words of one 32-bit lane
    for (int i = 0; i < pairs_of_taps; ++i) {
        const __m256i words = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(w[i], normal), _mm256_set1_ps(kOne)));
        const __m256i packed = _mm256_packs_epi32(words, words);
        pair[i] = _mm_unpacklo_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    }
    for (int q = 0; q < quads; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs[q]), _mm_unpacklo_epi32(pair[2 * q], pair[2 * q + 1]));
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs[q] + 2), _mm_unpackhi_epi32(pair[2 * q], pair[2 * q + 1]));
    }
}

// The sum of a pixel of Rows rows from `read`, weighing row_weights[4 r],
// Quads quads of columns from byte `offset` on, as store_quad_pixel takes it.
template <int Bytes, int Samples, int Rows, int Quads>
inline __m256 filter_quads(const std::uint8_t* const* read, std::size_t offset, const __m256i* quads,
                           const float* row_weights) {
    __m256 all = _mm256_setzero_ps();
    for (int r = 0; r < Rows; ++r) {
        const std::uint8_t* p = read[r] + offset;
        __m256i line = _mm256_madd_epi16(four_pixels<Bytes, Samples>(p), quads[0]);
        for (int k = 1; k < Quads; ++k)
            line = _mm256_add_epi32(line, _mm256_madd_epi16(four_pixels<Bytes, Samples>(p + 4 * k * Bytes), quads[k]));
        all = _mm256_fmadd_ps(_mm256_cvtepi32_ps(line), _mm256_set1_ps(row_weights[4 * r]), all);
    }
    return all;
}

// Where each byte of four pixels of four bytes goes when they are stored as
// Bytes bytes each (-1: nowhere), the bytes after the first Samples zero.
template <int Bytes, int Samples = Bytes>
constexpr std::array<std::int8_t, 16> kPack = [] {
    std::array<std::int8_t, 16> order{};
    order.fill(-1);
    for (int pixel = 0; pixel < 4; ++pixel)
        for (int n = 0; n < Samples; ++n) order[Bytes * pixel + n] = static_cast<std::int8_t>(4 * pixel + n);
    return order;
}();

// Four pixels of fixed-point sums, as store_quad_pixel gives each, at `out`
// on: the first `group` of them.
template <int Bytes, int Samples = Bytes>
inline void store_pixels(const __m256 (&all)[4], int group, std::uint8_t* out) {
    if (group < 4) {
        for (int j = 0; j < group; ++j) store_quad_pixel<Bytes>(all[j], out + j * Bytes);
        return;
    }
    // Samples 0 and 1 of two pixels in the lower half, 2 and 3 in the upper.
    const auto sum = [](__m256 a, __m256 b) { return _mm256_hadd_ps(a, b); };
    const auto words = [](__m256 v) {
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255));
        return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
    };
    // Samples 0 and 1 of the four pixels in the lower half's bytes, 2 and 3 in the upper's.
    const __m256i words_of_all = _mm256_packs_epi32(words(sum(all[0], all[1])), words(sum(all[2], all[3])));
    const __m256i packed = _mm256_packus_epi16(words_of_all, _mm256_setzero_si256());
    const __m128i ordered = _mm_unpacklo_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack<Bytes, Samples>.data()));
    const __m128i bytes = _mm_shuffle_epi8(ordered, order);
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
    std::memcpy(out, lanes, 4 * Bytes);
}

// Pixels whose last sample is alpha (2 or 4 samples of 8 bits), filtered in
// single precision with their colours premultiplied by their alpha: each
// sample weighed as it is stored (0 to 255), colours times alpha, alpha
// times 255, so that every sum is in units of 255^2.

// A quad of such pixels' samples from 8 bytes at p: pixels 0 and 1 (4
// samples) or pixels 0 to 3 (2 samples), premultiplied.
template <int Bytes>
inline __m256 premultiplied(const std::uint8_t* p) {
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    if constexpr (Bytes == 4)
        return _mm256_mul_ps(v, _mm256_blend_ps(_mm256_shuffle_ps(v, v, 0xFF), _mm256_set1_ps(255), 0x88));
    else
        return _mm256_mul_ps(
            v, _mm256_blend_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)), _mm256_set1_ps(255), 0xAA));
}

// The weighted sum of such a pixel: Rows rows from `read` weighing
// row_weights[4 r], Quads quads of columns from byte `offset` on weighing
// taps[k][j]. Four samples: each pixel's samples in one half, the halves to
// be added; two samples: (colour, alpha) pairs in each lane pair, to be added.
template <int Bytes, int Rows, int Quads>
inline __m256 filter_alpha(const std::uint8_t* const* read, std::size_t offset, const float (*taps)[4], int j,
                           const float* row_weights) {
    __m256 weights[2 * Quads];
    for (int q = 0; q < Quads; ++q) {
        const float* t[4] = {&taps[4 * q][j], &taps[4 * q + 1][j], &taps[4 * q + 2][j], &taps[4 * q + 3][j]};
        if constexpr (Bytes == 4) {
            weights[2 * q] = _mm256_blend_ps(_mm256_broadcast_ss(t[0]), _mm256_broadcast_ss(t[1]), 0xF0);
            weights[2 * q + 1] = _mm256_blend_ps(_mm256_broadcast_ss(t[2]), _mm256_broadcast_ss(t[3]), 0xF0);
        } else {
            weights[q] = _mm256_setr_ps(*t[0], *t[0], *t[1], *t[1], *t[2], *t[2], *t[3], *t[3]);
        }
    }
    __m256 all = _mm256_setzero_ps();
    for (int r = 0; r < Rows; ++r) {
        const std::uint8_t* p = read[r] + offset;
        __m256 line = _mm256_setzero_ps();
        for (int q = 0; q < Quads; ++q) {
            if constexpr (Bytes == 4) {
                line = _mm256_fmadd_ps(premultiplied<4>(p + 16 * q), weights[2 * q], line);
                line = _mm256_fmadd_ps(premultiplied<4>(p + 16 * q + 8), weights[2 * q + 1], line);
            } else {
                line = _mm256_fmadd_ps(premultiplied<2>(p + 8 * q), weights[q], line);
            }
        }
        all = _mm256_fmadd_ps(line, _mm256_set1_ps(row_weights[4 * r]), all);
    }
    return all;
}

// Stores the pixel of filter_alpha's sum: alpha within [0, 1], the colours
// taken back out of their premultiplication within [0, 1], each rounded to
// the nearest of 0 to 255.
template <int Bytes>
inline void store_alpha_pixel(__m256 all, std::uint8_t* out) {
    __m128 v = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    if constexpr (Bytes == 2) v = _mm_add_ps(v, _mm_movehl_ps(v, v));  // (colour, alpha) in lanes 0 and 1
    constexpr int kAlpha = Bytes - 1;
    v = _mm_mul_ps(v, _mm_set1_ps(1.0f / (255 * 255)));
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1);
    const __m128 alpha = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(v, v, kAlpha * 0x55), zero), one);
    __m128 colours = _mm_min_ps(_mm_max_ps(_mm_div_ps(v, alpha), zero), one);
    colours = _mm_and_ps(colours, _mm_cmpgt_ps(alpha, zero));
    store_samples<Bytes>(_mm_mul_ps(_mm_blend_ps(colours, alpha, 1 << kAlpha), _mm_set1_ps(255)), out);
}

// Bytes bytes a pixel, the first Samples of them filtered (the rest written
// as zero), the last of them alpha when there are two or four.
template <int Bytes, int Samples, int Rows>
std::int32_t filter_tile(const CubicKernel& kernel, const GridRows& grid, const double* xs, const double* ys,
                         const double* scale_x, const double* scale_y, std::int32_t count, std::uint8_t* out,
                         std::int32_t* rest) {
    const __m256d one = _mm256_set1_pd(1);
    const __m256d before = _mm256_set1_pd(Rows / 2 - 1);  // taps before the one at the centre's floor
    // The first of the Rows rows read lies in the grid and on or below the
    // north pole (2 y0 >= twice_north), the last on or above the south pole.
    const __m256d lowest_first = _mm256_set1_pd(std::max(0.0, std::ceil(grid.twice_north / 2.0)));
    const __m256d highest_first =
        _mm256_set1_pd(std::min(grid.row_count - 1.0, std::floor(grid.twice_south / 2.0)) - (Rows - 1));
    const __m256d taps = _mm256_set1_pd(Rows);
    const __m256d width = _mm256_set1_pd(grid.width), widest = _mm256_set1_pd(16);
    // Footprints widen at most around the whole row; when that allows no widening, none is done here.
    const double cap = grid.width / (2.0 * kernel.radius);
    const __m256d most = _mm256_set1_pd(cap), radius = _mm256_set1_pd(kernel.radius);
    const __m256d may_widen = cap > 1 ? _mm256_castsi256_pd(_mm256_set1_epi32(-1)) : _mm256_setzero_pd();
    std::int32_t rest_count = 0;
    for (std::int32_t k = 0; k < count; k += 4) {
        const __m256d x = _mm256_loadu_pd(xs + k), y = _mm256_loadu_pd(ys + k);
        const __m256d sx = _mm256_loadu_pd(scale_x + k);
        const __m256d fx = _mm256_floor_pd(x), fy = _mm256_floor_pd(y);
        const __m256d y0 = _mm256_sub_pd(fy, before);
        const int group = count - k < 4 ? count - k : 4;
        const int in_group = (1 << group) - 1;
        // Columns: at scale 1 (a scale that is no number counts as 1), or
        // widened: the integer points within the radius times the scale.
        const __m256d wide = _mm256_and_pd(_mm256_cmp_pd(sx, one, _CMP_GT_OQ), may_widen);
        __m256d x0 = _mm256_sub_pd(fx, before), columns = taps, widened = one, wide_first = x0;
        const bool any_wide = (_mm256_movemask_pd(wide) & in_group) != 0;
        if (any_wide) {
            widened = _mm256_min_pd(sx, most);
            const __m256d reach = _mm256_mul_pd(radius, widened);
            wide_first = _mm256_add_pd(_mm256_floor_pd(_mm256_sub_pd(x, reach)), one);
            x0 = _mm256_blendv_pd(x0, wide_first, wide);
            const __m256d wide_columns = _mm256_sub_pd(_mm256_ceil_pd(_mm256_add_pd(x, reach)), wide_first);
            columns = _mm256_blendv_pd(columns, wide_columns, wide);
        }
        // Rows at scale 1, between the poles and in the grid; columns in the grid, at most 16.
        __m256d fits = _mm256_or_pd(_mm256_cmp_pd(sx, one, _CMP_NGT_UQ), wide);
        fits = _mm256_and_pd(fits, _mm256_cmp_pd(_mm256_loadu_pd(scale_y + k), one, _CMP_NGT_UQ));
        fits = _mm256_and_pd(fits, _mm256_cmp_pd(y0, lowest_first, _CMP_GE_OQ));
        fits = _mm256_and_pd(fits, _mm256_cmp_pd(y0, highest_first, _CMP_LE_OQ));
        fits = _mm256_and_pd(fits, _mm256_cmp_pd(x0, _mm256_setzero_pd(), _CMP_GE_OQ));
        fits = _mm256_and_pd(fits, _mm256_cmp_pd(_mm256_add_pd(x0, columns), width, _CMP_LE_OQ));
        if (any_wide) fits = _mm256_and_pd(fits, _mm256_cmp_pd(columns, widest, _CMP_LE_OQ));
        const int mask = _mm256_movemask_pd(fits) & in_group;
        if (mask != in_group)
            for (int j = 0; j < group; ++j)
                if ((mask >> j & 1) == 0) rest[rest_count++] = k + j;
        if (mask == 0) continue;
        const int wide_mask = _mm256_movemask_pd(wide) & mask;

        // The taps at scale 1: the columns' in the lower half, the rows' in the upper.
        __m256 w[4];
        cubic_taps(kernel,
                   _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(y, fy)), _mm256_cvtpd_ps(_mm256_sub_pd(x, fx))), w);
        alignas(16) std::int32_t firsts[4], rows[4], counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(firsts), _mm256_cvttpd_epi32(x0));
        _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm256_cvttpd_epi32(y0));
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), _mm256_cvttpd_epi32(columns));
        // Widened taps from |start + k step|, as the footprint's (first - x) /
        // scale and 1 / scale; four quads of them where one has more than 8.
        __m128 starts = _mm_setzero_ps(), steps = _mm_setzero_ps();
        int wide_quads = 0;
        if (wide_mask != 0) {
            const __m256d inv = _mm256_div_pd(one, widened);
            starts = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(wide_first, x), inv));
            steps = _mm256_cvtpd_ps(inv);
            const __m256d most_columns = _mm256_blendv_pd(_mm256_setzero_pd(), columns, wide);
            wide_quads =
                _mm256_movemask_pd(_mm256_cmp_pd(most_columns, _mm256_set1_pd(8), _CMP_GT_OQ)) & wide_mask ? 4 : 2;
        }
        if constexpr (Samples == 2 || Samples == 4) {
            // Alpha last: the weights in single precision, tap k of pixel j in [k][j].
            alignas(16) float narrow_taps[4][4], wide_taps[16][4], row_taps[Rows][4];
            for (int t = 0; t < 4; ++t) _mm_store_ps(narrow_taps[t], _mm256_castps256_ps128(w[t]));
            for (int r = 0; r < Rows; ++r) _mm_store_ps(row_taps[r], _mm256_extractf128_ps(w[r], 1));
            if (wide_mask != 0)
                widened_weights(kernel, starts, steps, _mm256_cvtpd_ps(columns), wide_quads, nullptr, wide_taps);
            for (int j = 0; j < 4; ++j) {
                if ((mask >> j & 1) == 0) continue;
                const std::uint8_t* const* read = grid.rows + rows[j];
                const std::size_t offset = static_cast<std::size_t>(firsts[j]) * Bytes;
                const float* pixel_rows = &row_taps[0][j];
                __m256 all;
                if ((wide_mask >> j & 1) == 0) {
                    all = filter_alpha<Bytes, Rows, 1>(read, offset, narrow_taps, j, pixel_rows);
                } else {
                    switch ((counts[j] + 3) / 4) {
                        case 1: all = filter_alpha<Bytes, Rows, 1>(read, offset, wide_taps, j, pixel_rows); break;
                        case 2: all = filter_alpha<Bytes, Rows, 2>(read, offset, wide_taps, j, pixel_rows); break;
                        case 3: all = filter_alpha<Bytes, Rows, 3>(read, offset, wide_taps, j, pixel_rows); break;
                        default: all = filter_alpha<Bytes, Rows, 4>(read, offset, wide_taps, j, pixel_rows); break;
                    }
                }
                store_alpha_pixel<Bytes>(all, out + static_cast<std::size_t>(k + j) * Bytes);
            }
            continue;
        }

        // The columns' weights at scale 1 in 16-bit fixed point, as pairs of
        // taps (0, 1) and (2, 3) in each pixel's 64 bits; the rows' in single
        // precision, divided by the fixed point's unit.
        __m128i fixed[4];
        for (int t = 0; t < 4; ++t) {
            const __m128i words = _mm_cvtps_epi32(_mm_mul_ps(_mm256_castps256_ps128(w[t]), _mm_set1_ps(kOne)));
            fixed[t] = _mm_packs_epi32(words, words);
        }
        const __m128i low = _mm_unpacklo_epi16(fixed[0], fixed[1]), high = _mm_unpacklo_epi16(fixed[2], fixed[3]);
        alignas(16) std::int64_t pairs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi32(low, high));
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 2), _mm_unpackhi_epi32(low, high));
        alignas(16) float row_weights[Rows][4];  // pixel j's row r in [r][j]
        for (int r = 0; r < Rows; ++r)
            _mm_store_ps(row_weights[r], _mm_mul_ps(_mm256_extractf128_ps(w[r], 1), _mm_set1_ps(1 / kOne)));
        alignas(16) std::int64_t wide_pairs[4][4];
        if (wide_mask != 0) widened_weights(kernel, starts, steps, _mm256_cvtpd_ps(columns), wide_quads, wide_pairs);

        // The group's pixels all stored together: those left for later are written again then.
        __m256 all[4];
        for (int j = 0; j < 4; ++j) {
            all[j] = _mm256_setzero_ps();
            if ((mask >> j & 1) == 0) continue;
            const std::uint8_t* const* read = grid.rows + rows[j];
            const std::size_t offset = static_cast<std::size_t>(firsts[j]) * Bytes;
            __m256i quads[4];
            if ((wide_mask >> j & 1) == 0) {
                quads[0] = weight_quad(pairs + j);
                all[j] = filter_quads<Bytes, Samples, Rows, 1>(read, offset, quads, &row_weights[0][j]);
                continue;
            }
            const int quad_count = (counts[j] + 3) / 4;
            for (int q = 0; q < quad_count; ++q) quads[q] = weight_quad(&wide_pairs[q][j]);
            switch (quad_count) {
                case 1: all[j] = filter_quads<Bytes, Samples, Rows, 1>(read, offset, quads, &row_weights[0][j]); break;
                case 2: all[j] = filter_quads<Bytes, Samples, Rows, 2>(read, offset, quads, &row_weights[0][j]); break;
                case 3: all[j] = filter_quads<Bytes, Samples, Rows, 3>(read, offset, quads, &row_weights[0][j]); break;
                default: all[j] = filter_quads<Bytes, Samples, Rows, 4>(read, offset, quads, &row_weights[0][j]); break;
            }
        }
        store_pixels<Bytes, Samples>(all, group, out + static_cast<std::size_t>(k) * Bytes);
    }
    return rest_count;
}

template <int Bytes, int Samples = Bytes>
std::int32_t filter_tile(const CubicKernel& kernel, const GridRows& grid, const double* x, const double* y,
                         const double* scale_x, const double* scale_y, std::int32_t count, std::uint8_t* out,
                         std::int32_t* rest) {
    return kernel.radius == 1 ? filter_tile<Bytes, Samples, 2>(kernel, grid, x, y, scale_x, scale_y, count, out, rest)
                              : filter_tile<Bytes, Samples, 4>(kernel, grid, x, y, scale_x, scale_y, count, out, rest);
}

}  // namespace

FilterTileU8 filter_tile_u8_avx2(int bytes, bool padded) {
    if (padded) return filter_tile<4, 3>;
    switch (bytes) {
        case 1: return filter_tile<1>;
        case 2: return filter_tile<2>;
        case 3: return filter_tile<3>;
        default: return filter_tile<4>;
    }
}

FilterU8 filter_u8_avx2(int bytes) {
    switch (bytes) {
        case 1: return filter<1>;
        case 2: return filter<2>;
        case 3: return filter<3>;
        default: return filter<4>;
    }
}

}  // namespace orbenza::projection::smooth
