// The rotated-sphere mapping: which texture pixel lands on a given output pixel.
//
// Principle of operation. Texture and output are equirectangular grids: a
// column is a longitude, a row a latitude, row 0 the north pole, the grid
// twice as wide as high. The output shows the texture's sphere turned so that
// texture latitude phi0 sits at the output's north pole, shifted by lambda0 in
// longitude and turned about the new pole by sigma. For an output pixel we take
// its longitude theta and latitude m, rotate (m, l = sigma + 2*pi - theta) onto
// the texture sphere, giving the texture latitude phi' and longitude angle q,
// and turn those angles back into a texture column and row with b pixels per
// full turn in both directions.
//
// Every named quantity is rounded to a 64-bit double before it is used again;
// everything else is evaluated at extended precision with the x87 unit's own
// trigonometry. Source positions come from truncation, so these rounding
// points decide every pixel that falls on a row or column boundary.
#pragma once

#include <cstdint>

#include "fpu.h"

namespace orbenza::projection {

struct SourcePixel {
    std::int32_t x;
    std::int32_t y;
    friend bool operator==(const SourcePixel&, const SourcePixel&) = default;
};

// The settings of one run.
struct MappingSettings {
    std::int32_t b;      // texture width in pixels
    std::int32_t c;      // output width; the output has c div 2 rows
    double phi0_deg;     // latitude brought to the north pole
    double lambda0_deg;  // longitude shift
    fpu::ext sigma_deg;  // scroll about the new pole, kept at full precision
};

// The mapping for output column x and row i, computed step by step for this
// one pixel. Errors: c = 2 or 3 is an invalid operation (0 / 0), b = 0 an
// integer division by zero, a truncation outside the 64-bit range an invalid
// operation, a stored value beyond the double range an overflow.
//
// Must be called inside an fpu::Scope.
SourcePixel map_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i);

}  // namespace orbenza::projection
