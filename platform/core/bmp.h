// The BMP codec: Windows bitmap files to and from bitmaps in memory.
//
// Reading works on the whole file held in memory, so the same code serves
// files, tests and the fuzzer. Writing produces the header bytes and the
// order of the rows; the rows themselves are written straight from the
// bitmap's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace orbenza::bmp {

// Parses a whole BMP file. The bitmap keeps the file's pixel format, except
// that a run-length encoded file gives a bitmap in display_format().
// Throws InvalidBitmap for a file that is not a bitmap or lies beyond the
// reader's bounds, and StreamReadError for a file that ends too soon.
Bitmap read_bmp(std::span<const std::uint8_t> file);

// What a BMP file of `bitmap` starts with: the file header, the DIB header,
// the bit-field masks and the colour table. The pixel rows follow it, each
// `bitmap.stride()` bytes, in the order `file_row_to_bitmap_row` gives.
std::vector<std::uint8_t> bmp_headers(const Bitmap& bitmap);

// The bitmap row (0 = top) stored as the file's n-th row.
inline std::int32_t file_row_to_bitmap_row(const Bitmap& bitmap, std::int32_t n) {
    return bitmap.format().top_down ? n : bitmap.height() - 1 - n;
}

// The whole file in memory: headers then rows.
std::vector<std::uint8_t> write_bmp(const Bitmap& bitmap);

}  // namespace orbenza::bmp
