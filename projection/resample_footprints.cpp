#include "resample_footprints.h"

#include <cmath>

namespace orbenza::projection::smooth {

void footprints_scalar(const RowFrame& r, const double* sin_l, const double* cos_l, std::int32_t count,
                       const Footprints& out) {
    const double sp = r.sp, cp = r.cp, b = r.b, tc = r.to_columns;
    const std::int32_t rounded = (count + 3) / 4 * 4;
    for (std::int32_t k = 0; k < rounded; ++k) {
        const double ls = sin_l[k], lc = cos_l[k];
        // The point, turned from the made picture's frame into the texture's.
        const double ux = r.cm * lc;
        const double px = ux * sp - r.sm * cp, py = r.cm * ls, pz = ux * cp + r.sm * sp;
        // Its tangents along the row and down the column, turned the same way.
        const double vx = r.cm * ls * r.column_angle;
        const double ax = vx * sp, ay = -r.cm * lc * r.column_angle, az = vx * cp;
        const double wx = r.sm * lc * r.row_angle, wz = -r.cm * r.row_angle;
        const double dx = wx * sp - wz * cp, dy = r.sm * ls * r.row_angle, dz = wx * cp + wz * sp;

        const double rho2 = px * px + py * py;
        const double rho = std::sqrt(rho2);
        const double lon = std::atan2(py, px), lat = std::atan2(pz, rho);
        double sx, sy;
        if (rho2 < 1e-24) {
            // At a pole every longitude meets: the longitude's rate is unbounded.
            sx = HUGE_VAL;
            sy = std::sqrt(ax * ax + ay * ay + az * az + (dx * dx + dy * dy + dz * dz)) * tc;
        } else {
            // The rates of the longitude along and down (lon_a, lon_b), times
            // rho^2, and of the latitude, times rho: one division for all four.
            const double lon_a = px * ay - py * ax, lon_b = px * dy - py * dx;
            const double lat_a = rho2 * az - pz * (px * ax + py * ay);
            const double lat_b = rho2 * dz - pz * (px * dx + py * dy);
            const double inverse = 1 / rho2;
            sx = std::sqrt(lon_a * lon_a + lon_b * lon_b) * inverse * tc;
            sy = std::sqrt(lat_a * lat_a + lat_b * lat_b) * (rho * inverse) * tc;
        }
        // X = b - 1/2 - (b q / 2pi + shift) around the width, Y = b / 4 - b phi' / 2pi - 1/2.
        double x = b - 0.5 - (lon * tc + r.shift);
        x -= b * std::floor(x / b);
        out.x[k] = x >= 0 && x < b ? x : 0;
        out.y[k] = b / 4 - lat * tc - 0.5;
        out.scale_x[k] = sx;
        out.scale_y[k] = sy;
    }
}

}  // namespace orbenza::projection::smooth
