// The BMP codec: Windows bitmap files to and from bitmaps in memory.
//
// Reading works on the whole file held in memory, so the same code serves
// files, tests and the fuzzer. A bitmap holds its rows as the file stores
// them, so reading and writing uncompressed pixels is one block each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bitmap.h"

namespace orbenza::bmp {

// Largest BMP file read: the largest picture the reader accepts (4 GiB less 1 MiB of
// pixels), with room for headers, colour table and a gap before the pixels.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 32;

// Parses a whole BMP file. The bitmap keeps the file's pixel format, except
// that a run-length encoded file gives a bitmap in display_format().
// Throws InvalidBitmap for a file that is not a bitmap or lies beyond the
// reader's bounds, and StreamReadError for a file that ends too soon.
Bitmap read_bmp(std::span<const std::uint8_t> file);

// The same for a file read into `file` (its first `size` bytes): an
// uncompressed bitmap keeps that memory for its rows instead of copying them.
Bitmap read_bmp(ByteBuffer file, std::size_t size);

// What a BMP file of `bitmap` starts with: the file header, the DIB header,
// the bit-field masks and the colour table. `bitmap.stored_rows()` follow.
std::vector<std::uint8_t> bmp_headers(const Bitmap& bitmap);

// How many bytes those headers take for a bitmap of `format`: where its rows start in the file.
std::uint32_t headers_size(const PixelFormat& format);

// The whole file in memory: headers then rows.
std::vector<std::uint8_t> write_bmp(const Bitmap& bitmap);

}  // namespace orbenza::bmp
