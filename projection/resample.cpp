#include "resample.h"

#include <emmintrin.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "band_sink.h"
#include "inverse_mapping.h"
#include "resample_angles.h"
#include "resample_footprints.h"
#include "resample_rows.h"
#include "run_plan.h"
#include "unproject.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

using Samples = PixelFormat::Samples;

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Bytes of a band of rows: progress and the stop request are seen between bands.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;
// A thread claims this many rows of a band at a time, and makes them in
// tiles this many columns wide: a tile's pixels read a compact patch of the
// picture read, which stays in the cache, where a whole row would read a
// line of it across the whole grid.
constexpr std::int32_t kRowsPerPiece = 16;
constexpr std::int32_t kTileColumns = 64;
static_assert(kTileColumns % 4 == 0, "footprints are taken four at a time");

// ---------------------------------------------------------------- kernels

// Each kernel gives the weights of taps at distances t from the centre, in
// source pixels at scale 1: the tent and Catmull-Rom four at a time in
// single precision (lanes, t >= 0), Lanczos `count` taps at distances
// (t0 + k) * inv, k = 0, 1, ... (weights).
//
// The tent and Catmull-Rom also give their 2R taps at scale 1 (fixed) as
// polynomials of the centre's offset f in [0, 1) from tap R - 1, each tap's
// piece known from its place instead of tested: they add up to one without
// normalising, and lanes from 2R on are zero.

// Four polynomials of degree 3 at x, coefficients of x^3 to 1 per lane.
inline __m128 cubics(__m128 x, __m128 a3, __m128 a2, __m128 a1, __m128 a0) {
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a3, x), a2), x), a1), x), a0);
}

// A kernel of cubic pieces (smooth::CubicKernel) at four distances t >= 0.
inline __m128 piecewise(const smooth::CubicKernel& k, __m128 t) {
    const auto piece = [&](const float* a) {
        return cubics(t, _mm_set1_ps(a[0]), _mm_set1_ps(a[1]), _mm_set1_ps(a[2]), _mm_set1_ps(a[3]));
    };
    const __m128 near = _mm_cmplt_ps(t, _mm_set1_ps(1)), reached = _mm_cmplt_ps(t, _mm_set1_ps(2));
    return _mm_or_ps(_mm_and_ps(near, piece(k.inner)), _mm_andnot_ps(near, _mm_and_ps(reached, piece(k.outer))));
}

// A kernel of cubic pieces at scale 1: its taps at the offset f.
inline __m128 cubic_taps(const smooth::CubicKernel& k, float f) {
    return cubics(_mm_set1_ps(f), _mm_loadu_ps(k.a3), _mm_loadu_ps(k.a2), _mm_loadu_ps(k.a1), _mm_loadu_ps(k.a0));
}

struct Tent {
    static constexpr int kRadius = 1;
    static constexpr const smooth::CubicKernel& kCubic = smooth::kTent;
    static __m128 lanes(__m128 t) { return piecewise(kCubic, t); }
    static __m128 fixed(float f) { return cubic_taps(kCubic, f); }
};

struct CatmullRom {
    static constexpr int kRadius = 2;
    static constexpr const smooth::CubicKernel& kCubic = smooth::kCatmullRom;
    static __m128 lanes(__m128 t) { return piecewise(kCubic, t); }
    static __m128 fixed(float f) { return cubic_taps(kCubic, f); }
};

// Lanczos with three lobes: sinc(t) sinc(t / 3). The sines of the taps step
// by a constant angle, so they come from one rotation each instead of a
// sine per tap.
struct Lanczos3 {
    static constexpr int kRadius = 3;
    static void weights(double t0, double inv, int count, float* w) {
        const double a = kPi * t0 * inv, step = kPi * inv;
        double s1 = std::sin(a), c1 = std::cos(a);
        double s3 = std::sin(a / 3), c3 = std::cos(a / 3);
        const double ds1 = std::sin(step), dc1 = std::cos(step);
        const double ds3 = std::sin(step / 3), dc3 = std::cos(step / 3);
        for (int k = 0; k < count; ++k) {
            const double t = (t0 + k) * inv;
            const double at = kPi * t;
            w[k] = static_cast<float>(std::fabs(t) >= 3 ? 0 : std::fabs(t) < 1e-9 ? 1 : 3 * s1 * s3 / (at * at));
            const double n1 = s1 * dc1 + c1 * ds1, n3 = s3 * dc3 + c3 * ds3;
            c1 = c1 * dc1 - s1 * ds1, c3 = c3 * dc3 - s3 * ds3;
            s1 = n1, s3 = n3;
        }
    }
};

// Calls job(kernel) with the kernel of a smooth `mode`.
template <class Job>
void with_kernel(Resample mode, Job&& job) {
    switch (mode) {
        case Resample::Bilinear: return job(Tent{});
        case Resample::Lanczos: return job(Lanczos3{});
        case Resample::Bicubic:
        default: return job(CatmullRom{});
    }
}

// ---------------------------------------------------------------- pixel formats

// A pixel's channels as numbers from 0 to 1, alpha last.
using Channels = std::array<float, 4>;

// Whole samples of type T, N per pixel, the last one alpha when Alpha, in
// pixels of Stride samples: those after the first N are written as zero.
template <class T, int N, bool Alpha, int Stride = N>
struct SampleCodec {
    static constexpr int kChannels = N;
    static constexpr bool kAlpha = Alpha;
    static constexpr float kMax = static_cast<float>(T(~T(0)));

    void load(const std::uint8_t* row, std::int32_t x, Channels& v) const {
        T s[N];
        std::memcpy(s, row + static_cast<std::size_t>(x) * sizeof(T) * Stride, sizeof s);
        for (int n = 0; n < N; ++n) v[n] = static_cast<float>(s[n]) * (1 / kMax);
    }
    // The same as four lanes, those beyond the channels zero.
    __m128 load_lanes(const std::uint8_t* row, std::int32_t x) const {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * sizeof(T) * Stride;
        const __m128i zero = _mm_setzero_si128();
        __m128i words;
        // Put together in a register: a copy through memory of fewer bytes
        // than it reads back would stall the load.
        if constexpr (sizeof(T) == 1) {
            // One word: the grid's rows have kSlack bytes after their last
            // pixel, and the lanes beyond the channels are never read.
            std::uint32_t bytes;
            std::memcpy(&bytes, p, 4);
            words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
        } else {
            std::uint64_t bytes = 0;
            for (int n = 0; n < N; ++n) {
                std::uint16_t sample;
                std::memcpy(&sample, p + 2 * n, 2);
                bytes |= std::uint64_t{sample} << (16 * n);
            }
            words = _mm_cvtsi64_si128(static_cast<long long>(bytes));
        }
        const __m128 v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
        return _mm_mul_ps(v, _mm_set1_ps(1 / kMax));
    }
    void store(std::uint8_t* row, std::int32_t x, const Channels& v) const {
        T s[Stride] = {};
        for (int n = 0; n < N; ++n) s[n] = static_cast<T>(v[n] * kMax + 0.5f);  // v is within [0, 1]
        std::memcpy(row + static_cast<std::size_t>(x) * sizeof(T) * Stride, s, sizeof s);
    }
};

// BMP's 16- and 32-bit pixels: channels cut out of a little-endian word by
// the masks; alpha only where the format has an alpha mask. Bits outside
// every mask are written as zero.
template <bool Alpha>
class MaskCodec {
public:
    static constexpr int kChannels = Alpha ? 4 : 3;
    static constexpr bool kAlpha = Alpha;

    explicit MaskCodec(const PixelFormat& f) : bytes_(f.bits_per_pixel / 8) {
        const std::uint32_t masks[4] = {f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask};
        for (int n = 0; n < kChannels; ++n) {
            std::uint32_t mask = masks[n];
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
            shift_[n] = shift;
            max_[n] = mask;
            scale_[n] = mask != 0 ? 1.0f / static_cast<float>(mask) : 0.0f;
        }
    }
    void load(const std::uint8_t* row, std::int32_t x, Channels& v) const {
        _mm_storeu_ps(v.data(), load_lanes(row, x));
    }
    __m128 load_lanes(const std::uint8_t* row, std::int32_t x) const {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes_;
        std::uint32_t word;
        if (bytes_ == 2) {
            std::uint16_t half;
            std::memcpy(&half, p, 2);
            word = half;
        } else {
            std::memcpy(&word, p, 4);
        }
        alignas(16) std::int32_t fields[4] = {};
        for (int n = 0; n < kChannels; ++n) fields[n] = static_cast<std::int32_t>((word >> shift_[n]) & max_[n]);
        const __m128 values = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(fields)));
        return _mm_mul_ps(values, _mm_loadu_ps(scale_));
    }
    void store(std::uint8_t* row, std::int32_t x, const Channels& v) const {
        std::uint32_t word = 0;
        for (int n = 0; n < kChannels; ++n)  // v is within [0, 1]
            word |= static_cast<std::uint32_t>(v[n] * static_cast<float>(max_[n]) + 0.5f) << shift_[n];
        std::memcpy(row + static_cast<std::size_t>(x) * bytes_, &word, bytes_);
    }

private:
    std::size_t bytes_;
    int shift_[4] = {};
    std::uint32_t max_[4] = {};
    float scale_[4] = {};  // 1 / max_, or 0 for a channel without bits
};

// True for 32-bit pixels of a byte of each colour in the word's low three
// bytes, in any order, and above them a byte of alpha (`alpha`) or of
// nothing: 8-bit samples in memory, alpha last.
bool bytes_of_colours_first(const PixelFormat& f, bool alpha) {
    if (f.bits_per_pixel != 32 || f.alpha_mask != (alpha ? 0xFF000000u : 0)) return false;
    const std::uint32_t colours[3] = {f.red_mask, f.green_mask, f.blue_mask};
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : colours)
        if (mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u) seen |= mask;
    return seen == 0xFFFFFFu;
}

// Calls job(codec) with the codec of `format`, which can be filtered.
template <class Job>
void with_codec(const PixelFormat& format, Job&& job) {
    if (format.samples == Samples::None) {
        if (format.bits_per_pixel == 24) return job(SampleCodec<std::uint8_t, 3, false>{});
        if (bytes_of_colours_first(format, true)) return job(SampleCodec<std::uint8_t, 4, true>{});
        if (bytes_of_colours_first(format, false)) return job(SampleCodec<std::uint8_t, 3, false, 4>{});
        if (format.alpha_mask != 0) return job(MaskCodec<true>(format));
        return job(MaskCodec<false>(format));
    }
    const bool wide = format.bits_per_sample == 16;
    switch (format.samples) {
        case Samples::Grey:
            return wide ? job(SampleCodec<std::uint16_t, 1, false>{}) : job(SampleCodec<std::uint8_t, 1, false>{});
        case Samples::GreyAlpha:
            return wide ? job(SampleCodec<std::uint16_t, 2, true>{}) : job(SampleCodec<std::uint8_t, 2, true>{});
        case Samples::Rgb:
            return wide ? job(SampleCodec<std::uint16_t, 3, false>{}) : job(SampleCodec<std::uint8_t, 3, false>{});
        case Samples::Rgba:
        default: return wide ? job(SampleCodec<std::uint16_t, 4, true>{}) : job(SampleCodec<std::uint8_t, 4, true>{});
    }
}

// ---------------------------------------------------------------- the grid read

// Readable bytes after the last pixel of every row of a grid: a pixel of
// 8-bit samples is loaded as one 4-byte word, four of them from 16 bytes.
constexpr std::size_t kSlack = 16;

// An equirectangular grid as the filter reads it: its rows on the sphere
// and where its poles lie. A row beyond a pole at row coordinate P is row
// 2P - y, half a turn away.
class Grid {
public:
    std::vector<const std::uint8_t*> rows;  // the rows on the sphere that the picture has
    std::int32_t width = 0;
    std::int32_t twice_north = 0;  // 2P of the north pole
    std::int32_t twice_south = 0;  // 2P of the south pole
    double half_turn = 0;          // width / 2, in columns

    Grid(const Bitmap& picture, std::int32_t sphere_rows, std::int32_t north, std::int32_t south)
        : width(picture.width()), twice_north(north), twice_south(south), half_turn(picture.width() / 2.0) {
        const std::int32_t count = std::max(1, std::min(sphere_rows, picture.height()));
        rows.reserve(static_cast<std::size_t>(count));
        const std::size_t row_bytes = (static_cast<std::size_t>(width) * picture.format().bits_per_pixel + 7) / 8;
        const std::uint8_t* const stored_end = picture.stored_rows().data() + picture.stored_rows().size();
        for (std::int32_t y = 0; y < count; ++y) {
            const std::uint8_t* row = picture.row(y);
            // The rows stored last (the last one, or more in a narrow
            // picture) have no slack of their own: they are read from copies.
            if (y < picture.height() && row_bytes > 0 &&
                stored_end - row < static_cast<std::ptrdiff_t>(row_bytes + kSlack)) {
                std::vector<std::uint8_t>& copy = copies.emplace_back(row, row + row_bytes);
                copy.resize(row_bytes + kSlack);
                row = copy.data();
            }
            rows.push_back(row);
        }
    }

    // The rows as the vector filters read them.
    smooth::GridRows read() const {
        return {rows.data(), static_cast<std::int32_t>(rows.size()), width, twice_north, twice_south};
    }

    // A projection of c div 2 = 2f rows stops a row short of its south pole.
    // The pole is then a row of its own, every pixel the mean of the row
    // around it, so that the filter does not take the last row for the pole.
    template <class Codec>
    void add_missing_pole(const Codec& codec) {
        if (twice_south % 2 != 0 || twice_south / 2 != static_cast<std::int32_t>(rows.size())) return;
        constexpr int N = Codec::kChannels;
        double sum[N] = {};
        Channels v{};
        for (std::int32_t x = 0; x < width; ++x) {
            codec.load(rows.back(), x, v);
            const double a = Codec::kAlpha ? v[N - 1] : 1;
            for (int n = 0; n < N; ++n) sum[n] += (Codec::kAlpha && n < N - 1) ? v[n] * a : v[n];
        }
        for (int n = 0; n < N; ++n) v[n] = static_cast<float>(sum[n] / width);
        if constexpr (Codec::kAlpha)
            for (int n = 0; n < N - 1; ++n) v[n] = v[N - 1] > 0 ? std::min(1.0f, v[n] / v[N - 1]) : 0.0f;
        pole.resize(static_cast<std::size_t>(width) * 8 + kSlack);
        for (std::int32_t x = 0; x < width; ++x) codec.store(pole.data(), x, v);
        rows.push_back(pole.data());
    }

private:
    std::vector<std::uint8_t> pole;                 // the south pole's row, where the picture has none
    std::vector<std::vector<std::uint8_t>> copies;  // of the rows stored last, with slack
};

struct Vec {
    double x, y, z;
};

// Where a made pixel reads, in the read grid's pixels (integer points are
// pixel centres), and how many read pixels one made pixel spans each way.
struct Footprint {
    double x;
    double y;
    double scale_x;
    double scale_y;
};

// The largest integer not above v, for v well within the integers' range.
inline std::int32_t floor_of(double v) {
    const auto i = static_cast<std::int32_t>(v);
    return i - (v < i ? 1 : 0);
}

// Taps along one direction: their weights, normalised to sum 1 and zero
// from the count on to a multiple of four, and the grid columns (or rows)
// they read.
struct Taps {
    int count = 0;
    std::vector<float> weights;
    std::vector<std::int32_t> at;
    explicit Taps(std::size_t capacity) : weights(capacity), at(capacity) {}

    // The taps of kernel K scaled by `scale` (at least 1) around `centre`:
    // the integer points where it is not zero, numbered from `first`.
    template <class K>
    std::int32_t place(double centre, double scale) {
        const double reach = K::kRadius * scale;
        const std::int32_t first = floor_of(centre - reach) + 1;
        count = -floor_of(-(centre + reach)) - first;  // the ceiling of centre + reach, less first
        if constexpr (requires { K::lanes(_mm_setzero_ps()); }) {
            // Four taps at a time, zero from `count` on: the weights hold
            // room for a count rounded up to four.
            const double inv = 1 / scale;
            const __m128 start = _mm_set1_ps(static_cast<float>((first - centre) * inv));
            const __m128 step = _mm_set1_ps(static_cast<float>(inv));
            const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
            const __m128 end = _mm_set1_ps(static_cast<float>(count));
            __m128 k = _mm_setr_ps(0, 1, 2, 3), total = _mm_setzero_ps();
            for (int j = 0; j < count; j += 4, k = _mm_add_ps(k, _mm_set1_ps(4))) {
                const __m128 t = _mm_and_ps(_mm_add_ps(start, _mm_mul_ps(k, step)), magnitude);
                const __m128 w = _mm_and_ps(_mm_cmplt_ps(k, end), K::lanes(t));
                _mm_storeu_ps(weights.data() + j, w);
                total = _mm_add_ps(total, w);
            }
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, total);
            const float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
            if (sum != 0) {
                const __m128 normal = _mm_set1_ps(1 / sum);
                for (int j = 0; j < count; j += 4)
                    _mm_storeu_ps(weights.data() + j, _mm_mul_ps(_mm_loadu_ps(weights.data() + j), normal));
            }
        } else {
            K::weights(first - centre, 1 / scale, count, weights.data());
            std::fill_n(weights.begin() + count, 3, 0.0f);
            float sum = 0;
            for (int k = 0; k < count; ++k) sum += weights[static_cast<std::size_t>(k)];
            if (sum != 0)
                for (int k = 0; k < count; ++k) weights[static_cast<std::size_t>(k)] /= sum;
        }
        return first;
    }

    // Columns from `first` on, wrapped around `width`.
    void wrap_columns(std::int32_t first, std::int32_t width) {
        std::int32_t column = first % width;
        if (column < 0) column += width;
        for (int k = 0; k < count; ++k) {
            at[static_cast<std::size_t>(k)] = column;
            if (++column == width) column = 0;
        }
    }
};

// The vector filters of 8-bit pixels by their bytes where the processor has
// them, else none.
std::array<smooth::FilterU8, 5> filters_u8_for_this_cpu() {
    std::array<smooth::FilterU8, 5> filters{};
#if ORBENZA_FAST_AVX2 && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        for (int bytes = 1; bytes <= 4; ++bytes)
            filters[static_cast<std::size_t>(bytes)] = smooth::filter_u8_avx2(bytes);
#endif
    return filters;
}

// The vector filters of a tile row of 8-bit pixels by their bytes, and of
// padded ones (index 0), else none.
std::array<smooth::FilterTileU8, 5> tile_filters_u8_for_this_cpu() {
    std::array<smooth::FilterTileU8, 5> filters{};
#if ORBENZA_FAST_AVX2 && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        for (int bytes = 1; bytes <= 4; ++bytes)
            filters[static_cast<std::size_t>(bytes)] = smooth::filter_tile_u8_avx2(bytes);
        filters[0] = smooth::filter_tile_u8_avx2(4, true);
    }
#endif
    return filters;
}

// A thread's working memory: taps for the widest footprint the grid allows,
// and a tile row's points with their arc tangents, taken all together.
struct Scratch {
    Taps near_side;                    // columns of the rows between the poles
    Taps far_side;                     // columns of the rows beyond a pole, half a turn away
    Taps rows;                         // row weights, and the grid rows they read
    std::vector<std::uint8_t> beyond;  // per row tap: 1 when it lies beyond a pole
    struct Point {
        Vec p, along, down;  // the point read and its tangents along and down the made picture
        double rho2;         // its squared distance from the axis
    };
    std::array<Point, kTileColumns> points;
    // Longitudes then latitudes of the points, as atan2(y, x).
    std::array<double, 2 * kTileColumns> y, x, angle;
    std::array<smooth::FilterU8, 5> filter_u8 = filters_u8_for_this_cpu();
    std::array<smooth::FilterTileU8, 5> tile_u8 = tile_filters_u8_for_this_cpu();
    struct Tile {
        std::array<double, kTileColumns> x, y, scale_x, scale_y;
    } tile{};  // the footprints of a tile row (read four at a time, so never left undefined)
    explicit Scratch(std::int32_t width)
        : near_side(capacity(width)), far_side(capacity(width)), rows(capacity(width)), beyond(capacity(width)) {}
    static std::size_t capacity(std::int32_t width) { return static_cast<std::size_t>(width) + 8; }
};

// Pixel `v` times w, its colour premultiplied by its alpha.
template <class Codec>
inline __m128 weighted(__m128 v, float w) {
    constexpr int N = Codec::kChannels;
    if constexpr (Codec::kAlpha) {
        const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(N - 1, N - 1, N - 1, N - 1));
        // The alpha lane is multiplied by 1, the colours by alpha.
        const __m128 alpha_lane = _mm_castsi128_ps(N == 2 ? _mm_set_epi32(0, 0, -1, 0) : _mm_set_epi32(-1, 0, 0, 0));
        const __m128 factor = _mm_or_ps(_mm_and_ps(alpha_lane, _mm_set1_ps(1)), _mm_andnot_ps(alpha_lane, a));
        v = _mm_mul_ps(v, factor);
    }
    return _mm_mul_ps(_mm_set1_ps(w), v);
}

// The filtered pixel of the weighted sum `total`. Negative lobes may
// overshoot: everything is kept within its range, and colours are taken back
// out of their premultiplication.
template <class Codec>
inline void finish(const float* total, Channels& out) {
    constexpr int N = Codec::kChannels;
    if constexpr (Codec::kAlpha) {
        const float a = std::clamp(total[N - 1], 0.0f, 1.0f);
        for (int n = 0; n < N - 1; ++n) out[n] = a > 0 ? std::clamp(total[n] / a, 0.0f, 1.0f) : 0.0f;
        out[N - 1] = a;
    } else {
        for (int n = 0; n < N; ++n) out[n] = std::clamp(total[n], 0.0f, 1.0f);
    }
}

// Pixel x of `row`, finished from the weighted sum `sum`.
template <class Codec>
inline void store(const Codec& codec, __m128 sum, std::uint8_t* row, std::int32_t x) {
    alignas(16) float total[4];
    _mm_store_ps(total, sum);
    Channels value{};
    finish<Codec>(total, value);
    codec.store(row, x, value);
}

// The 2R taps of kernel K at scale 1, rounded up to a multiple of four.
template <class K>
constexpr int kPadded = (2 * K::kRadius + 3) / 4 * 4;

// The kernel's 2R weights at scale 1 from `first` on around `centre`,
// adding up to one, then zeros to kPadded<K>.
template <class K>
inline void fixed_weights(std::int32_t first, double centre, float* w) {
    if constexpr (requires { K::fixed(0.0f); }) {
        _mm_storeu_ps(w, K::fixed(static_cast<float>(centre - (first + K::kRadius - 1))));
    } else {
        constexpr int T = 2 * K::kRadius;
        K::weights(first - centre, 1, T, w);
        float sum = 0;
        for (int k = 0; k < T; ++k) sum += w[k];
        for (int k = 0; k < T; ++k) w[k] /= sum;
        std::fill(w + T, w + kPadded<K>, 0.0f);
    }
}

// Bytes of a pixel whose samples the vector sums read as they are stored:
// 8-bit samples without alpha (alpha is premultiplied first), else 0.
template <class Codec>
constexpr int kPackedBytes = 0;
template <int N>
constexpr int kPackedBytes<SampleCodec<std::uint8_t, N, false>> = N;

// Bytes of a pixel that a tile row's vector filter takes: 8-bit samples,
// one or three without alpha, two or four with alpha last, or three and a
// byte of nothing (kPaddedBytes); else 0.
template <class Codec>
constexpr int kTileBytes = 0;
template <int N, bool Alpha>
constexpr int kTileBytes<SampleCodec<std::uint8_t, N, Alpha>> = (N % 2 == 0) == Alpha ? N : 0;
template <>
constexpr int kTileBytes<SampleCodec<std::uint8_t, 3, false, 4>> = 4;
template <class Codec>
constexpr bool kPaddedBytes = false;
template <>
constexpr bool kPaddedBytes<SampleCodec<std::uint8_t, 3, false, 4>> = true;

// The weighted sum of `row_count` rows (weights wy) of `count` pixels from
// column `first` on (weights wx), none of them wrapped.
template <class Codec>
__m128 sum_block(const Codec& codec, const std::uint8_t* const* rows, int row_count, const float* wy,
                 std::int32_t first, int count, const float* wx) {
    __m128 sum = _mm_setzero_ps();
    for (int r = 0; r < row_count; ++r) {
        __m128 line = _mm_setzero_ps();
        for (int t = 0; t < count; ++t)
            line = _mm_add_ps(line, weighted<Codec>(codec.load_lanes(rows[r], first + t), wx[t]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[r]), line));
    }
    return sum;
}

// The weighted sum of `row_count` rows (weights wy) of the pixels of
// `columns` from `first` on, across the left or right edge: tap by tap,
// wrapped around `width`.
template <class Codec>
[[gnu::noinline]] __m128 sum_wrapped(const Codec& codec, const std::uint8_t* const* rows, int row_count,
                                     const float* wy, std::int32_t first, std::int32_t width, Taps& columns) {
    columns.wrap_columns(first, width);
    const auto count = static_cast<std::size_t>(columns.count);
    __m128 sum = _mm_setzero_ps();
    for (int r = 0; r < row_count; ++r) {
        __m128 line = _mm_setzero_ps();
        for (std::size_t t = 0; t < count; ++t)
            line = _mm_add_ps(line, weighted<Codec>(codec.load_lanes(rows[r], columns.at[t]), columns.weights[t]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[r]), line));
    }
    return sum;
}

// The general filter of a footprint scaled by sx and sy: its rows widened,
// or reaching across a pole, where they are read half a turn away.
template <class K, class Codec>
[[gnu::noinline]] void filter_widely(const Grid& g, const Codec& codec, const Footprint& p, double sx, double sy,
                                     Scratch& s, std::uint8_t* out_row, std::int32_t out_x) {
    const auto last_row = static_cast<std::int32_t>(g.rows.size()) - 1;
    // Rows, reflected beyond a pole.
    const std::int32_t first = s.rows.place<K>(p.y, sy);
    bool any_beyond = false;
    for (int k = 0; k < s.rows.count; ++k) {
        std::int32_t row = first + k;
        bool beyond = false;
        if (2 * row < g.twice_north) {
            row = g.twice_north - row;
            beyond = true;
        } else if (2 * row > g.twice_south) {
            row = g.twice_south - row;
            beyond = true;
        }
        any_beyond |= beyond;
        s.rows.at[static_cast<std::size_t>(k)] = std::clamp(row, 0, last_row);
        s.beyond[static_cast<std::size_t>(k)] = beyond;
    }
    s.near_side.wrap_columns(s.near_side.place<K>(p.x, sx), g.width);
    if (any_beyond) {
        double far = p.x + g.half_turn;
        if (far >= g.width) far -= g.width;
        s.far_side.wrap_columns(s.far_side.place<K>(far, sx), g.width);
    }

    __m128 sum = _mm_setzero_ps();
    for (std::size_t r = 0; r < static_cast<std::size_t>(s.rows.count); ++r) {
        const Taps& columns = s.beyond[r] ? s.far_side : s.near_side;
        const std::uint8_t* row = g.rows[static_cast<std::size_t>(s.rows.at[r])];
        __m128 line = _mm_setzero_ps();
        for (std::size_t t = 0; t < static_cast<std::size_t>(columns.count); ++t)
            line = _mm_add_ps(line, weighted<Codec>(codec.load_lanes(row, columns.at[t]), columns.weights[t]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(s.rows.weights[r]), line));
    }
    store<Codec>(codec, sum, out_row, out_x);
}

template <class K, class Codec>
void filter_at(const Grid& g, const Codec& codec, const Footprint& p, Scratch& s, std::uint8_t* out_row,
               std::int32_t out_x) {
    // The footprint reaches at most around the whole row and from pole to pole.
    const double sx = p.scale_x > 1 ? std::min(p.scale_x, std::max(1.0, g.width / (2.0 * K::kRadius))) : 1.0;
    const double sy = p.scale_y > 1 ? std::min(p.scale_y, std::max(1.0, g.width / (4.0 * K::kRadius))) : 1.0;

    const auto last_row = static_cast<std::int32_t>(g.rows.size()) - 1;

    // Most pixels: the kernel at scale 1 down the columns, all its rows
    // between the poles; along the rows at scale 1 too, or widened (a
    // texture's polar rows seen from the equator).
    constexpr int T = 2 * K::kRadius;
    if (sy == 1) {
        const std::int32_t y0 = floor_of(p.y) - K::kRadius + 1;
        if (y0 >= 0 && y0 + T - 1 <= last_row && 2 * y0 >= g.twice_north && 2 * (y0 + T - 1) <= g.twice_south) {
            float wy[kPadded<K>];
            fixed_weights<K>(y0, p.y, wy);
            const std::uint8_t* const* rows = g.rows.data() + y0;
            Taps& columns = s.near_side;
            std::int32_t x0;
            if (sx == 1) {
                x0 = floor_of(p.x) - K::kRadius + 1;
                columns.count = T;
                fixed_weights<K>(x0, p.x, columns.weights.data());
            } else {
                x0 = columns.place<K>(p.x, sx);
            }
            const bool contiguous = x0 >= 0 && x0 + columns.count <= g.width;
            if constexpr (constexpr int bytes = kPackedBytes<Codec>; bytes > 0) {
                const smooth::FilterU8 filter = s.filter_u8[bytes];
                if (contiguous && filter != nullptr)
                    return filter(rows, T, wy, x0, columns.count, columns.weights.data(),
                                  out_row + static_cast<std::size_t>(out_x) * bytes);
            }
            const __m128 sum = contiguous ? sum_block(codec, rows, T, wy, x0, columns.count, columns.weights.data())
                                          : sum_wrapped(codec, rows, T, wy, x0, g.width, columns);
            return store<Codec>(codec, sum, out_row, out_x);
        }
    }

    // The rest: rows widened or across a pole.
    filter_widely<K>(g, codec, p, sx, sy, s, out_row, out_x);
}

// The pixels [x_begin, x_end) of a made row from the tile row's footprints
// in s.tile: those at scale 1 inside the grid all together where a vector
// filter takes them, the rest one by one.
template <class K, class Codec>
void filter_tile_row(const Grid& g, const Codec& codec, Scratch& s, std::uint8_t* out_row, std::int32_t x_begin,
                     std::int32_t x_end) {
    const Scratch::Tile& tile = s.tile;
    const auto footprint = [&](std::size_t k) -> Footprint {
        return {tile.x[k], tile.y[k], tile.scale_x[k], tile.scale_y[k]};
    };
    if constexpr (requires { K::kCubic; } && kTileBytes<Codec> != 0) {
        constexpr int bytes = kTileBytes<Codec>;
        if (const smooth::FilterTileU8 filter = s.tile_u8[kPaddedBytes<Codec> ? 0 : bytes]) {
            std::array<std::int32_t, kTileColumns> rest;
            const std::int32_t left =
                filter(K::kCubic, g.read(), tile.x.data(), tile.y.data(), tile.scale_x.data(), tile.scale_y.data(),
                       x_end - x_begin, out_row + static_cast<std::size_t>(x_begin) * bytes, rest.data());
            for (std::int32_t j = 0; j < left; ++j) {
                const std::int32_t k = rest[static_cast<std::size_t>(j)];
                filter_at<K>(g, codec, footprint(static_cast<std::size_t>(k)), s, out_row, x_begin + k);
            }
            return;
        }
    }
    for (std::int32_t x = x_begin; x < x_end; ++x)
        filter_at<K>(g, codec, footprint(static_cast<std::size_t>(x - x_begin)), s, out_row, x);
}

// ---------------------------------------------------------------- the rotation

// Longitude and latitude of a unit vector, and their derivatives along two
// tangent vectors `a` and `b`. At a pole the longitude's derivative is
// unbounded: it is given as infinite.
struct Angles {
    double lon, lat;
    double dlon_a, dlon_b, dlat_a, dlat_b;
};

// The arc tangents, four at a time where the processor allows.
using Atan2 = void (*)(const double* y, const double* x, std::int32_t count, double* angle);

// The projection's footprints, four at a time where the processor allows.
using RowFootprints = void (*)(const smooth::RowFrame& row, const double* sin_l, const double* cos_l,
                               std::int32_t count, const smooth::Footprints& out);

RowFootprints footprints_for_this_cpu() {
#if ORBENZA_FAST_AVX2 && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return smooth::footprints_avx2;
#endif
    return smooth::footprints_scalar;
}

Atan2 atan2_for_this_cpu() {
#if ORBENZA_FAST_AVX2 && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return smooth::atan2_avx2;
#endif
    return smooth::atan2_scalar;
}

// The tile row's `count` points (s.points, rho2 filled in) get their
// longitude and latitude, as atan2(y, x) and atan2(z, rho), in s.angle.
void take_angles(Scratch& s, std::int32_t count, Atan2 atan2_all) {
    for (std::int32_t k = 0; k < count; ++k) {
        const Scratch::Point& point = s.points[static_cast<std::size_t>(k)];
        s.y[static_cast<std::size_t>(k)] = point.p.y;
        s.x[static_cast<std::size_t>(k)] = point.p.x;
        s.y[static_cast<std::size_t>(count + k)] = point.p.z;
        s.x[static_cast<std::size_t>(count + k)] = std::sqrt(point.rho2);
    }
    atan2_all(s.y.data(), s.x.data(), 2 * count, s.angle.data());
}

// The angles of `point`, whose distance from the axis is `rho`, at longitude
// `lon` and latitude `lat`, with their rates along and down the made picture.
Angles angles_from(const Scratch::Point& point, double rho, double lon, double lat) {
    const Vec& p = point.p;
    const Vec& a = point.along;
    const Vec& b = point.down;
    Angles out;
    const double rho2 = point.rho2;
    out.lon = lon;
    out.lat = lat;
    if (rho2 < 1e-24) {
        out.dlon_a = out.dlon_b = HUGE_VAL;
        out.dlat_a = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        out.dlat_b = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
        return out;
    }
    out.dlon_a = (p.x * a.y - p.y * a.x) / rho2;
    out.dlon_b = (p.x * b.y - p.y * b.x) / rho2;
    out.dlat_a = (rho2 * a.z - p.z * (p.x * a.x + p.y * a.y)) / rho;
    out.dlat_b = (rho2 * b.z - p.z * (p.x * b.x + p.y * b.y)) / rho;
    return out;
}

// The angles of point k of a tile row of `count` after take_angles.
Angles angles_of(const Scratch& s, std::int32_t k, std::int32_t count) {
    return angles_from(s.points[static_cast<std::size_t>(k)], s.x[static_cast<std::size_t>(count + k)],
                       s.angle[static_cast<std::size_t>(k)], s.angle[static_cast<std::size_t>(count + k)]);
}

// The forward mapping's rotation, output frame to texture frame, and back.
struct Rotation {
    double sp, cp;  // sine and cosine of phi0
    Vec forward(const Vec& v) const { return {v.x * sp - v.z * cp, v.y, v.x * cp + v.z * sp}; }
    Vec backward(const Vec& v) const { return {v.x * sp + v.z * cp, v.y, v.z * sp - v.x * cp}; }
};

Rotation rotation_of(double phi0_deg) {
    const double phi0 = std::fmod(phi0_deg, 360) * (kPi / 180);
    return {std::sin(phi0), std::cos(phi0)};
}

double wrap(double v, double width) {
    v -= width * std::floor(v / width);
    return v >= 0 && v < width ? v : 0;
}

struct SinCos {
    double s, c;
};

// ---------------------------------------------------------------- running rows

void require_same(const MappingSettings& s, const Bitmap& texture, const Bitmap& made) {
    if (s.b != texture.width()) throw std::invalid_argument("resample: b is not the texture's width");
    if (s.c != made.width()) throw std::invalid_argument("resample: c is not the output's width");
    if (texture.format() != made.format()) throw std::invalid_argument("resample: the pictures' formats differ");
}

// Rows [0, rows) of `columns` pixels, each row's columns [x, x_end) by
// tile_job(y, x, x_end, scratch), on the tuning's threads, a band of
// `band_rows` at a time: before each band `start_band(first, end)`, after it
// `after_band(first, end)`, both on the calling thread.
template <class StartBand, class TileJob, class AfterBand>
void run_rows(std::int32_t rows, std::int32_t columns, std::int32_t band_rows, std::int32_t read_width,
              const RunTuning& tuning, StartBand&& start_band, TileJob&& tile_job, AfterBand&& after_band) {
    const std::int64_t pixels_hint = static_cast<std::int64_t>(rows) * 2 * rows;
    const int automatic =
        static_cast<int>(std::clamp<std::int64_t>(pixels_hint / run_plan::kMinPixelsPerThread, 1, default_team_size()));
    WorkerTeam team(tuning.threads > 0 ? tuning.threads : automatic);
    for (std::int32_t band = 0; band < rows; band += band_rows) {
        const std::int32_t end = std::min(rows, band + band_rows);
        start_band(band, end);
        std::atomic<std::int32_t> next{band};
        team.run([&](int) {
            DoubleScope scope;
            Scratch scratch(read_width);
            for (std::int32_t y; (y = next.fetch_add(kRowsPerPiece)) < end;)
                for (std::int32_t x = 0; x < columns; x += kTileColumns)
                    for (std::int32_t row = y; row < std::min(end, y + kRowsPerPiece); ++row)
                        tile_job(row, x, std::min(columns, x + kTileColumns), scratch);
        });
        after_band(band, end);
    }
}

// Rows of a band: the tuning's, or about kBandBytes of them.
std::int32_t band_rows_of(const RunTuning& tuning, const Bitmap& like) {
    if (tuning.band_rows > 0) return tuning.band_rows;
    const std::size_t stride = std::max<std::size_t>(1, like.stride());
    return static_cast<std::int32_t>(std::clamp<std::size_t>(kBandBytes / stride, 8, 1024));
}

}  // namespace

void smooth::atan2_scalar(const double* y, const double* x, std::int32_t count, double* angle) {
    for (std::int32_t k = 0; k < count; ++k) angle[k] = std::atan2(y[k], x[k]);
}

std::string_view resample_name(Resample mode) {
    switch (mode) {
        case Resample::Bilinear: return "bilinear";
        case Resample::Bicubic: return "bicubic";
        case Resample::Lanczos: return "lanczos";
        case Resample::Nearest:
        default: return "nearest";
    }
}

std::optional<Resample> resample_of(std::string_view name) {
    for (Resample mode : {Resample::Nearest, Resample::Bilinear, Resample::Bicubic, Resample::Lanczos})
        if (resample_name(mode) == name) return mode;
    return std::nullopt;
}

bool can_filter(const PixelFormat& format) {
    if (format.samples == Samples::Index) return false;
    return format.samples != Samples::None || format.bits_per_pixel > 8;
}

void require_filterable(Resample mode, const PixelFormat& format) {
    if (mode != Resample::Nearest && !can_filter(format))
        throw std::invalid_argument("resample: a palette picture cannot be filtered");
}

void resample_in_bands(const MappingSettings& s, Resample mode, const Bitmap& texture, const Bitmap& output,
                       const BandSink& sink, const RunControl& control, const RunTuning& tuning,
                       const BandPlacement& placement) {
    check_mapping(s);
    require_same(s, texture, output);
    require_filterable(mode, texture.format());
    if (mode == Resample::Nearest) throw std::invalid_argument("resample: nearest is the exact run");
    run_plan::Progress progress(s.c, control);
    progress.check_stop();
    if (s.c >= 1) progress.show_through(0);
    const std::int32_t height = output.height();
    if (height <= 0 || output.width() <= 0) return progress.show_through(s.c - 1);
    const bool empty = texture.width() <= 0 || texture.height() <= 0;
    const std::int32_t rows = empty ? 0 : std::min(s.c / 2, height);

    DoubleScope scope;
    const std::int32_t b = s.b;
    const std::int32_t c = s.c;
    const std::int32_t f = std::max(1, c / 4);
    const Rotation turn = rotation_of(s.phi0_deg);
    // The texture's rows run from the north pole half a row above row 0 to
    // the south pole half a row below row b / 2 - 1.
    const Grid grid(texture, (b + 1) / 2, -1, b - 1);
    const double shift = static_cast<double>(b) * s.lambda0_deg / 360;
    const double sigma = std::fmod(static_cast<double>(s.sigma_deg), 360) * (kPi / 180);

    // Longitude l of each column, latitude m of each row: the mapping's own
    // steps. The columns' sines and cosines run on to a multiple of four.
    std::vector<double> sin_l(static_cast<std::size_t>(c) + 4, 0.0), cos_l(static_cast<std::size_t>(c) + 4, 1.0);
    for (std::int32_t x = 0; x < c; ++x) {
        const double l = sigma + kTwoPi - kTwoPi * x / c;
        sin_l[static_cast<std::size_t>(x)] = std::sin(l);
        cos_l[static_cast<std::size_t>(x)] = std::cos(l);
    }
    smooth::RowFrame frame{};
    frame.sp = turn.sp;
    frame.cp = turn.cp;
    frame.row_angle = (kPi / 2) / f;  // the fall of m from one row to the next
    frame.column_angle = kTwoPi / c;  // the fall of l from one column to the next
    frame.to_columns = b / kTwoPi;    // texture pixels per radian
    frame.shift = shift;
    frame.b = b;
    const RowFootprints footprints_all = footprints_for_this_cpu();

    const std::int32_t band_rows = band_rows_of(tuning, output);
    const std::size_t band_bytes =
        static_cast<std::size_t>(std::min(band_rows, height)) * output.stride() + (placement ? kPlacementBytes : 0);
    // The sink takes bands on a thread of its own while the next are made.
    SinkThread sink_thread(sink);
    std::optional<Bitmap> band;
    std::size_t band_number = 0;
    std::int32_t first = 0;
    with_kernel(mode, [&](auto kernel) {
        using Kernel = decltype(kernel);
        with_codec(texture.format(), [&](const auto& codec) {
            run_rows(
                height, c, band_rows, b, tuning,
                [&](std::int32_t begin, std::int32_t end) {
                    ByteBuffer storage = sink_thread.storage_for(band_number);
                    if (storage.size() == 0) storage = ByteBuffer(band_bytes);
                    const std::size_t offset = placement ? placement(begin, end - begin) % kPlacementBytes : 0;
                    band.emplace(c, end - begin, output.format(), std::move(storage), offset);
                    first = begin;
                },
                [&](std::int32_t i, std::int32_t x_begin, std::int32_t x_end, Scratch& scratch) {
                    std::uint8_t* out_row = band->row(i - first);
                    // Rows below the grid keep the output's own pixels, as a run leaves them.
                    if (i >= rows) {
                        if (x_begin == 0) std::memcpy(out_row, output.row(i), output.stride());
                        return;
                    }
                    smooth::RowFrame row = frame;
                    const double m = (f - i) * frame.row_angle;
                    row.sm = std::sin(m);
                    row.cm = std::cos(m);
                    const auto at = static_cast<std::size_t>(x_begin);
                    Scratch::Tile& tile = scratch.tile;
                    footprints_all(row, sin_l.data() + at, cos_l.data() + at, x_end - x_begin,
                                   {tile.x.data(), tile.y.data(), tile.scale_x.data(), tile.scale_y.data()});
                    filter_tile_row<Kernel>(grid, codec, scratch, out_row, x_begin, x_end);
                },
                [&](std::int32_t begin, std::int32_t end) {
                    progress.show_through(static_cast<std::int32_t>(static_cast<std::int64_t>(c) * end / height) - 1);
                    sink_thread.give(band_number++, std::move(*band), begin);
                });
        });
    });
    sink_thread.finish();
    progress.show_through(c - 1);
}

Bitmap resample_projection(const MappingSettings& s, Resample mode, const Bitmap& texture, const Bitmap& output,
                           const RunControl& control, const RunTuning& tuning) {
    Bitmap made(output);
    resample_in_bands(
        s, mode, texture, output,
        [&](const OutputBand& band) {
            for (std::int32_t r = 0; r < band.count; ++r)
                std::memcpy(made.row(band.first + r), band.rows.row(r), made.stride());
        },
        control, tuning);
    return made;
}

Bitmap unproject_resampled(const MappingSettings& s, Resample mode, const Bitmap& projection, const RunTuning& tuning) {
    check_mapping(s);
    require_grid_shape(projection);
    if (s.c != projection.width()) throw std::invalid_argument("unproject: c is not the projection's width");
    require_filterable(mode, projection.format());
    if (mode == Resample::Nearest) throw std::invalid_argument("resample: nearest is the exact run");
    // As unproject makes it: a texture of another width than the projection's is b wide and b div 2 high.
    Bitmap texture = s.b == projection.width() ? Bitmap(projection) : Bitmap(s.b, s.b / 2, projection.format());
    if (!InverseMapping(s).usable()) return texture;

    DoubleScope scope;
    const std::int32_t b = s.b;
    const std::int32_t c = s.c;
    const std::int32_t f = c / 4;
    const Rotation turn = rotation_of(s.phi0_deg);
    // The projection's row 0 is its north pole, row 2f its south pole (a
    // row of the grid only when c div 2 > 2f).
    Grid grid(projection, c / 2, 0, 4 * f);
    const double lambda0 = std::fmod(s.lambda0_deg, 360) * (kPi / 180);
    const double sigma_turns = std::fmod(static_cast<double>(s.sigma_deg), 360) / 360;
    // Texture rows on the sphere: the south pole lies at row b / 2 - 1/2.
    const std::int32_t rows = std::min(texture.height(), b / 2 + 1);
    const double step = kTwoPi / b;  // radians per texture pixel

    // q of each texture column: the sum b - 1/2 - X read as the mapping reads it.
    std::vector<SinCos> columns(static_cast<std::size_t>(b));
    for (std::int32_t X = 0; X < b; ++X) {
        const double q = (b - 0.5 - X) * step - lambda0;
        columns[static_cast<std::size_t>(X)] = {std::sin(q), std::cos(q)};
    }

    const Atan2 atan2_all = atan2_for_this_cpu();
    with_kernel(mode, [&](auto kernel) {
        using Kernel = decltype(kernel);
        with_codec(projection.format(), [&](const auto& codec) {
            grid.add_missing_pole(codec);
            run_rows(
                rows, b, band_rows_of(tuning, texture), c, tuning, [](std::int32_t, std::int32_t) {},
                [&](std::int32_t Y, std::int32_t x_begin, std::int32_t x_end, Scratch& scratch) {
                    // A row whose centre passes the south pole (the pole's own, on odd widths) sits on it.
                    const double phi = std::max(-kPi / 2, kPi / 2 - (Y + 0.5) * step);
                    const double sphi = std::sin(phi), cphi = std::cos(phi);
                    std::uint8_t* out_row = texture.row(Y);
                    const std::int32_t count = x_end - x_begin;
                    for (std::int32_t X = x_begin; X < x_end; ++X) {
                        const SinCos& q = columns[static_cast<std::size_t>(X)];
                        Scratch::Point& point = scratch.points[static_cast<std::size_t>(X - x_begin)];
                        point.p = turn.backward({cphi * q.c, cphi * q.s, sphi});
                        // Along a texture row (q falls) and down a column (phi' falls).
                        point.along = turn.backward({cphi * q.s * step, -cphi * q.c * step, 0});
                        point.down = turn.backward({sphi * q.c * step, sphi * q.s * step, -cphi * step});
                        point.rho2 = point.p.x * point.p.x + point.p.y * point.p.y;
                    }
                    take_angles(scratch, count, atan2_all);
                    Scratch::Tile& tile = scratch.tile;
                    for (std::int32_t X = x_begin; X < x_end; ++X) {
                        const auto k = static_cast<std::size_t>(X - x_begin);
                        const Angles a = angles_of(scratch, X - x_begin, count);
                        // x = c (sigma - l) / 2pi around the width, i = f - 2f m / pi.
                        tile.x[k] = wrap(c * (sigma_turns - a.lon / kTwoPi), c);
                        tile.y[k] = f - 2 * f * a.lat / kPi;
                        tile.scale_x[k] = std::sqrt(a.dlon_a * a.dlon_a + a.dlon_b * a.dlon_b) * (c / kTwoPi);
                        tile.scale_y[k] = std::sqrt(a.dlat_a * a.dlat_a + a.dlat_b * a.dlat_b) * (2 * f / kPi);
                    }
                    filter_tile_row<Kernel>(grid, codec, scratch, out_row, x_begin, x_end);
                },
                [](std::int32_t, std::int32_t) {});
        });
    });
    return texture;
}

FilterReach unproject_reach(const MappingSettings& s, Resample mode, std::int32_t X, std::int32_t Y) {
    // The same steps as unproject_resampled's, one pixel at a time.
    DoubleScope scope;
    int radius = 1;
    with_kernel(mode, [&](auto kernel) { radius = decltype(kernel)::kRadius; });
    const std::int32_t b = s.b;
    const std::int32_t c = s.c;
    const std::int32_t f = c / 4;
    const Rotation turn = rotation_of(s.phi0_deg);
    const double lambda0 = std::fmod(s.lambda0_deg, 360) * (kPi / 180);
    const double sigma_turns = std::fmod(static_cast<double>(s.sigma_deg), 360) / 360;
    const double step = kTwoPi / b;
    const double qa = (b - 0.5 - X) * step - lambda0;
    const SinCos q{std::sin(qa), std::cos(qa)};
    const double phi = std::max(-kPi / 2, kPi / 2 - (Y + 0.5) * step);
    const double sphi = std::sin(phi), cphi = std::cos(phi);
    const Vec p = turn.backward({cphi * q.c, cphi * q.s, sphi});
    const Vec along = turn.backward({cphi * q.s * step, -cphi * q.c * step, 0});
    const Vec down = turn.backward({sphi * q.c * step, sphi * q.s * step, -cphi * step});
    // The arc tangents as the run takes them, so that the reach is the filter's to the last bit.
    const Scratch::Point point{p, along, down, p.x * p.x + p.y * p.y};
    const double y[2] = {p.y, p.z};
    const double x[2] = {p.x, std::sqrt(point.rho2)};
    double angle[2];
    atan2_for_this_cpu()(y, x, 2, angle);
    const Angles a = angles_from(point, x[1], angle[0], angle[1]);
    const double scale_x = std::sqrt(a.dlon_a * a.dlon_a + a.dlon_b * a.dlon_b) * (c / kTwoPi);
    const double scale_y = std::sqrt(a.dlat_a * a.dlat_a + a.dlat_b * a.dlat_b) * (2 * f / kPi);
    // filter_at's widening, capped as it caps it.
    const double most_x = std::max(1.0, c / (2.0 * radius));
    const double most_y = std::max(1.0, c / (4.0 * radius));
    const double sx = scale_x > 1 ? std::min(scale_x, most_x) : 1.0;
    const double sy = scale_y > 1 ? std::min(scale_y, most_y) : 1.0;
    return {wrap(c * (sigma_turns - a.lon / kTwoPi), c), f - 2 * f * a.lat / kPi, radius * sx, radius * sy};
}

}  // namespace orbenza::projection
