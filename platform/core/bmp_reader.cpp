// Reading BMP files.
//
// A BMP file is a 14-byte file header ("BM", sizes, where the pixels start),
// a DIB header (the 12-byte core header of the oldest files, or an
// information header of 40 bytes or more), optional bit-field masks, a
// colour table for 8 bits per pixel or fewer, and the pixel rows, each
// padded to a multiple of 4 bytes, bottom row first unless the height is
// negative. Run-length encoded files hold their rows as runs and escapes.
//
// Every byte is read through one cursor that throws the stream read error by
// itself, and every size is checked against the bounds below before anything
// is allocated.
#include <cstring>
#include <limits>
#include <stdexcept>

#include "bmp.h"
#include "bmp_format.h"
#include "errors.h"

namespace orbenza::bmp {
namespace {

// --- bounds -----------------------------------------------------------------------------

// Largest DIB header: the V5 header, the largest the format defines.
constexpr std::uint32_t kMaxHeaderSize = BITMAPV5HEADER_SIZE;
// Longest colour table: 2^bits entries below 8 bits per pixel, 256 at 8 and above.
constexpr std::uint32_t kMaxColourTableEntries = 256;
// Widest and tallest picture: twice a 32768 x 16384 texture's width.
constexpr std::int64_t kMaxSide = 65536;
// Most pixel bytes held in memory: what a file whose 32-bit size fields must
// also count its headers can describe (a 43200 x 21600 texture at 24 bits per
// pixel takes 2.8 GB).
constexpr std::uint64_t kMaxPixelBytes = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 20);
// A run-length encoded picture of up to 4096 x 4096 pixels is decoded whatever
// its data's size ...
constexpr std::uint64_t kRleFreePixels = std::uint64_t{1} << 24;
// ... a larger one needs a byte of data per 2048 pixels (an end-of-line escape
// per 4096-pixel row), since two bytes can otherwise claim any size.
constexpr std::uint64_t kRlePixelsPerByte = 2048;

// --- the records as read (sizes and codes are in bmp_format.h) ------------------------

// Run-length escapes: a zero count followed by one of these.
enum RleEscape : std::uint8_t {
    RLE_END_OF_LINE = 0,
    RLE_END_OF_BITMAP = 1,
    RLE_DELTA = 2,
};

struct BITMAPFILEHEADER {
    std::uint16_t bfType;
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};
struct BITMAPCOREHEADER {
    std::uint32_t bcSize;
    std::uint16_t bcWidth;
    std::uint16_t bcHeight;
    std::uint16_t bcPlanes;
    std::uint16_t bcBitCount;
};

// The information header and the mask fields of its later versions; the V4
// and V5 colour-space fields after them are not used and are skipped.
struct BITMAPV5HEADER {
    std::uint32_t bV5Size;
    std::int32_t bV5Width;
    std::int32_t bV5Height;
    std::uint16_t bV5Planes;
    std::uint16_t bV5BitCount;
    std::uint32_t bV5Compression;
    std::uint32_t bV5SizeImage;
    std::int32_t bV5XPelsPerMeter;
    std::int32_t bV5YPelsPerMeter;
    std::uint32_t bV5ClrUsed;
    std::uint32_t bV5ClrImportant;
    std::uint32_t bV5RedMask;  // from the 52-byte header on
    std::uint32_t bV5GreenMask;
    std::uint32_t bV5BlueMask;
    std::uint32_t bV5AlphaMask;  // from the 56-byte header on
};

// --- the cursor ---------------------------------------------------------------------------

// The only way to read the file's bytes: asking for more than is left throws.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > remaining()) throw StreamReadError();
        const auto piece = bytes_.subspan(position_, n);
        position_ += n;
        return piece;
    }
    void skip(std::size_t n) { take(n); }
    void seek(std::size_t position) {
        if (position > bytes_.size()) throw StreamReadError();
        position_ = position;
    }

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() {
        const auto b = take(2);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::uint32_t u32() {
        const auto b = take(4);
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// --- what the headers say, in one shape -------------------------------------------------

struct DibHeader {
    bool core = false;
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // always positive here
    bool top_down = false;
    int bit_count = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t clr_used = 0;
    bool masks_in_header = false;
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
};

std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw InvalidBitmap();
    return product;
}

// Bytes of one stored row: whole 32-bit words.
std::uint64_t stride_of(std::int64_t width, int bit_count) {
    return (checked_mul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bit_count)) + 31) / 32 * 4;
}

bool uses_masks(const DibHeader& dib) {
    return dib.compression == BI_BITFIELDS || dib.compression == BI_ALPHABITFIELDS;
}
bool run_length_encoded(const DibHeader& dib) {
    return dib.compression == BI_RLE8 || dib.compression == BI_RLE4;
}

// --- the stages -----------------------------------------------------------------------------

BITMAPFILEHEADER read_file_header(ByteCursor& in) {
    BITMAPFILEHEADER h;
    h.bfType = in.u16();
    h.bfSize = in.u32();
    h.bfReserved1 = in.u16();
    h.bfReserved2 = in.u16();
    h.bfOffBits = in.u32();
    if (h.bfType != kBitmapFileType) throw InvalidBitmap();
    return h;
}

DibHeader read_core_header(ByteCursor& in, std::uint32_t size) {
    BITMAPCOREHEADER h;
    h.bcSize = size;
    h.bcWidth = in.u16();
    h.bcHeight = in.u16();
    h.bcPlanes = in.u16();
    h.bcBitCount = in.u16();
    if (h.bcPlanes != 1) throw InvalidBitmap();

    DibHeader dib;
    dib.core = true;
    dib.size = h.bcSize;
    dib.width = h.bcWidth;
    dib.height = h.bcHeight;  // unsigned: core files are always bottom-up
    dib.bit_count = h.bcBitCount;
    return dib;
}

DibHeader read_info_header(ByteCursor& in, std::uint32_t size) {
    BITMAPV5HEADER h{};
    h.bV5Size = size;
    h.bV5Width = in.i32();
    h.bV5Height = in.i32();
    h.bV5Planes = in.u16();
    h.bV5BitCount = in.u16();
    h.bV5Compression = in.u32();
    h.bV5SizeImage = in.u32();
    h.bV5XPelsPerMeter = in.i32();
    h.bV5YPelsPerMeter = in.i32();
    h.bV5ClrUsed = in.u32();
    h.bV5ClrImportant = in.u32();
    std::uint32_t read = BITMAPINFOHEADER_SIZE;
    if (size >= BITMAPV2INFOHEADER_SIZE) {
        h.bV5RedMask = in.u32();
        h.bV5GreenMask = in.u32();
        h.bV5BlueMask = in.u32();
        read = BITMAPV2INFOHEADER_SIZE;
    }
    if (size >= BITMAPV3INFOHEADER_SIZE) {
        h.bV5AlphaMask = in.u32();
        read = BITMAPV3INFOHEADER_SIZE;
    }
    in.skip(size - read);  // colour space, gamma, rendering intent, profile
    if (h.bV5Planes != 1) throw InvalidBitmap();

    DibHeader dib;
    dib.size = h.bV5Size;
    dib.width = h.bV5Width;
    // A negative height means the rows are stored top row first.
    dib.top_down = h.bV5Height < 0;
    dib.height = dib.top_down ? -std::int64_t{h.bV5Height} : std::int64_t{h.bV5Height};
    dib.bit_count = h.bV5BitCount;
    dib.compression = h.bV5Compression;
    dib.clr_used = h.bV5ClrUsed;
    dib.masks_in_header = size >= BITMAPV2INFOHEADER_SIZE;
    dib.red_mask = h.bV5RedMask;
    dib.green_mask = h.bV5GreenMask;
    dib.blue_mask = h.bV5BlueMask;
    dib.alpha_mask = h.bV5AlphaMask;
    return dib;
}

DibHeader read_dib_header(ByteCursor& in) {
    const std::uint32_t size = in.u32();
    if (size == BITMAPCOREHEADER_SIZE) return read_core_header(in, size);
    if (size < BITMAPINFOHEADER_SIZE || size > kMaxHeaderSize) throw InvalidBitmap();
    return read_info_header(in, size);
}

// The combinations the format allows, within our bounds.
void check_format(const DibHeader& dib) {
    const int bits = dib.bit_count;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) throw InvalidBitmap();
    switch (dib.compression) {
        case BI_RGB: break;
        case BI_RLE8:
            if (bits != 8) throw InvalidBitmap();
            break;
        case BI_RLE4:
            if (bits != 4) throw InvalidBitmap();
            break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS:
            if (bits != 16 && bits != 32) throw InvalidBitmap();
            break;
        default: throw InvalidBitmap();  // JPEG, PNG and the rest carry no pixels of ours
    }
    const std::uint32_t longest_table = bits <= 8 ? (1u << bits) : kMaxColourTableEntries;
    if (dib.clr_used > longest_table) throw InvalidBitmap();
    if (dib.width < 0 || dib.width > kMaxSide || dib.height > kMaxSide) throw InvalidBitmap();
    const int stored_bits = run_length_encoded(dib) ? display_format().bits_per_pixel : bits;
    if (checked_mul(stride_of(dib.width, stored_bits), static_cast<std::uint64_t>(dib.height)) > kMaxPixelBytes)
        throw InvalidBitmap();
}

struct Masks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Bit-field masks sit in the later headers, or in a block of three (four
// with alpha) words right after a 40-byte header.
Masks read_masks(ByteCursor& in, const DibHeader& dib) {
    Masks m;
    if (!uses_masks(dib)) return m;
    if (dib.masks_in_header) {
        return {dib.red_mask, dib.green_mask, dib.blue_mask, dib.alpha_mask};
    }
    m.red = in.u32();
    m.green = in.u32();
    m.blue = in.u32();
    if (dib.compression == BI_ALPHABITFIELDS) m.alpha = in.u32();
    return m;
}

// Entries of 4 bytes (blue, green, red, reserved), or 3 after a core header.
// Above 8 bits per pixel a table may be present but is not used: skipped.
std::vector<Colour> read_colour_table(ByteCursor& in, const DibHeader& dib) {
    const std::uint32_t entries =
        dib.bit_count <= 8 ? (dib.core || dib.clr_used == 0 ? 1u << dib.bit_count : dib.clr_used) : dib.clr_used;
    const std::size_t entry_size = dib.core ? 3 : 4;
    const auto table = in.take(entries * entry_size);
    std::vector<Colour> palette;
    if (dib.bit_count > 8) return palette;
    palette.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = table.data() + i * entry_size;
        palette.push_back(rgb(e[2], e[1], e[0]));
    }
    return palette;
}

// Where the pixels start: the file header says, unless it points back into
// the headers or colour table (a zero offset among others), when they follow.
std::size_t pixel_offset(const BITMAPFILEHEADER& file, const ByteCursor& in) {
    return file.bfOffBits < in.position() ? in.position() : file.bfOffBits;
}

// The rows as stored: the file must hold all of them before any memory is
// taken for them. `owner`, when given, holds the file and becomes the rows'
// memory; otherwise they are copied.
Bitmap read_uncompressed(ByteCursor& in, const DibHeader& dib, PixelFormat format, ByteBuffer* owner) {
    const std::uint64_t total =
        checked_mul(stride_of(dib.width, dib.bit_count), static_cast<std::uint64_t>(dib.height));
    const std::size_t offset = in.position();
    const auto rows = in.take(static_cast<std::size_t>(total));
    const auto width = static_cast<std::int32_t>(dib.width), height = static_cast<std::int32_t>(dib.height);
    if (owner) return Bitmap(width, height, std::move(format), std::move(*owner), offset);
    Bitmap bitmap(width, height, std::move(format));
    if (!rows.empty()) std::memcpy(bitmap.stored_rows().data(), rows.data(), rows.size());
    return bitmap;
}

// Run-length encoded rows, decoded to true colour. Pixels the data never
// sets (skipped by a delta or an early end of line or of bitmap) take the
// colour of entry 0 of the colour table; runs beyond the right edge or the
// last row are dropped.
Bitmap read_run_length(ByteCursor& in, const DibHeader& dib, const std::vector<Colour>& palette) {
    const std::uint64_t pixels =
        checked_mul(static_cast<std::uint64_t>(dib.width), static_cast<std::uint64_t>(dib.height));
    if (pixels > kRleFreePixels && pixels / kRlePixelsPerByte > in.remaining()) throw InvalidBitmap();

    PixelFormat format = display_format();
    format.top_down = false;
    Bitmap bitmap(static_cast<std::int32_t>(dib.width), static_cast<std::int32_t>(dib.height), format);
    Colour colours[256] = {};  // indices beyond the table show black
    std::copy(palette.begin(), palette.end(), colours);
    bitmap.fill(colours[0]);

    const std::int64_t width = dib.width, height = dib.height;
    const bool rle4 = dib.compression == BI_RLE4;
    std::int64_t x = 0, y = 0;  // y counts stored rows, bottom row first unless top-down
    std::uint8_t* row = nullptr;
    auto put = [&](unsigned index) {
        if (x < width && y < height) {
            if (!row) row = bitmap.row(static_cast<std::int32_t>(dib.top_down ? y : height - 1 - y));
            const Colour c = colours[index];
            std::uint8_t* p = row + 3 * x;
            p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c);
        }
        ++x;
    };
    while (y < height) {
        const std::uint8_t count = in.u8();
        const std::uint8_t value = in.u8();
        if (count > 0) {  // a run: one index, or two alternating at 4 bits
            for (unsigned k = 0; k < count; ++k) put(rle4 ? (k & 1 ? value & 0xF : value >> 4) : value);
            continue;
        }
        switch (value) {
            case RLE_END_OF_LINE: x = 0, ++y, row = nullptr; break;
            case RLE_END_OF_BITMAP: return bitmap;
            case RLE_DELTA: {
                const std::uint8_t dx = in.u8();
                const std::uint8_t dy = in.u8();
                x += dx, y += dy;
                if (dy) row = nullptr;
                break;
            }
            default: {  // `value` indices stored as they are, padded to a 16-bit word
                const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
                const auto literal = in.take(bytes);
                for (unsigned k = 0; k < value; ++k)
                    put(rle4 ? (k & 1 ? literal[k / 2] & 0xF : literal[k / 2] >> 4) : literal[k]);
                if (bytes & 1) in.skip(1);
                break;
            }
        }
    }
    return bitmap;  // every row reached: the end-of-bitmap escape may be missing
}

Bitmap read(std::span<const std::uint8_t> file, ByteBuffer* owner) {
    ByteCursor in(file);
    const BITMAPFILEHEADER file_header = read_file_header(in);
    const DibHeader dib = read_dib_header(in);
    check_format(dib);
    const Masks masks = read_masks(in, dib);
    std::vector<Colour> palette = read_colour_table(in, dib);
    in.seek(pixel_offset(file_header, in));

    if (run_length_encoded(dib)) return read_run_length(in, dib, palette);

    PixelFormat format;
    format.bits_per_pixel = dib.bit_count;
    format.palette = std::move(palette);
    format.bit_fields = uses_masks(dib);
    format.red_mask = masks.red;
    format.green_mask = masks.green;
    format.blue_mask = masks.blue;
    format.alpha_mask = masks.alpha;
    format.top_down = dib.top_down;
    format.core_header = dib.core;
    return read_uncompressed(in, dib, std::move(format), owner);
}

}  // namespace

Bitmap read_bmp(std::span<const std::uint8_t> file) {
    return read(file, nullptr);
}

Bitmap read_bmp(ByteBuffer file, std::size_t size) {
    if (size > file.size()) throw std::invalid_argument("read_bmp: size beyond the buffer");
    const std::span<const std::uint8_t> bytes(file.data(), size);
    return read(bytes, &file);
}

}  // namespace orbenza::bmp
