// Pictures for tests: pixel formats, gradients whose neighbouring pixels
// differ (so a pixel out of place shows), and a comparison that names the
// first difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <utility>
#include <vector>

#include "picture.h"

namespace orbenza::test {

// A pixel format by its bits per pixel and colour table.
inline PixelFormat format_of(int bits, std::vector<Colour> palette = {}) {
    PixelFormat format;
    format.bits_per_pixel = bits;
    format.palette = std::move(palette);
    return format;
}

// A 16- or 32-bit pixel format with masks stored in the file.
inline PixelFormat with_masks(int bits, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                              std::uint32_t alpha = 0) {
    PixelFormat format = format_of(bits);
    format.bit_fields = true;
    format.red_mask = red, format.green_mask = green, format.blue_mask = blue, format.alpha_mask = alpha;
    return format;
}

// Red follows x and green follows y across the whole picture, blue is
// `blue`; with a colour table, entries are taken in turn instead. Neighbours
// differ in pictures of up to 256 pixels a side (32 at 5 bits a channel).
inline Bitmap gradient_bitmap(std::int32_t width, std::int32_t height, const PixelFormat& format = display_format(),
                              std::uint8_t blue = 100) {
    Bitmap bitmap(width, height, format);
    const std::size_t entries = format.palette.size();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            bitmap.set_pixel(x, y,
                             entries ? format.palette[std::size_t(x * 7 + y * 3) % entries]
                                     : rgb(std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), blue));
    return bitmap;
}

inline Picture picture_of(Bitmap bitmap) {
    Picture picture;
    picture.set_bitmap(std::move(bitmap));
    return picture;
}

// A true-colour picture of the gradient.
inline Picture gradient_picture(std::int32_t width, std::int32_t height, std::uint8_t blue = 100) {
    return picture_of(gradient_bitmap(width, height, display_format(), blue));
}

// Same size and the same colour at every pixel, whatever the pixel formats.
inline ::testing::AssertionResult same_pixels(const Bitmap& actual, const Bitmap& expected) {
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width() << "x" << expected.height();
    for (std::int32_t y = 0; y < actual.height(); ++y)
        for (std::int32_t x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                     << actual.pixel(x, y) << ", expected " << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_pixels(const Picture& actual, const Picture& expected) {
    if (actual.bitmap() == nullptr || expected.bitmap() == nullptr)
        return ::testing::AssertionFailure() << "not a bitmap";
    return same_pixels(*actual.bitmap(), *expected.bitmap());
}

}  // namespace orbenza::test
