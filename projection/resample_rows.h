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

}  // namespace orbenza::projection::smooth
