// Weighted sums of 8-bit pixels for smooth resampling: plain data only,
// since the AVX2 version is compiled for another instruction set and no
// inline code may be shared with it.
#pragma once

#include <cstdint>

namespace orbenza::projection::smooth {

// total[n] = sum over r < row_count, t < count of wy[r] wx[t] sample n of
// pixel first + t of rows[r], for pixels of `bytes` (1 to 4) 8-bit samples
// whose lanes from `bytes` on come out zero, in units of the samples. An odd
// count's weights go on with a zero; each row must have 8 readable bytes
// after the last pixel read. Needs AVX2 and FMA.
void sum_u8_avx2(const std::uint8_t* const* rows, int row_count, const float* wy, int bytes, std::int32_t first,
                 int count, const float* wx, float* total);
using SumU8 = decltype(&sum_u8_avx2);

}  // namespace orbenza::projection::smooth
