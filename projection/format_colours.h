// Colours as a bitmap's own pixel format holds them. Merging and unprojecting
// read, compare and write colours only through this, so that a format with
// wider channels changes one place.
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace orbenza::projection {

class FormatColours {
public:
    explicit FormatColours(const PixelFormat& format);

    // The colour a pixel of the format gives back once `colour` is written to
    // it: itself at 24 bits, 5 or 6 bits a channel at 16, the nearest
    // colour-table entry at 8 bits or fewer. Not thread-safe.
    Colour held(Colour colour);

    // True when a pixel of the format that reads `stored` already shows
    // `wanted` as well as the format can: pictures re-saved by other programs
    // may widen channels differently, but they narrow back the same.
    bool same(Colour stored, Colour wanted) { return stored == wanted || stored == held(wanted); }

    // Writes `colour` to pixel (x, y) of `bitmap`, which has the format.
    static void write(Bitmap& bitmap, std::int32_t x, std::int32_t y, Colour colour) { bitmap.set_pixel(x, y, colour); }
    static Colour read(const Bitmap& bitmap, std::int32_t x, std::int32_t y) { return bitmap.pixel(x, y); }

private:
    bool exact_;    // every 24-bit colour is held as it is
    Bitmap probe_;  // one pixel of the format
};

}  // namespace orbenza::projection
