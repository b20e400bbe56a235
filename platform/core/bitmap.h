// Bitmaps: rasters in the pixel format of the BMP file they came from, with
// the drawing surface's pixel rules (pixels read and written as 24-bit
// colours).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "memory.h"

namespace orbenza {

// A 24-bit RGB colour, red in the low byte: 0x00BBGGRR.
using Colour = std::uint32_t;
// What reading outside a bitmap gives; writing it stores black.
inline constexpr Colour kInvalidColour = 0xFFFFFFFFu;

inline constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Colour(r) | (Colour(g) << 8) | (Colour(b) << 16);
}

// The grey of red, green and blue channels of one width (8 or 16 bits),
// rounded: what a colour written to grey samples keeps.
inline constexpr std::uint32_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

// How a bitmap's pixels are laid out, as in the file it came from.
// Pixels of 1, 4 and 8 bits are colour-table indices, the leftmost pixel in
// the high bits of a byte; 16- and 32-bit pixels are little-endian words cut
// into channels by the masks; 24-bit pixels are blue, green, red bytes.
struct PixelFormat {
    int bits_per_pixel = 24;      // 1, 4, 8, 16, 24 or 32
    std::vector<Colour> palette;  // colour table, at most 2^bits entries (bits <= 8)
    bool bit_fields = false;      // 16 / 32 bits with masks stored in the file
    // Channel masks of 16- and 32-bit pixels. Without bit fields they are the
    // format's implied ones: 5-5-5 at 16 bits, 8-8-8 at 32 (Bitmap fills them).
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
    bool top_down = false;     // rows stored top row first in the file
    bool core_header = false;  // came from a 12-byte core header file

    // Pictures read from PNG, TIFF and JPEG files hold whole samples instead
    // of BMP's packing: grey, grey and alpha, RGB or RGBA samples of 8 or 16
    // bits each (16-bit samples in the machine's byte order), or one byte of
    // colour-table index per pixel. Rows are not padded. For these
    // bits_per_pixel is the samples' bits together, and masks are unused.
    enum class Samples : std::uint8_t { None, Grey, GreyAlpha, Rgb, Rgba, Index };
    Samples samples = Samples::None;
    int bits_per_sample = 0;                  // 8 or 16 with samples (8 for an index)
    std::vector<std::uint8_t> palette_alpha;  // opacity of the first colour-table entries; the rest are opaque

    friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// The pixel format of a picture that did not come from an uncompressed
// bitmap file (a run-length encoded file, or the surface made for an empty
// picture): plain true colour, 24 bits, bottom-up.
PixelFormat display_format();

// Samples per pixel of a sample layout (1 for an index, 0 for BMP's packing).
int sample_count(PixelFormat::Samples samples);

// A format of whole samples: `bits` (8 or 16) per sample, top row first.
PixelFormat sample_format(PixelFormat::Samples samples, int bits, std::vector<Colour> palette = {});

// A raster in a given pixel format. Rows are held in memory as a BMP file
// stores them: each `stride()` bytes (padded to 4), bottom row first unless
// the format is top-down, so a file's pixel data is the bitmap's memory as it
// stands. A new bitmap has every byte zero. Rows of whole samples are not
// padded.
class Bitmap {
public:
    // Throws std::invalid_argument for a format no BMP file can hold (a bit
    // depth other than 1, 4, 8, 16, 24, 32; a colour table longer than 2^bits;
    // masks below 16 bits; a core header with a top-down order, masks or a
    // side beyond 65535), a sample format other than those PixelFormat
    // describes, or a negative side.
    Bitmap(std::int32_t width, std::int32_t height, PixelFormat format);
    // A bitmap over rows already in memory: `storage` holds them, as stored,
    // from `offset` on. Also throws std::invalid_argument when they do not fit.
    Bitmap(std::int32_t width, std::int32_t height, PixelFormat format, ByteBuffer storage, std::size_t offset);

    // A copy holds the rows alone.
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const PixelFormat& format() const { return format_; }
    std::size_t stride() const { return stride_; }

    // Row y (0 = top) as raw bytes in the pixel format.
    std::uint8_t* row(std::int32_t y) { return rows_ + stored_index(y) * stride_; }
    const std::uint8_t* row(std::int32_t y) const { return rows_ + stored_index(y) * stride_; }

    // All rows in their stored order: what a BMP file holds after its headers.
    std::span<const std::uint8_t> stored_rows() const { return {rows_, stride_ * std::size_t(height_)}; }
    std::span<std::uint8_t> stored_rows() { return {rows_, stride_ * std::size_t(height_)}; }

    // The drawing-surface rules: a read outside gives kInvalidColour; a write
    // outside is ignored; writing kInvalidColour stores black; a write keeps
    // what the format can hold (5 or 6 bits per channel at 16 bits, the
    // nearest colour-table entry at 8 bits or fewer).
    Colour pixel(std::int64_t x, std::int64_t y) const;
    void set_pixel(std::int64_t x, std::int64_t y, Colour colour);

    // Every pixel set to one colour.
    void fill(Colour colour);

    // Copies row y of `from`, a bitmap of the same size and format, from
    // column x to the row's end, padding included; the bits of the pixels
    // left of x stay as they are.
    void copy_row_tail_from(const Bitmap& from, std::int32_t y, std::int32_t x);

    // The memory that held the rows, for another bitmap to use; the bitmap
    // is left with no rows (width and height 0).
    ByteBuffer take_storage() &&;

    // The colour-table entry nearest to `colour`: smallest squared distance
    // over red, green and blue, the first entry on ties; 0 for an empty table.
    std::uint8_t nearest_index(Colour colour) const;

private:
    // One channel of a 16- or 32-bit pixel: where its bits sit, how many.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
    };
    static Channel channel_of(std::uint32_t mask);
    Colour from_word(std::uint32_t word) const;
    std::uint32_t to_word(Colour colour) const;
    Colour palette_colour(unsigned index) const;
    Colour sample_pixel(const std::uint8_t* row, std::size_t x) const;
    void set_sample_pixel(std::uint8_t* row, std::size_t x, Colour colour);
    std::size_t stored_index(std::int32_t y) const {
        return static_cast<std::size_t>(format_.top_down ? y : height_ - 1 - y);
    }

    std::int32_t width_;
    std::int32_t height_;
    PixelFormat format_;
    std::size_t stride_;
    ByteBuffer storage_;
    std::uint8_t* rows_;  // inside storage_
    Channel red_, green_, blue_, alpha_;
    // Colour-table entries sorted by colour (first index kept on duplicates),
    // so writing a colour that is in the table needs no full search.
    std::vector<std::pair<Colour, std::uint8_t>> exact_;
};

}  // namespace orbenza
