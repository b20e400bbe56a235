// The BMP format's own records, shared by the reader and the writer: the
// file's magic, the sizes that tell the header versions apart, the
// compression codes and the values of the V5 header's colour-space fields.
#pragma once

#include <cstdint>

namespace orbenza::bmp {

inline constexpr std::uint16_t kBitmapFileType = 0x4D42;  // "BM", little-endian
inline constexpr std::uint32_t kFileHeaderSize = 14;      // BITMAPFILEHEADER

// DIB header sizes; the size field, first in every header, says which one follows.
enum HeaderSize : std::uint32_t {
    BITMAPCOREHEADER_SIZE = 12,
    BITMAPINFOHEADER_SIZE = 40,
    BITMAPV2INFOHEADER_SIZE = 52,  // + red, green, blue masks
    BITMAPV3INFOHEADER_SIZE = 56,  // + alpha mask
    BITMAPV4HEADER_SIZE = 108,     // + colour space, end points, gamma
    BITMAPV5HEADER_SIZE = 124,     // + rendering intent, colour profile
};

enum Compression : std::uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
    BI_ALPHABITFIELDS = 6,
};

// bV5CSType: the system's default colour space, what a 40-byte header implies.
inline constexpr std::uint32_t LCS_WINDOWS_COLOR_SPACE = 0x57696E20;  // "Win "
// bV5Intent: the rendering intent for photographs and other images.
inline constexpr std::uint32_t LCS_GM_IMAGES = 4;

}  // namespace orbenza::bmp
