// Pixels as a bitmap's own pixel format holds them. Merging and unprojecting
// read, compare and write pixels only through this, so that a format with
// wider channels changes one place.
//
// A pixel is read as a PixelValue. When the texture and the painted picture
// have the same format of whole samples (a PNG or TIFF texture painted and
// saved in its own format), the value is the pixel's bytes themselves: all 16
// bits of a sample, its alpha, its palette index. Otherwise it is red, green,
// blue and alpha at 16 bits each, 0xAAAA'BBBB'GGGG'RRRR: 8-bit channels widen
// by repeating their byte (0x12 gives 0x1212), grey reads as equal red, green
// and blue, a palette index as its entry (and the entry's opacity), and a BMP
// pixel as its 24-bit colour, opaque.
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace orbenza::projection {

using PixelValue = std::uint64_t;

class FormatColours {
public:
    // For pixels moving from pictures in `painted` into a bitmap in `texture`.
    FormatColours(const PixelFormat& texture, const PixelFormat& painted);

    // Pixel (x, y) of `bitmap`, which has one of the two formats. Thread-safe.
    // Throws std::out_of_range for a pixel outside the bitmap, as write does.
    PixelValue read(const Bitmap& bitmap, std::int32_t x, std::int32_t y) const;

    // Writes `value` to pixel (x, y) of `bitmap`, which has the texture's
    // format, as near as the format can hold it: the top 8 bits of a 16-bit
    // channel in an 8-bit one, the luma in grey, the nearest colour-table
    // entry for an index, opaque where the value has no alpha to give. Thread-safe.
    void write(Bitmap& bitmap, std::int32_t x, std::int32_t y, PixelValue value) const;

    // The value a texture pixel gives back once `value` is written to it.
    // Not thread-safe.
    PixelValue held(PixelValue value) { return held_in(texture_probe_, value); }

    // True when the painted pixel `painted` leaves the projection's pixel
    // `projected` as it was. With the same sample format: the bytes are equal.
    // Otherwise the two agree as the coarser of the two formats holds them:
    // either one, written into the other's format, gives the other back (a
    // 16-bit texture painted in an 8-bit copy is unedited where the copy has
    // the top 8 bits; a 5-5-5 texture painted at 24 bits where the painted
    // colour narrows to it). Not thread-safe.
    bool same(PixelValue projected, PixelValue painted) {
        return projected == painted ||
               (!raw_ && (held(painted) == projected || held_in(painted_probe_, projected) == painted));
    }

private:
    PixelValue held_in(Bitmap& probe, PixelValue value) const;

    bool raw_;              // same format of whole samples: values are the pixels' bytes
    Bitmap texture_probe_;  // one pixel of each format
    Bitmap painted_probe_;
};

}  // namespace orbenza::projection
