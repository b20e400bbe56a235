// The known picture every file in tests/data/foreign was made from, by other
// programs than ours (make_pattern.py writes it as PAM files; the scripts beside
// it turn those into each format with Debian's own tools).
//
// 37 x 19 pixels: odd sizes, so that tiles, strips, interlace passes and
// packed rows all end part way. Each channel is a smooth ramp (JPEG keeps it
// within a small tolerance) with one hard edge, so that a flip, a transpose or
// a shift of rows or columns changes many samples.
#pragma once

#include <cstdint>

namespace orbenza::testing::foreign {

inline constexpr int kWidth = 37;
inline constexpr int kHeight = 19;

// Sample of channel c (0 red or grey, 1 green, 2 blue, 3 alpha) at (x, y), the
// top-left pixel being (0, 0), at 8 bits.
inline std::uint8_t sample8(int x, int y, int c) {
    switch (c) {
        case 0: return static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
        case 1: return static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
        case 2: return static_cast<std::uint8_t>(x < kWidth / 3 ? 40 : 200);
        default: return static_cast<std::uint8_t>(255 - (x + y) * 200 / (kWidth + kHeight - 2));
    }
}

// The same at 16 bits: the 8-bit sample in the high byte and a low byte that
// differs between neighbours, so that byte order and truncation show.
inline std::uint16_t sample16(int x, int y, int c) {
    return static_cast<std::uint16_t>(sample8(x, y, c) * 256 + ((x * 7 + y * 13 + c * 29) & 0xff));
}

// Grey pictures: the red ramp crossed with the hard edge, so rows and columns both matter.
inline std::uint8_t grey8(int x, int y) {
    return static_cast<std::uint8_t>((sample8(x, y, 0) + sample8(x, y, 1)) / 2);
}
inline std::uint16_t grey16(int x, int y) {
    return static_cast<std::uint16_t>(grey8(x, y) * 256 + ((x * 7 + y * 13) & 0xff));
}

}  // namespace orbenza::testing::foreign
