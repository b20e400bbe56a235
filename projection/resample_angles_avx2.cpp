// Smooth resampling's arc tangents four at a time with AVX2. Compiled with
// -mavx2 -mfma and called only on processors that have both.
#include <immintrin.h>

#include <cstring>

#include "arc_tangent_avx2.h"
#include "resample_angles.h"

namespace orbenza::projection::smooth {

void atan2_avx2(const double* y, const double* x, std::int32_t count, double* angle) {
    std::int32_t k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd(angle + k, atan2_pd(_mm256_loadu_pd(y + k), _mm256_loadu_pd(x + k)));
    if (k == count) return;
    // The last few through a padded group: the spare lanes take atan2(0, 1).
    alignas(32) double tail_y[4] = {0, 0, 0, 0}, tail_x[4] = {1, 1, 1, 1}, tail[4];
    const auto bytes = static_cast<std::size_t>(count - k) * sizeof(double);
    std::memcpy(tail_y, y + k, bytes);
    std::memcpy(tail_x, x + k, bytes);
    _mm256_store_pd(tail, atan2_pd(_mm256_load_pd(tail_y), _mm256_load_pd(tail_x)));
    std::memcpy(angle + k, tail, bytes);
}

}  // namespace orbenza::projection::smooth
