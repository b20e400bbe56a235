#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "bmp.h"
#include "bmp_bytes.h"
#include "errors.h"
#include "pictures.h"
#include "texts.h"

namespace orbenza {
namespace {

using test::format_of;
using test::make_bmp;
using test::RawBmp;
using test::same_pixels;
using test::with_masks;

PixelFormat top_down(PixelFormat f) {
    f.top_down = true;
    return f;
}

PixelFormat core(PixelFormat f) {
    f.core_header = true;
    return f;
}

std::vector<Colour> grey_ramp(int entries) {
    std::vector<Colour> p;
    for (int i = 0; i < entries; ++i) {
        const auto v = std::uint8_t(i * 255 / std::max(entries - 1, 1));
        p.push_back(rgb(v, std::uint8_t(255 - v), std::uint8_t(i * 37)));
    }
    return p;
}

// --- every pixel format survives a write and a read ---------------------------------

struct RoundTripCase {
    const char* name;
    PixelFormat format;
    std::int32_t width, height;
};

const RoundTripCase kRoundTrips[] = {
    {"1 bit", format_of(1, {rgb(0, 0, 0), rgb(255, 255, 255)}), 13, 5},
    {"4 bits, short colour table", format_of(4, grey_ramp(5)), 7, 3},
    {"8 bits", format_of(8, grey_ramp(256)), 5, 4},
    {"16 bits 5-5-5", format_of(16), 3, 3},
    {"16 bits 5-6-5", with_masks(16, 0xF800, 0x07E0, 0x001F), 3, 2},
    {"24 bits", format_of(24), 5, 3},
    {"32 bits", format_of(32), 2, 2},
    {"32 bits 10-10-10", with_masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF), 3, 2},
    // with an alpha mask: written with a V5 header, which carries it
    {"32 bits with alpha", with_masks(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), 3, 2},
    {"32 bits with alpha top-down", top_down(with_masks(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF)), 2, 3},
    {"16 bits 1-5-5-5 with alpha", with_masks(16, 0x7C00, 0x03E0, 0x001F, 0x8000), 3, 2},
    {"24 bits top-down", top_down(format_of(24)), 3, 4},
    {"8 bits top-down", top_down(format_of(8, grey_ramp(16))), 3, 4},
    {"core 1 bit", core(format_of(1, {rgb(9, 8, 7), rgb(200, 100, 50)})), 9, 2},
    {"core 8 bits", core(format_of(8, grey_ramp(256))), 3, 3},
    {"core 24 bits", core(format_of(24)), 3, 3},
};

TEST(BmpRoundTrip, EveryFormatKeepsItsPixelsAndFormat) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        const Bitmap original = test::gradient_bitmap(c.width, c.height, c.format);
        const std::vector<std::uint8_t> file = bmp::write_bmp(original);
        const Bitmap again = bmp::read_bmp(file);
        EXPECT_EQ(again.format(), original.format());
        EXPECT_TRUE(same_pixels(again, original));
        EXPECT_EQ(bmp::write_bmp(again), file);

        // Read from a buffer it keeps, as loading a file does; a copy stands alone.
        ByteBuffer buffer(file.size() + 3);
        std::memcpy(buffer.data(), file.data(), file.size());
        const Bitmap kept = bmp::read_bmp(std::move(buffer), file.size());
        const Bitmap copy = kept;
        EXPECT_EQ(copy.format(), original.format());
        EXPECT_TRUE(same_pixels(copy, original));
        EXPECT_EQ(bmp::write_bmp(copy), file);
    }
}

TEST(BmpRoundTrip, RowsAreStoredInThePicturesOrder) {
    Bitmap bottom_up(1, 2, format_of(24));
    bottom_up.set_pixel(0, 0, rgb(1, 2, 3));  // top row
    const auto file = bmp::write_bmp(bottom_up);
    ASSERT_EQ(file.size(), 14u + 40 + 2 * 4);
    EXPECT_EQ(file[14 + 8], 2);           // biHeight positive
    EXPECT_EQ(file[14 + 40 + 4 + 2], 1);  // top row written last: red of second row
    Bitmap topdown(1, 2, top_down(format_of(24)));
    topdown.set_pixel(0, 0, rgb(1, 2, 3));
    const auto file2 = bmp::write_bmp(topdown);
    EXPECT_EQ(std::int32_t(file2[22] | file2[23] << 8 | file2[24] << 16 | file2[25] << 24), -2);
    EXPECT_EQ(file2[14 + 40 + 2], 1);  // top row written first
}

TEST(BmpWrite, AlphaMaskTakesTheV5HeaderAndKeepsThePixelsAlpha) {
    // One pixel half transparent, as a painter's file holds it.
    RawBmp r;
    r.header_size = 108, r.width = 1, r.height = 1, r.bit_count = 32, r.compression = 3;
    r.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    r.pixels = {0x30, 0x20, 0x10, 0x80};
    const auto file = bmp::write_bmp(bmp::read_bmp(make_bmp(r)));
    auto u32_at = [&file](std::size_t at) {
        return std::uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::uint32_t(file[at + 3]) << 24);
    };
    ASSERT_EQ(file.size(), 14u + 124 + 4);
    EXPECT_EQ(u32_at(10), 14u + 124);          // bfOffBits: no mask block after the header
    EXPECT_EQ(u32_at(14), 124u);               // bV5Size
    EXPECT_EQ(u32_at(14 + 16), 3u);            // bV5Compression: bit fields
    EXPECT_EQ(u32_at(14 + 52), 0xFF000000u);   // bV5AlphaMask
    EXPECT_EQ(u32_at(14 + 56), 0x57696E20u);   // bV5CSType: "Win ", the default colour space
    EXPECT_EQ(u32_at(14 + 108), 4u);           // bV5Intent: images
    EXPECT_EQ(u32_at(14 + 124), 0x80102030u);  // the pixel, its alpha byte kept

    // Without an alpha mask the same picture keeps the 40-byte header and its three masks.
    r.masks[3] = 0;
    const auto plain = bmp::write_bmp(bmp::read_bmp(make_bmp(r)));
    ASSERT_EQ(plain.size(), 14u + 40 + 12 + 4);
    EXPECT_EQ(plain[14], 40);
}

// --- header variants: the same 2 x 2 picture from every kind of header -------------------

// Colours of (0,0), (1,0), (0,1), (1,1) in the pictures below.
const Colour kQuad[4] = {rgb(0xF8, 0, 0), rgb(0, 0xFC, 0), rgb(0, 0, 0xF8), rgb(0xF8, 0xFC, 0xF8)};

// 5-6-5 rows, bottom row first: (0,1) (1,1) then (0,0) (1,0), each row 4 bytes.
const std::vector<std::uint8_t> kQuad565 = {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07};

RawBmp quad565(std::uint32_t header_size, std::uint32_t compression, std::vector<std::uint32_t> masks) {
    RawBmp r;
    r.header_size = header_size, r.width = 2, r.height = 2, r.bit_count = 16, r.compression = compression;
    r.masks = std::move(masks);
    r.pixels = kQuad565;
    return r;
}

struct HeaderCase {
    const char* name;
    RawBmp file;
    std::uint32_t alpha_mask;
};

const HeaderCase kHeaders[] = {
    {"40 bytes, masks after it", quad565(40, 3, {0xF800, 0x07E0, 0x001F}), 0},
    {"40 bytes, masks with alpha after it", quad565(40, 6, {0xF800, 0x07E0, 0x001F, 0}), 0},
    {"52 bytes", quad565(52, 3, {0xF800, 0x07E0, 0x001F}), 0},
    {"56 bytes", quad565(56, 3, {0xF800, 0x07E0, 0x001F, 0}), 0},
    {"64 bytes", quad565(64, 3, {0xF800, 0x07E0, 0x001F, 0}), 0},
    {"V4, 108 bytes", quad565(108, 3, {0xF800, 0x07E0, 0x001F, 0}), 0},
    {"V5, 124 bytes", quad565(124, 3, {0xF800, 0x07E0, 0x001F, 0}), 0},
};

TEST(BmpRead, EveryHeaderKindGivesTheSamePicture) {
    for (const auto& c : kHeaders) {
        SCOPED_TRACE(c.name);
        const Bitmap b = bmp::read_bmp(make_bmp(c.file));
        EXPECT_EQ(b.format().bits_per_pixel, 16);
        EXPECT_TRUE(b.format().bit_fields);
        EXPECT_EQ(b.format().red_mask, 0xF800u);
        EXPECT_EQ(b.format().alpha_mask, c.alpha_mask);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b.pixel(i % 2, i / 2), kQuad[i]) << "pixel " << i;
    }
}

TEST(BmpRead, UncompressedSixteenBitsIgnoresHeaderMasks) {
    // A V5 header with 5-6-5 masks but no bit-field compression: 5-5-5 pixels.
    RawBmp r = quad565(124, 0, {0xF800, 0x07E0, 0x001F, 0});
    r.pixels = {0x00, 0x7C, 0, 0, 0, 0, 0, 0};  // bottom-left pure red in 5-5-5
    const Bitmap b = bmp::read_bmp(make_bmp(r));
    EXPECT_FALSE(b.format().bit_fields);
    EXPECT_EQ(b.format().red_mask, 0x7C00u);
    EXPECT_EQ(b.pixel(0, 1), rgb(0xF8, 0, 0));
}

TEST(BmpRead, ThirtyTwoBitsWithAlphaMask) {
    RawBmp r;
    r.header_size = 108, r.width = 1, r.height = 1, r.bit_count = 32, r.compression = 3;
    r.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    r.pixels = {0x30, 0x20, 0x10, 0x80};
    const Bitmap b = bmp::read_bmp(make_bmp(r));
    EXPECT_EQ(b.format().alpha_mask, 0xFF000000u);
    EXPECT_EQ(b.pixel(0, 0), rgb(0x10, 0x20, 0x30));
}

TEST(BmpRead, ColourTableAndPixelOffset) {
    // 4 bits, two colours in the table, pixels placed after a gap.
    RawBmp r;
    r.width = 3, r.height = 1, r.bit_count = 4, r.clr_used = 2;
    r.palette = {rgb(10, 20, 30), rgb(40, 50, 60)};
    r.off_bits = 14 + 40 + 8 + 6;
    r.pixels = {0x01, 0x20, 0, 0};  // indices 0, 1, 2 (beyond the table)
    const Bitmap b = bmp::read_bmp(make_bmp(r));
    EXPECT_EQ(b.format().palette.size(), 2u);
    EXPECT_EQ(b.pixel(0, 0), rgb(10, 20, 30));
    EXPECT_EQ(b.pixel(1, 0), rgb(40, 50, 60));
    EXPECT_EQ(b.pixel(2, 0), rgb(0, 0, 0));  // an index beyond the table shows black

    r.off_bits = 0;  // no offset: the pixels follow the colour table
    r.pixels = {0x10, 0x00, 0, 0};
    const Bitmap c = bmp::read_bmp(make_bmp(r));
    EXPECT_EQ(c.pixel(0, 0), rgb(40, 50, 60));
}

TEST(BmpRead, CoreHeaderColourTableHasThreeByteEntries) {
    RawBmp r;
    r.header_size = 12, r.width = 2, r.height = 1, r.bit_count = 1;
    r.palette = {rgb(1, 2, 3), rgb(4, 5, 6)};
    r.pixels = {0x40, 0, 0, 0};
    const Bitmap b = bmp::read_bmp(make_bmp(r));
    EXPECT_TRUE(b.format().core_header);
    EXPECT_EQ(b.pixel(0, 0), rgb(1, 2, 3));
    EXPECT_EQ(b.pixel(1, 0), rgb(4, 5, 6));
}

// --- run-length encoding -----------------------------------------------------------------

struct RleCase {
    const char* name;
    std::uint32_t compression;
    std::int32_t height;
    std::vector<std::uint8_t> data;
    // Expected colour-table indices, top row first, 4 x 3 picture.
    std::uint8_t rows[3][4];
};

const RleCase kRle[] = {
    // Bottom row: run of 4 x 1; middle: absolute 2,3,1 (padded) then 1 x 0;
    // top: delta over 2 pixels then run of 2 x 3; end of bitmap.
    {"8 bits",
     1,
     3,
     {4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 1, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1},
     {{0, 0, 3, 3}, {2, 3, 1, 0}, {1, 1, 1, 1}}},
    // Early end of line and end of bitmap leave entry 0.
    {"8 bits, early ends", 1, 3, {2, 2, 0, 0, 1, 3, 0, 1}, {{0, 0, 0, 0}, {3, 0, 0, 0}, {2, 2, 0, 0}}},
    // Run of alternating 1,2; absolute 3,1,2 (2 bytes, no pad); end of line.
    {"4 bits", 2, 3, {4, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 0, 1}, {{0, 0, 0, 0}, {3, 1, 2, 0}, {1, 2, 1, 2}}},
    // Top-down: the first row of data is the top row.
    {"8 bits top-down", 1, -3, {4, 2, 0, 0, 0, 1}, {{2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    // A run past the right edge is cut; after the last row's end of line no
    // end-of-bitmap is needed.
    {"8 bits, clipped", 1, 3, {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0}, {{3, 3, 3, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
};

TEST(BmpRead, RunLengthEncodedGivesDisplayFormat) {
    const std::vector<Colour> palette = {rgb(9, 9, 9), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    for (const auto& c : kRle) {
        RawBmp r;
        r.width = 4, r.height = c.height, r.compression = c.compression;
        r.bit_count = c.compression == 1 ? 8 : 4;
        r.clr_used = 4, r.palette = palette, r.pixels = c.data;
        SCOPED_TRACE(c.name);
        const Bitmap b = bmp::read_bmp(make_bmp(r));
        EXPECT_EQ(b.format(), display_format());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(b.pixel(x, y), palette[c.rows[y][x]]) << "at " << x << "," << y;
    }
}

// --- bad files ----------------------------------------------------------------------------

RawBmp valid_8bit() {
    RawBmp r;
    r.width = 2, r.height = 2, r.bit_count = 8, r.clr_used = 2;
    r.palette = {rgb(0, 0, 0), rgb(255, 255, 255)};
    r.pixels = {0, 1, 0, 0, 1, 0, 0, 0};
    return r;
}

template <class Change>
std::vector<std::uint8_t> broken(Change change) {
    RawBmp r = valid_8bit();
    change(r);
    return make_bmp(r);
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

// Not a bitmap at all: a PNG signature.
constexpr std::uint8_t kPngStart[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
static_assert(sizeof kPngStart == 16);

const std::string kInvalid(texts::kInvalidBitmap);
const std::string kReadError(texts::kStreamReadError);

struct BadCase {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
};

const std::vector<BadCase>& bad_cases() {
    static const std::vector<BadCase> cases = {
        // what the format forbids
        {"not starting with BM", {std::begin(kPngStart), std::end(kPngStart)}, kInvalid},
        {"planes not 1", broken([](RawBmp& r) { r.planes = 2; }), kInvalid},
        {"core planes not 1",
         broken([](RawBmp& r) { r.header_size = 12, r.planes = 0, r.clr_used = 0, r.palette.resize(256); }), kInvalid},
        {"header of 20 bytes", broken([](RawBmp& r) { r.header_size = 20; }), kInvalid},
        {"7 bits per pixel", broken([](RawBmp& r) { r.bit_count = 7; }), kInvalid},
        {"JPEG compression", broken([](RawBmp& r) { r.compression = 4; }), kInvalid},
        {"RLE8 at 4 bits", broken([](RawBmp& r) { r.bit_count = 4, r.compression = 1; }), kInvalid},
        {"masks at 24 bits", broken([](RawBmp& r) { r.bit_count = 24, r.compression = 3; }), kInvalid},
        {"negative width", broken([](RawBmp& r) { r.width = -2; }), kInvalid},
        // beyond our bounds
        {"header beyond V5", broken([](RawBmp& r) { r.header_size = 128; }), kInvalid},
        {"colour table beyond 2^bits", broken([](RawBmp& r) { r.bit_count = 4, r.clr_used = 17; }), kInvalid},
        {"colour table beyond 256", broken([](RawBmp& r) { r.bit_count = 24, r.clr_used = 257; }), kInvalid},
        {"wider than 65536", broken([](RawBmp& r) { r.width = 65537, r.height = 1; }), kInvalid},
        {"lowest height", broken([](RawBmp& r) { r.height = INT_MIN; }), kInvalid},
        {"more than 4 GiB less 1 MiB of pixels",
         broken([](RawBmp& r) { r.bit_count = 32, r.width = 65536, r.height = 16381; }), kInvalid},
        {"huge RLE from a few bytes", broken([](RawBmp& r) {
             r.compression = 1, r.width = 8192, r.height = 8192, r.pixels = {0, 1};
         }),
         kInvalid},
        // ends too soon
        {"empty file", {}, kReadError},
        {"ends in the file header", cut(make_bmp(valid_8bit()), 13), kReadError},
        {"43200 x 21600 at 24 bits is within the bounds, its rows missing",
         broken([](RawBmp& r) { r.bit_count = 24, r.width = 43200, r.height = 21600; }), kReadError},
        {"ends in the info header", cut(make_bmp(valid_8bit()), 14 + 39), kReadError},
        {"ends in the masks", cut(make_bmp(quad565(40, 3, {0xF800, 0x07E0, 0x001F})), 14 + 40 + 11), kReadError},
        {"ends in the colour table", cut(make_bmp(valid_8bit()), 14 + 40 + 7), kReadError},
        {"ends in the pixels", cut(make_bmp(valid_8bit()), 14 + 40 + 8 + 7), kReadError},
        {"pixel offset beyond the end", broken([](RawBmp& r) { r.off_bits = 1000, r.pixels.clear(); }), kReadError},
        {"RLE without its end", broken([](RawBmp& r) {
             r.compression = 1, r.pixels = {2, 1, 0, 0};
         }),
         kReadError},
        {"RLE ends in a literal", broken([](RawBmp& r) {
             r.compression = 1, r.pixels = {0, 5, 1, 1};
         }),
         kReadError},
    };
    return cases;
}

TEST(BmpRead, BadFilesFailWithTheirText) {
    for (const auto& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        try {
            bmp::read_bmp(c.file);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace orbenza
