#include "format_colours.h"

namespace orbenza::projection {

FormatColours::FormatColours(const PixelFormat& format)
    : exact_(format.bits_per_pixel == 24 || (format.bits_per_pixel == 32 && !format.bit_fields)),
      probe_(1, 1, format) {}

Colour FormatColours::held(Colour colour) {
    if (exact_ && colour != kInvalidColour) return colour;
    probe_.set_pixel(0, 0, colour);
    return probe_.pixel(0, 0);
}

}  // namespace orbenza::projection
