// Writing BMP files: a bitmap in its own pixel format, uncompressed.
//
// The file header, a 40-byte information header (or the 12-byte core header
// for a picture that came from a core-header file, or the 124-byte V5 header
// for a picture with an alpha mask), the three masks of a bit-field picture
// after a 40-byte header, the colour table at 8 bits per pixel or fewer, then
// the rows padded to 4 bytes, in the picture's row order: top-down pictures
// are written top-down, with a negative height.
#include <limits>

#include "bmp.h"
#include "bmp_format.h"
#include "errors.h"

namespace orbenza::bmp {
namespace {

class ByteWriter {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { u8(std::uint8_t(v)), u8(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Colour-table entries written: the picture's own, but all 2^bits after a
// core header, which has no count of its own.
std::uint32_t colour_entries(const PixelFormat& f) {
    if (f.bits_per_pixel > 8) return 0;
    return f.core_header ? 1u << f.bits_per_pixel : static_cast<std::uint32_t>(f.palette.size());
}

// The DIB header written: the core header for a picture that came from one;
// the V5 header for a picture with an alpha mask, which the 40-byte header
// cannot carry (only the three colour masks follow it); else the 40-byte one.
std::uint32_t dib_header_size(const PixelFormat& f) {
    if (f.core_header) return BITMAPCOREHEADER_SIZE;
    if (f.alpha_mask != 0) return BITMAPV5HEADER_SIZE;
    return BITMAPINFOHEADER_SIZE;
}

// The three masks written after a 40-byte header; the V5 header holds its own.
bool masks_after_header(const PixelFormat& f) {
    return f.bit_fields && dib_header_size(f) == BITMAPINFOHEADER_SIZE;
}

void write_file_header(ByteWriter& out, const Bitmap& bitmap) {
    const std::uint64_t pixel_bytes = std::uint64_t{bitmap.stride()} * std::uint64_t(bitmap.height());
    const std::uint64_t file_size = headers_size(bitmap.format()) + pixel_bytes;
    // The header records the size in 32 bits.
    if (file_size > std::numeric_limits<std::uint32_t>::max()) throw StreamWriteError();
    out.u16(kBitmapFileType);                        // bfType: "BM"
    out.u32(static_cast<std::uint32_t>(file_size));  // bfSize
    out.u16(0);                                      // bfReserved1
    out.u16(0);                                      // bfReserved2
    out.u32(headers_size(bitmap.format()));          // bfOffBits: the pixels follow the headers
}

void write_core_header(ByteWriter& out, const Bitmap& bitmap) {
    out.u32(BITMAPCOREHEADER_SIZE);                                       // bcSize
    out.u16(static_cast<std::uint16_t>(bitmap.width()));                  // bcWidth
    out.u16(static_cast<std::uint16_t>(bitmap.height()));                 // bcHeight, always bottom-up
    out.u16(1);                                                           // bcPlanes
    out.u16(static_cast<std::uint16_t>(bitmap.format().bits_per_pixel));  // bcBitCount
}

// The 40-byte information header, which also starts the V5 header.
void write_info_header(ByteWriter& out, const Bitmap& bitmap) {
    const PixelFormat& f = bitmap.format();
    out.u32(dib_header_size(f));                               // biSize
    out.i32(bitmap.width());                                   // biWidth
    out.i32(f.top_down ? -bitmap.height() : bitmap.height());  // biHeight, negative when top-down
    out.u16(1);                                                // biPlanes
    out.u16(static_cast<std::uint16_t>(f.bits_per_pixel));     // biBitCount
    out.u32(f.bit_fields ? BI_BITFIELDS : BI_RGB);             // biCompression
    out.u32(static_cast<std::uint32_t>(bitmap.stride() * std::size_t(bitmap.height())));  // biSizeImage
    out.i32(0);                  // biXPelsPerMeter: not recorded
    out.i32(0);                  // biYPelsPerMeter: not recorded
    out.u32(colour_entries(f));  // biClrUsed
    out.u32(0);                  // biClrImportant: all of them
}

// What the V5 header adds to the 40 bytes: the four masks, and a colour
// space that claims no more than a 40-byte header does.
void write_v5_fields(ByteWriter& out, const PixelFormat& f) {
    out.u32(f.red_mask);                     // bV5RedMask
    out.u32(f.green_mask);                   // bV5GreenMask
    out.u32(f.blue_mask);                    // bV5BlueMask
    out.u32(f.alpha_mask);                   // bV5AlphaMask
    out.u32(LCS_WINDOWS_COLOR_SPACE);        // bV5CSType: the system's default
    for (int i = 0; i < 9; ++i) out.u32(0);  // bV5Endpoints: unused with that colour space
    for (int i = 0; i < 3; ++i) out.u32(0);  // bV5GammaRed, Green, Blue: unused as well
    out.u32(LCS_GM_IMAGES);                  // bV5Intent
    out.u32(0);                              // bV5ProfileData: no profile
    out.u32(0);                              // bV5ProfileSize
    out.u32(0);                              // bV5Reserved
}

void write_masks(ByteWriter& out, const PixelFormat& f) {
    if (!masks_after_header(f)) return;
    out.u32(f.red_mask);
    out.u32(f.green_mask);
    out.u32(f.blue_mask);
}

void write_colour_table(ByteWriter& out, const PixelFormat& f) {
    for (std::uint32_t i = 0; i < colour_entries(f); ++i) {
        const Colour c = i < f.palette.size() ? f.palette[i] : 0;
        out.u8(std::uint8_t(c >> 16));  // blue
        out.u8(std::uint8_t(c >> 8));   // green
        out.u8(std::uint8_t(c));        // red
        if (!f.core_header) out.u8(0);  // reserved
    }
}

}  // namespace

std::uint32_t headers_size(const PixelFormat& f) {
    const std::uint32_t masks = masks_after_header(f) ? 3 * 4 : 0;
    return kFileHeaderSize + dib_header_size(f) + masks + colour_entries(f) * (f.core_header ? 3 : 4);
}

std::vector<std::uint8_t> bmp_headers(const Bitmap& bitmap) {
    ByteWriter out;
    write_file_header(out, bitmap);
    const std::uint32_t dib = dib_header_size(bitmap.format());
    if (dib == BITMAPCOREHEADER_SIZE)
        write_core_header(out, bitmap);
    else
        write_info_header(out, bitmap);
    if (dib == BITMAPV5HEADER_SIZE) write_v5_fields(out, bitmap.format());
    write_masks(out, bitmap.format());
    write_colour_table(out, bitmap.format());
    return out.take();
}

std::vector<std::uint8_t> write_bmp(const Bitmap& bitmap) {
    std::vector<std::uint8_t> file = bmp_headers(bitmap);
    const auto rows = bitmap.stored_rows();
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

}  // namespace orbenza::bmp
