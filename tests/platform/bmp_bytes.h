// Raw BMP files built byte by byte, so a test can make any header the
// format allows (or breaks) without a writer deciding for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap.h"

namespace orbenza::test {

struct RawBmp {
    std::uint32_t header_size = 40;  // 12 for a core header
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: top-down
    std::uint16_t planes = 1;
    std::uint16_t bit_count = 24;
    std::uint32_t compression = 0;
    std::uint32_t clr_used = 0;
    // Bit-field masks: inside the header from 52 bytes on, else after it.
    std::vector<std::uint32_t> masks;
    std::vector<Colour> palette;
    std::vector<std::uint8_t> pixels;       // stored rows (or run-length data), as in the file
    std::optional<std::uint32_t> off_bits;  // default: right after the colour table
};

class Bytes {
public:
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) { u8(std::uint8_t(v)), u8(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
    std::vector<std::uint8_t> b;
};

inline std::vector<std::uint8_t> make_bmp(const RawBmp& r) {
    Bytes dib;
    dib.u32(r.header_size);
    if (r.header_size == 12) {
        dib.u16(std::uint16_t(r.width)), dib.u16(std::uint16_t(r.height));
        dib.u16(r.planes), dib.u16(r.bit_count);
    } else {
        dib.u32(std::uint32_t(r.width)), dib.u32(std::uint32_t(r.height));
        dib.u16(r.planes), dib.u16(r.bit_count);
        dib.u32(r.compression), dib.u32(0), dib.u32(2835), dib.u32(2835);
        dib.u32(r.clr_used), dib.u32(0);
        std::size_t mask = 0;
        while (dib.b.size() < r.header_size)
            dib.u32(r.header_size >= 52 && mask < r.masks.size() ? r.masks[mask++] : 0);
        dib.b.resize(r.header_size);
    }
    if (r.header_size < 52)
        for (std::uint32_t m : r.masks) dib.u32(m);
    for (Colour c : r.palette) {
        dib.u8(std::uint8_t(c >> 16)), dib.u8(std::uint8_t(c >> 8)), dib.u8(std::uint8_t(c));
        if (r.header_size != 12) dib.u8(0);
    }
    Bytes file;
    const auto off_bits = r.off_bits.value_or(std::uint32_t(14 + dib.b.size()));
    file.u16(0x4D42), file.u32(std::uint32_t(off_bits + r.pixels.size())), file.u16(0), file.u16(0);
    file.u32(off_bits);
    file.b.insert(file.b.end(), dib.b.begin(), dib.b.end());
    file.b.resize(std::max<std::size_t>(file.b.size(), off_bits));
    file.b.insert(file.b.end(), r.pixels.begin(), r.pixels.end());
    return file.b;
}

}  // namespace orbenza::test
