#include "mapping.h"

#include "errors.h"

namespace orbenza::projection {

using fpu::ext;
using fpu::kPi;
using fpu::kTwoPi;
using fpu::store;

SourcePixel map_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i) {
    fpu::clear();
    const std::int32_t b = s.b;
    const std::int32_t c = s.c;
    const double phi0 = s.phi0_deg;

    // 1. Output longitude; 2*x wraps as a 32-bit product.
    const auto two_x = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(x));
    const double theta = store(static_cast<ext>(two_x) * kPi / c);

    // 2. Output latitude in degrees: 90 on row 0, 0 on row f.
    const std::int32_t f = c / 4;
    const double m = store(static_cast<ext>((static_cast<std::int64_t>(f) - i) * 90) / static_cast<ext>(f));

    // 3.-4. Longitude relative to the scroll.
    const double l = store(s.sigma_deg * kPi / 180 + kTwoPi - theta);
    const double cos_l = store(fpu::cos(l));
    const double sin_l = store(fpu::sin(l));

    // 5. Texture latitude phi and longitude angle q.
    double phi;
    double q;
    if (m == 90 && !(phi0 < 0)) {
        phi = store(kPi * phi0 / 180);
        q = store(kPi);
    } else if (m == -90 && !(phi0 > 0)) {
        phi = store((-phi0) * kPi / 180);
        q = 0;
    } else {
        const double sin_phi0 = store(fpu::sin(kPi * phi0 / 180));
        const double cos_phi0 = store(fpu::cos(kPi * phi0 / 180));
        const double m_rad = store(kPi * m / 180);
        const double d = store(sin_phi0 * static_cast<ext>(cos_l) - fpu::tan(m_rad) * cos_phi0);
        double w = store(fpu::cos(m_rad) * cos_phi0 * cos_l + fpu::sin(m_rad) * sin_phi0);
        if (w > 1) w = 1;
        if (w < -1) w = -1;
        phi = store(fpu::asin(w));
        q = store(fpu::atan2(sin_l, d + 1e-20L));
    }

    // 6. Into [0, 2*pi], compared at extended precision.
    for (int n = 0; n < 3; ++n)
        if (q < 0) q = store(q + kTwoPi);
    for (int n = 0; n < 3; ++n)
        if (q > kTwoPi) q = store(q - kTwoPi);

    // 7. Source column, read right to left and wrapped around the width.
    const std::int64_t k = fpu::trunc64(static_cast<ext>(b) * q / kTwoPi + static_cast<ext>(b) * s.lambda0_deg / 360);
    if (b == 0) throw IntZeroDivide();
    std::int64_t u = (b == -1) ? 0 : k % b;
    if (u < 0) u += b;
    const auto source_x = static_cast<std::int32_t>(b - 1 - u);

    // 8. Source row; only the low 32 bits are kept.
    const std::int64_t row = fpu::trunc64(static_cast<ext>(b) / 4 - static_cast<ext>(b) * phi / kTwoPi);
    const auto source_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(row));
    return {source_x, source_y};
}

}  // namespace orbenza::projection
