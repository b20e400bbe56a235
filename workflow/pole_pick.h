// Angles that bring a chosen texture pixel to the new north pole, as texts
// for the angle fields: row 0 of the projection then takes that very pixel
// in every column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fpu.h"

namespace orbenza::workflow {

struct PoleAngles {
    std::string latitude;
    std::string longitude;
};

// The shortest latitude and longitude texts (in degrees, "." as separator)
// with which every column of row 0 of the projection of a texture `width`
// pixels wide, scrolled by `scroll_deg`, maps to texture pixel (x, y); the
// output is as wide as the texture, as the saved projection is. Checked with
// the exact mapping, pixel by pixel. Empty when no latitude reaches row `y`
// (rows below the grid of a texture taller than half its width).
std::optional<PoleAngles> pole_at(std::int32_t width, std::int32_t x, std::int32_t y, fpu::ext scroll_deg);

}  // namespace orbenza::workflow
