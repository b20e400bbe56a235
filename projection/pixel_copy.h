// Moving texture pixels into the output picture, a block of columns at a time.
//
// Each output pixel takes the colour of its source texture pixel the way the
// drawing surface moves it: read as a 24-bit colour (the invalid colour when
// the source lies outside the texture), then written as the output's pixel
// format allows (the invalid colour as black). Often that comes down to moving
// the pixel's own bits, and then the copier does exactly that through the rows'
// memory instead of converting every pixel to a colour and back:
//
// - Bits: both pictures have 16, 24 or 32 bits per pixel with the same channel
//   masks. Every bit of the output pixel is then either a bit of the source
//   pixel or a constant (channels narrower than 8 bits come back whole, wider
//   ones keep their top 8 bits, bits outside the colour channels take what a
//   write puts there). Which bits are which is read off the bitmaps' own rules
//   with test pixels, and checked on more test pixels before it is used.
// - Table: the texture has 8 bits per pixel or fewer. Its few possible pixel
//   values are each moved once through the rules, into a table.
// - Whole: both pictures hold whole samples (pictures read from PNG, TIFF or
//   JPEG files) in one format. A pixel is then moved whole, all its bytes:
//   16-bit samples keep all their bits, alpha goes with its pixel, an index
//   stays the same index of the same colour table.
// - Rules: anything else goes pixel by pixel through pixel() and set_pixel().
//
// The value written for a source outside the texture is likewise what the
// rules store for the invalid colour. Except on the Whole path, every output
// pixel ends up with exactly the bits the drawing surface would give it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mapping.h"
#include "picture.h"

namespace orbenza::projection {

class PixelCopier {
public:
    enum class Path : std::uint8_t { Rules, Bits, Table, Whole };

    // `force_rules` takes the pixel-by-pixel path whatever the formats (for
    // comparisons). The bitmaps must outlive the copier.
    PixelCopier(const Bitmap& texture, Bitmap& output, bool force_rules = false);

    Path path() const { return path_; }

    // True when texture and output are one bitmap: pixels must then move one
    // at a time in column order, as a later source may be an earlier output.
    bool aliased() const { return aliased_; }

    // Output columns that different threads copy at the same time must lie in
    // different aligned blocks of this many columns: pixels of 1 and 4 bits
    // share bytes.
    static constexpr std::int32_t kBlockColumns = 8;

    // Copies output columns [x_begin, x_end), rows [0, rows): pixel (x, i)
    // takes texture pixel sources[(x - x_begin) * column_stride + i]. Pixels
    // outside the output picture are left alone. Works row by row, since the
    // output's rows lie far apart in memory, asking for the texture pixels of
    // the rows a few ahead before it reads them (except by the rules).
    void copy(std::int32_t x_begin, std::int32_t x_end, std::int32_t rows, const SourcePixel* sources,
              std::size_t column_stride) const;

    // Where the bits of rows are, for the block loops.
    struct Rows {
        std::uint8_t* first = nullptr;  // row 0 (top)
        std::ptrdiff_t step = 0;        // from a row to the one below it
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

private:
    using BlockCopy = void (*)(const PixelCopier&, std::int32_t, std::int32_t, std::int32_t, const SourcePixel*,
                               std::size_t);
    template <int InBits, int OutBits, bool Table>
    static void copy_bits(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                          const SourcePixel* sources, std::size_t column_stride);
    template <int Bytes>
    static void copy_whole(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                           const SourcePixel* sources, std::size_t column_stride);
    static void copy_rules(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                           const SourcePixel* sources, std::size_t column_stride);
    static BlockCopy block_copy_for(Path path, int in_bits, int out_bits);

    const Bitmap* texture_;
    Bitmap* output_;
    bool aliased_;
    Path path_ = Path::Rules;
    BlockCopy copy_block_ = nullptr;
    Rows in_, out_;
    std::uint32_t keep_ = 0;                     // Bits: source bits that pass unchanged
    std::uint32_t fill_ = 0;                     // Bits: the constant bits
    std::uint32_t black_ = 0;                    // output value for a source outside the texture
    std::array<std::uint32_t, 256> table_{};     // Table: output value per source value
    std::array<std::uint8_t, 8> whole_black_{};  // Whole: the pixel for a source outside the texture
};

}  // namespace orbenza::projection
