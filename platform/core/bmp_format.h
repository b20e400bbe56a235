// The BMP format's own records, shared by the reader and the writer: the
// file's magic, the sizes that tell the header versions apart and the
// compression codes.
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

}  // namespace orbenza::bmp
