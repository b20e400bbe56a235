// Where a point of the sphere shows in each of the studio's views, for
// drawing marks and reading the cursor: the rotation of the projection in
// double precision. (Which pixel a saved projection takes is decided by
// projection::map_pixel alone; these positions are only drawn.)
//
// Positions are fractions of a picture: x from 0 (left) to 1 (right), y from
// 0 (top) to 1 (bottom), so the same for the full-size texture and its
// reduced copy. The texture and the projection are equirectangular grids,
// the projection's rows reading the texture's sphere turned so that latitude
// phi0 is its north pole, shifted by lambda0 and turned about the new pole by
// sigma.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace orbenza::studio {

struct Fraction {
    double x = 0;
    double y = 0;
};

struct Vector {
    double x = 0;
    double y = 0;
    double z = 0;
};

class SphereFrame {
public:
    SphereFrame(double phi0_deg, double lambda0_deg, double sigma_deg)
        : phi0_deg_(phi0_deg),
          lambda0_deg_(lambda0_deg),
          sp_(std::sin(phi0_deg * kRadian)),
          cp_(std::cos(phi0_deg * kRadian)),
          shift_(lambda0_deg / 360),
          sigma_(sigma_deg * kRadian) {}

    // A point of the texture's sphere, z towards its north pole. Columns are
    // read right to left from the longitude angle q, rows top down.
    Vector texture_vector(Fraction f) const {
        const double phi = kPi * (0.5 - f.y);
        const double q = 2 * kPi * (1 - f.x - shift_);
        return {std::cos(phi) * std::cos(q), std::cos(phi) * std::sin(q), std::sin(phi)};
    }
    Fraction texture_fraction(const Vector& t) const {
        const double phi = std::asin(std::clamp(t.z, -1.0, 1.0));
        const double q = std::atan2(t.y, t.x);
        return {wrap(1 - q / (2 * kPi) - shift_), 0.5 - phi / kPi};
    }

    // A point of the projection's sphere, z towards the new north pole;
    // a column's longitude theta is read as l = sigma + 2pi - theta.
    Vector output_vector(Fraction f) const {
        const double m = kPi * (0.5 - f.y);
        const double l = sigma_ - 2 * kPi * f.x;
        return {std::cos(m) * std::cos(l), std::cos(m) * std::sin(l), std::sin(m)};
    }
    Fraction output_fraction(const Vector& a) const {
        const double m = std::asin(std::clamp(a.z, -1.0, 1.0));
        const double l = std::atan2(a.y, a.x);
        return {wrap((sigma_ - l) / (2 * kPi)), 0.5 - m / kPi};
    }

    // The turn from the projection's sphere to the texture's, and back.
    Vector to_texture(const Vector& a) const { return {sp_ * a.x - cp_ * a.z, a.y, cp_ * a.x + sp_ * a.z}; }
    Vector to_output(const Vector& t) const { return {sp_ * t.x + cp_ * t.z, t.y, -cp_ * t.x + sp_ * t.z}; }

    Fraction texture_of_output(Fraction output) const { return texture_fraction(to_texture(output_vector(output))); }
    Fraction output_of_texture(Fraction texture) const { return output_fraction(to_output(texture_vector(texture))); }

    // The globe shows the projection's sphere seen from outside, from the
    // point of longitude l = 0 on its equator, the new north pole up; x to
    // the right, y up, both in [-1, 1]. Longitude l grows to the left, as the
    // pictures' columns grow against it, so that nothing shows mirrored.
    static Vector globe_vector(double x, double y) { return {std::sqrt(std::max(0.0, 1 - x * x - y * y)), -x, y}; }
    // Where `a` shows on the globe; empty on its far side.
    static std::optional<Fraction> globe_point(const Vector& a) {
        if (a.x < 0) return std::nullopt;
        return Fraction{-a.y, a.z};
    }

    double phi0_deg() const { return phi0_deg_; }
    double lambda0_deg() const { return lambda0_deg_; }
    double sp() const { return sp_; }
    double cp() const { return cp_; }
    double shift() const { return shift_; }

    static constexpr double kPi = std::numbers::pi;
    static constexpr double kRadian = kPi / 180;

private:
    static double wrap(double x) { return x - std::floor(x); }

    double phi0_deg_;
    double lambda0_deg_;
    double sp_;
    double cp_;
    double shift_;  // lambda0 in turns
    double sigma_;  // radians
};

}  // namespace orbenza::studio
