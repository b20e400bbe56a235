/*
 * Converts pixels between a bitmap's own storage and a 64-bit PixelValue of four 16-bit channels,
 * with alpha in the top one. read decodes a pixel and write encodes one. Both branch on the
 * bitmap's sample kind and on raw_, which the constructor sets once; when raw_ is set, both move
 * the pixel's bytes unchanged. held_in writes a value into a one-pixel probe and reads it back, to
 * show what a format keeps of it.
 */
#include "format_colours.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace orbenza::projection {

namespace {

using Samples = PixelFormat::Samples;

// Alpha sits in bits 48 to 63; all ones there means opaque.
constexpr PixelValue kOpaque = PixelValue{0xFFFF} << 48;

std::uint32_t channel(PixelValue value, int n) {
    return static_cast<std::uint32_t>(value >> (16 * n)) & 0xFFFFu;
}
PixelValue widen(std::uint32_t byte) {
    // Multiplying by 0x101 repeats the byte in both halves of 16 bits, so 0x12 becomes 0x1212 and
    // 0xFF becomes 0xFFFF.
    return PixelValue{byte} * 0x101u;
}

PixelValue wide_of(Colour colour, PixelValue alpha = kOpaque) {
    // The colour's low byte goes to bits 0 to 15, the next byte to bits 16 to 31, and the third to
    // bits 32 to 47.
    return widen(colour & 0xFF) | widen((colour >> 8) & 0xFF) << 16 | widen((colour >> 16) & 0xFF) << 32 | alpha;
}
Colour colour_of(PixelValue value) {
    // Only the top 8 bits of each 16-bit channel are kept, so 0x12FF gives 0x12; the alpha channel
    // is dropped.
    return rgb(static_cast<std::uint8_t>(channel(value, 0) >> 8), static_cast<std::uint8_t>(channel(value, 1) >> 8),
               static_cast<std::uint8_t>(channel(value, 2) >> 8));
}

void require_inside(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= bitmap.width() || y >= bitmap.height())
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") outside a " +
                                std::to_string(bitmap.width()) + " x " + std::to_string(bitmap.height()) + " picture");
}

std::size_t pixel_bytes(const PixelFormat& format) {
    return static_cast<std::size_t>(format.bits_per_pixel / 8);
}

// Sample n of the pixel at `p`, at 16 bits.
std::uint32_t sample(const std::uint8_t* p, int n, int bits) {
    if (bits == 8) return static_cast<std::uint32_t>(widen(p[n]));
    std::uint16_t v;
    // memcpy reads a 16-bit sample at any alignment, in the host's byte order.
    std::memcpy(&v, p + 2 * n, 2);
    return v;
}

void put_sample(std::uint8_t* p, int n, int bits, std::uint32_t v16) {
    if (bits == 8) {
        p[n] = static_cast<std::uint8_t>(v16 >> 8);
        return;
    }
    const auto v = static_cast<std::uint16_t>(v16);
    std::memcpy(p + 2 * n, &v, 2);
}

}  // namespace

// raw_ needs equal formats with real samples; pixels without samples always go through colours.
// Each probe is a 1 x 1 bitmap of its format.
FormatColours::FormatColours(const PixelFormat& texture, const PixelFormat& painted)
    : raw_(texture == painted && texture.samples != Samples::None),
      texture_probe_(1, 1, texture),
      painted_probe_(1, 1, painted) {}

PixelValue FormatColours::read(const Bitmap& bitmap, std::int32_t x, std::int32_t y) const {
    require_inside(bitmap, x, y);
    const PixelFormat& f = bitmap.format();
    if (f.samples == Samples::None) return wide_of(bitmap.pixel(x, y));
    const std::uint8_t* p = bitmap.row(y) + static_cast<std::size_t>(x) * pixel_bytes(f);
    if (raw_) {
        PixelValue value = 0;
        // Only the pixel's own bytes are copied into the value, so the remaining bytes stay zero
        // and two equal pixels compare equal.
        std::memcpy(&value, p, pixel_bytes(f));
        return value;
    }
    const int bits = f.bits_per_sample;
    switch (f.samples) {
        case Samples::Index: {
            // An index beyond the palette's alpha table reads as opaque.
            const PixelValue alpha = *p < f.palette_alpha.size() ? widen(f.palette_alpha[*p]) << 48 : kOpaque;
            return wide_of(bitmap.pixel(x, y), alpha);
        }
        case Samples::Grey:
        case Samples::GreyAlpha: {
            const PixelValue g = sample(p, 0, bits);
            const PixelValue alpha = f.samples == Samples::GreyAlpha ? PixelValue{sample(p, 1, bits)} << 48 : kOpaque;
            return g | g << 16 | g << 32 | alpha;
        }
        default: {
            const PixelValue alpha = f.samples == Samples::Rgba ? PixelValue{sample(p, 3, bits)} << 48 : kOpaque;
            return PixelValue{sample(p, 0, bits)} | PixelValue{sample(p, 1, bits)} << 16 |
                   PixelValue{sample(p, 2, bits)} << 32 | alpha;
        }
    }
}

void FormatColours::write(Bitmap& bitmap, std::int32_t x, std::int32_t y, PixelValue value) const {
    require_inside(bitmap, x, y);
    const PixelFormat& f = bitmap.format();
    if (f.samples == Samples::None) return bitmap.set_pixel(x, y, colour_of(value));
    std::uint8_t* p = bitmap.row(y) + static_cast<std::size_t>(x) * pixel_bytes(f);
    if (raw_) {
        std::memcpy(p, &value, pixel_bytes(f));
        return;
    }
    // Index pixels are written as a colour through set_pixel, so the value's alpha is lost.
    if (f.samples == Samples::Index) return bitmap.set_pixel(x, y, colour_of(value));
    const int bits = f.bits_per_sample;
    const std::uint32_t alpha = channel(value, 3);
    if (f.samples == Samples::Grey || f.samples == Samples::GreyAlpha) {
        // The luma, as a colour written to grey samples keeps it.
        put_sample(p, 0, bits, luma(channel(value, 0), channel(value, 1), channel(value, 2)));
        if (f.samples == Samples::GreyAlpha) put_sample(p, 1, bits, alpha);
        return;
    }
    for (int n = 0; n < 3; ++n) put_sample(p, n, bits, channel(value, n));
    if (f.samples == Samples::Rgba) put_sample(p, 3, bits, alpha);
}

PixelValue FormatColours::held_in(Bitmap& probe, PixelValue value) const {
    // The probe is written and then read, so the result is the value as this format holds it.
    // Sharing the probe is why held is not thread-safe.
    write(probe, 0, 0, value);
    return read(probe, 0, 0);
}

}  // namespace orbenza::projection
