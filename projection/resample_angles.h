// The arc tangents of smooth resampling, a tile row at a time: plain data
// only, since the AVX2 version is compiled for another instruction set and
// no inline code may be shared with it.
#pragma once

#include <cstdint>

namespace orbenza::projection::smooth {

// angle[k] = atan2(y[k], x[k]) for k < count, with the C library.
void atan2_scalar(const double* y, const double* x, std::int32_t count, double* angle);
// The same four at a time (arc_tangent_avx2.h), within 2.5 ulp; needs AVX2 and FMA.
// Each angle depends on its own y and x only.
void atan2_avx2(const double* y, const double* x, std::int32_t count, double* angle);

}  // namespace orbenza::projection::smooth
