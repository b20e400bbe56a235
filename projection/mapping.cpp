/*
 * Maps one output pixel by running the shared steps in order: the column's longitude and the row's
 * latitude, a pole or general rotation onto the texture sphere, then the texture column and row.
 */
#include "mapping.h"

#include "mapping_steps.h"

namespace orbenza::projection {

SourcePixel map_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i) {
    fpu::clear();
    const double theta = steps::theta(x, s.c);
    const double m = steps::latitude(i, s.c);
    const steps::Longitude l = steps::longitude(s.sigma_deg, theta);

    steps::SphereAngles angles;
    switch (steps::rotation(m, s.phi0_deg)) {
        case steps::Rotation::NorthPole: angles = steps::north_pole(s.phi0_deg); break;
        case steps::Rotation::SouthPole: angles = steps::south_pole(s.phi0_deg); break;
        case steps::Rotation::General:
        default: {
            const steps::Tilt tilt = steps::tilt(s.phi0_deg);
            const steps::RowProducts row = steps::row_products(m, tilt);
            const double d = steps::d(steps::sp_cos_l(tilt, l.cos_l), row);
            const double w = steps::w(row, l.cos_l);
            angles.phi = steps::phi_from_w(w);
            angles.q = steps::q_from_d(l.sin_l, d);
            break;
        }
    }

    // atan2 gives q in (-pi, pi], so a negative q such as -pi/2 becomes 3pi/2 here before it is
    // turned into a column.
    const double q = steps::wrap_q(angles.q);
    const std::int32_t source_x = steps::source_x(s.b, q, steps::column_shift(s.b, s.lambda0_deg));
    return {source_x, steps::source_y(s.b, angles.phi)};
}

}  // namespace orbenza::projection
