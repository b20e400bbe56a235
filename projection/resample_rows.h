// Filtered 8-bit pixels for smooth resampling: plain data only,
// since the AVX2 version is compiled for another instruction set and no
// inline code may be shared with it.
#pragma once

#include <cstdint>

namespace orbenza::projection::smooth {

// Writes to `out` the pixel of samples n
//   sum over r < row_count, t < count of wy[r] wx[t] sample n of pixel first + t of rows[r],
// each rounded to the nearest within [0, 255], for pixels of 8-bit samples.
// Both wy and wx go on with zeros to a multiple of four; each row must have
// 16 readable bytes after the last pixel read.
using FilterU8 = void (*)(const std::uint8_t* const* rows, int row_count, const float* wy, std::int32_t first,
                          int count, const float* wx, std::uint8_t* out);

// The version for pixels of `bytes` 8-bit samples (1 to 4): footprints up
// to 16 columns wide with weights in 16-bit fixed point, four pixels to a
// register, wider ones in single precision; needs AVX2 and FMA.
FilterU8 filter_u8_avx2(int bytes);

// A kernel made of cubic pieces, radius 1 or 2. At a distance t >= 0 from
// the centre, in source pixels, it weighs ((inner[0] t + inner[1]) t +
// inner[2]) t + inner[3] within one pixel, the same of `outer` within two, and
// nothing beyond. Its 2 radius taps at scale 1 are also cubics of the
// centre's offset f in [0, 1) from tap radius - 1: tap t weighs
// ((a3[t] f + a2[t]) f + a1[t]) f + a0[t], adding up to one; taps from
// 2 radius on are zero.
struct CubicKernel {
    int radius;
    float inner[4], outer[4];
    float a3[4], a2[4], a1[4], a0[4];
};

// The tent, 1 - t within one pixel, and Catmull-Rom, the cubic through the
// samples with a = -1/2: (1.5 t - 2.5) t^2 + 1 within one pixel,
// ((-0.5 t + 2.5) t - 4) t + 2 within two.
inline constexpr CubicKernel kTent{
    1, {0, 0, -1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 1, 0, 0}, {1, 0, 0, 0},
};
inline constexpr CubicKernel kCatmullRom{
    2,
    {1.5f, -2.5f, 0, 1},
    {-0.5f, 2.5f, -4, 2},
    {-0.5f, 1.5f, -1.5f, 0.5f},
    {1, -2.5f, 2, -0.5f},
    {-0.5f, 0, 0.5f, 0},
    {0, 1, 0, 0},
};

// The rows of an equirectangular grid as the filter reads them: row_count
// rows, each with 16 readable bytes after its last pixel, and its poles at
// row coordinates twice_north / 2 and twice_south / 2.
struct GridRows {
    const std::uint8_t* const* rows;
    std::int32_t row_count;
    std::int32_t width;
    std::int32_t twice_north, twice_south;
};

// Filters the pixels of `bytes` 8-bit samples (one or three, or two or four
// the last of which is alpha, the colours then weighed premultiplied by it;
// where `padded`, four bytes of three samples and a byte written as zero)
// of a tile row whose footprints (x[k], y[k] read at
// scale_x[k], scale_y[k]) need the kernel at scale 1 down the columns with
// all its rows between the poles, and along the rows at scale 1 or widened
// to at most 16 columns, all inside the grid: pixel k goes to
// out + k * bytes, with the kernel's weights (widened as the scale says,
// capped at the grid's width / (2 radius), and normalised): without alpha,
// as FilterU8 gives it.
// The others are listed in `rest` (their bytes may have been written: they
// are to be filtered afterwards); returns their number. Nothing past the
// `count` pixels is written.
// The footprints are read in groups of four, up to `count` rounded up.
using FilterTileU8 = std::int32_t (*)(const CubicKernel& kernel, const GridRows& grid, const double* x, const double* y,
                                      const double* scale_x, const double* scale_y, std::int32_t count,
                                      std::uint8_t* out, std::int32_t* rest);

FilterTileU8 filter_tile_u8_avx2(int bytes, bool padded = false);

}  // namespace orbenza::projection::smooth
