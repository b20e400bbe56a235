// Writes the two default pictures the window loads at start:
//   virgin1.bmp  a planet texture on which any turn of the sphere shows at a
//                glance: coloured graticule every 15 degrees, a thick equator
//                and prime meridian, marked polar caps, made-up continents;
//   virgin2.bmp  a dark, faintly gridded picture of the same size for the
//                output side until the first run fills it.
// Both are 24-bit, twice as wide as high.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <string>

#include "picture.h"

namespace {

using orbenza::Bitmap;
using orbenza::Colour;
using orbenza::rgb;

constexpr std::int32_t kDefaultWidth = 4096;  // the width the window's fields start with
constexpr double kGraticule_deg = 15.0;
constexpr double kPolarCap_deg = 80.0;  // caps start here, marked in their own colours
constexpr double kThinLine_px = 1.5;    // half widths of the drawn lines, in pixels
constexpr double kThickLine_px = 5.0;
constexpr double kLandLevel = 0.35;  // height above which the made-up terrain is land

constexpr double pi = std::numbers::pi;

double rad(double deg) {
    return deg * pi / 180.0;
}

// Made-up terrain height at a point of the unit sphere: a few waves through
// 3-D space, so the continents have no seam at the date line or the poles.
double height(double phi, double lambda) {
    const double x = std::cos(phi) * std::cos(lambda);
    const double y = std::cos(phi) * std::sin(lambda);
    const double z = std::sin(phi);
    return 0.55 * std::sin(2.1 * x + 1.3 * y + 0.4) + 0.45 * std::sin(1.7 * y - 2.3 * z + 1.1) +
           0.35 * std::sin(3.1 * z + 2.2 * x - 0.7) + 0.20 * std::sin(5.3 * x - 4.1 * y + 3.7 * z) +
           0.12 * std::sin(9.7 * y + 7.9 * z - 8.3 * x);
}

Colour mix(Colour a, Colour b, double t) {
    const auto channel = [&](int shift) {
        const double va = (a >> shift) & 0xFF, vb = (b >> shift) & 0xFF;
        return static_cast<Colour>(std::lround(va + (vb - va) * t)) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

// A hue around the colour wheel, for telling meridians apart.
Colour hue(double turn) {
    const double h = 6.0 * (turn - std::floor(turn));
    const auto ramp = [&](double offset) {
        const double d = std::fabs(std::fmod(h + offset, 6.0) - 3.0) - 1.0;
        return static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(d, 0.0, 1.0)));
    };
    return rgb(ramp(0.0), ramp(4.0), ramp(2.0));
}

// Distance in pixels from `value_deg` to the nearest multiple of `step_deg`.
double to_grid_px(double value_deg, double step_deg, double px_per_deg) {
    const double r = std::fmod(std::fabs(value_deg), step_deg);
    return std::min(r, step_deg - r) * px_per_deg;
}

Colour texture_colour(double phi_deg, double lambda_deg, double px_per_deg) {
    // Equator and prime meridian first: they must read even over the caps.
    if (std::fabs(phi_deg) * px_per_deg < kThickLine_px) return rgb(230, 20, 20);
    if (std::fabs(lambda_deg) * px_per_deg < kThickLine_px && std::fabs(phi_deg) < kPolarCap_deg)
        return rgb(255, 255, 255);
    if (phi_deg > kPolarCap_deg) {
        const bool ring = std::fmod(90.0 - phi_deg, 4.0) < 2.0;
        return ring ? rgb(250, 210, 30) : rgb(200, 40, 40);  // north: red and yellow rings
    }
    if (phi_deg < -kPolarCap_deg) {
        const bool ring = std::fmod(90.0 + phi_deg, 4.0) < 2.0;
        return ring ? rgb(240, 240, 255) : rgb(40, 80, 200);  // south: blue and white rings
    }
    if (to_grid_px(lambda_deg, kGraticule_deg, px_per_deg * std::cos(rad(phi_deg))) < kThinLine_px)
        return hue((lambda_deg + 180.0) / 360.0);  // meridians coloured by longitude
    if (to_grid_px(phi_deg, kGraticule_deg, px_per_deg) < kThinLine_px)
        return phi_deg > 0 ? rgb(255, 170, 60) : rgb(90, 220, 255);  // north warm, south cold

    const double h = height(rad(phi_deg), rad(lambda_deg));
    if (h < kLandLevel) return mix(rgb(10, 30, 90), rgb(40, 110, 170), std::clamp(h + 1.0, 0.0, 1.0));
    return mix(rgb(60, 140, 50), rgb(150, 120, 70), std::clamp((h - kLandLevel) * 1.6, 0.0, 1.0));
}

Colour blank_colour(double phi_deg, double lambda_deg, double px_per_deg) {
    const bool on_grid = to_grid_px(phi_deg, kGraticule_deg, px_per_deg) < 0.5 ||
                         to_grid_px(lambda_deg, kGraticule_deg, px_per_deg) < 0.5;
    return on_grid ? rgb(58, 58, 64) : rgb(34, 34, 38);
}

// Fills a width x width/2 picture: column x at longitude -180..180 left to
// right, row y at latitude 90..-90 top to bottom, sampled at pixel centres.
template <class ColourAt>
orbenza::Picture draw(std::int32_t width, ColourAt colour_at) {
    const std::int32_t height_px = width / 2;
    const double px_per_deg = width / 360.0;
    Bitmap bitmap(width, height_px, orbenza::display_format());
    for (std::int32_t y = 0; y < height_px; ++y) {
        const double phi_deg = 90.0 - (y + 0.5) / px_per_deg;
        for (std::int32_t x = 0; x < width; ++x)
            bitmap.set_pixel(x, y, colour_at(phi_deg, (x + 0.5) / px_per_deg - 180.0, px_per_deg));
    }
    orbenza::Picture picture;
    picture.set_bitmap(std::move(bitmap));
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: make_textures DIR [WIDTH]\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const std::int32_t width = argc == 3 ? std::atoi(argv[2]) : kDefaultWidth;
    if (width < 2) {
        std::fputs("make_textures: WIDTH must be 2 or more\n", stderr);
        return 2;
    }
    try {
        draw(width, texture_colour).save_to_file(folder + "/virgin1.bmp");
        draw(width, blank_colour).save_to_file(folder + "/virgin2.bmp");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_textures: %s\n", e.what());
        return 1;
    }
    return 0;
}
