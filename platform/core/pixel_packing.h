// Pixel values as BMP rows pack them: a colour-table index of 1, 4 or 8 bits
// (the leftmost pixel in the high bits of a byte), or a little-endian word of
// 16, 24 or 32 bits (24-bit words hold blue, green, red from the low byte).
// One definition for the bitmap's pixel rules and the projection's copy loop,
// which instantiates it per depth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbenza {

// The value of pixel x of a row.
template <int Bits>
inline std::uint32_t packed_value(const std::uint8_t* row, std::size_t x) {
    if constexpr (Bits == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 0x1u;
    else if constexpr (Bits == 4)
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    else if constexpr (Bits == 8)
        return row[x];
    else if constexpr (Bits == 16)
        return std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8;
    else if constexpr (Bits == 24) {
        const std::uint8_t* p = row + 3 * x;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    } else {
        static_assert(Bits == 32, "pixels of 1, 4, 8, 16, 24 or 32 bits");
        const std::uint8_t* p = row + 4 * x;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
}

// Stores `v` (its low `Bits` bits) as pixel x of a row; the bits of the
// pixels sharing its byte stay as they are.
template <int Bits>
inline void set_packed_value(std::uint8_t* row, std::size_t x, std::uint32_t v) {
    if constexpr (Bits == 1) {
        const unsigned shift = 7 - unsigned(x & 7);
        row[x >> 3] = std::uint8_t((row[x >> 3] & ~(1u << shift)) | ((v & 0x1u) << shift));
    } else if constexpr (Bits == 4) {
        const unsigned shift = (x & 1) ? 0 : 4;
        row[x >> 1] = std::uint8_t((row[x >> 1] & ~(0xFu << shift)) | ((v & 0xFu) << shift));
    } else if constexpr (Bits == 8) {
        row[x] = std::uint8_t(v);
    } else if constexpr (Bits == 16) {
        row[2 * x] = std::uint8_t(v), row[2 * x + 1] = std::uint8_t(v >> 8);
    } else if constexpr (Bits == 24) {
        std::uint8_t* p = row + 3 * x;
        p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
    } else {
        static_assert(Bits == 32, "pixels of 1, 4, 8, 16, 24 or 32 bits");
        std::uint8_t* p = row + 4 * x;
        p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16), p[3] = std::uint8_t(v >> 24);
    }
}

// The same for a depth known only at run time (any other than 1 to 24 is 32).
inline std::uint32_t packed_value(int bits, const std::uint8_t* row, std::size_t x) {
    switch (bits) {
        case 1: return packed_value<1>(row, x);
        case 4: return packed_value<4>(row, x);
        case 8: return packed_value<8>(row, x);
        case 16: return packed_value<16>(row, x);
        case 24: return packed_value<24>(row, x);
        default: return packed_value<32>(row, x);
    }
}

inline void set_packed_value(int bits, std::uint8_t* row, std::size_t x, std::uint32_t v) {
    switch (bits) {
        case 1: return set_packed_value<1>(row, x, v);
        case 4: return set_packed_value<4>(row, x, v);
        case 8: return set_packed_value<8>(row, x, v);
        case 16: return set_packed_value<16>(row, x, v);
        case 24: return set_packed_value<24>(row, x, v);
        default: return set_packed_value<32>(row, x, v);
    }
}

}  // namespace orbenza
