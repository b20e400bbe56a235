/*
 * Tests Picture end to end. Loading chooses bitmap, icon or metafile by extension and refuses
 * unknown, missing, oversized or malformed files while keeping the old picture. The drawing
 * surface starts as a white bitmap when empty, is shared between assigned pictures until one of
 * them is written, and writes each colour as its format allows. ByteBuffer and Bitmap refuse sizes
 * beyond memory or beyond 64 bits. Saving replaces the file through links, keeps permissions, and
 * on failure leaves the old file and no temporary.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bmp.h"
#include "bmp_bytes.h"
#include "errors.h"
#include "picture.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "texts.h"

namespace orbenza {
namespace {

namespace fs = std::filesystem;
using test::format_of;
using test::make_bmp;
using test::RawBmp;
using test::with_masks;

// A fresh folder per test, removed afterwards.
class PictureFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_ / name; }

    // Returns the full path so a test can write and load in one expression. The default ofstream
    // mode truncates any earlier file.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }

    // A missing file reads as an empty vector, because the failed stream's iterator equals the end
    // iterator.
    static std::vector<std::uint8_t> read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Folders count too. Tests compare this with the files they made to prove no temporary was
    // left behind.
    std::size_t files_in_folder() const { return std::size_t(std::distance(fs::directory_iterator(dir_.path()), {})); }

    test::ScratchFolder dir_{"orbenza-picture"};
};

// Builds BMP bytes for a width x height picture of one colour in display_format, serialised by
// bmp::write_bmp.
std::vector<std::uint8_t> bmp_24(std::int32_t width, std::int32_t height, Colour colour) {
    Bitmap b(width, height, display_format());
    b.fill(colour);
    return bmp::write_bmp(b);
}

// Icon directory with one 48 x 32 entry.
constexpr std::uint8_t kIcon[] = {0, 0, 1, 0, 1, 0, 48, 32, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
// Six header bytes and one sixteen-byte entry. Adding or dropping a byte stops the build.
static_assert(sizeof kIcon == 6 + 16);

// EMR_HEADER with a frame of 2540 x 1270 hundredths of a millimetre (1 x 0.5 inch).
std::vector<std::uint8_t> emf_header() {
    test::Bytes b;
    b.u32(1), b.u32(88);                           // iType, nSize
    b.u32(0), b.u32(0), b.u32(95), b.u32(47);      // rclBounds
    b.u32(0), b.u32(0), b.u32(2540), b.u32(1270);  // rclFrame
    b.u32(0x464D4520);                             // dSignature " EMF"
    // Pads with zeros up to 88 bytes so the record is as long as its nSize says.
    b.b.resize(88);
    return b.b;
}

// Placeable Windows metafile, 1440 units per inch, 2880 x 720 units, then its METAHEADER.
std::vector<std::uint8_t> placeable_wmf() {
    test::Bytes b;
    b.u32(0x9AC6CDD7), b.u16(0);
    b.u16(0), b.u16(0), b.u16(2880), b.u16(720), b.u16(1440);
    b.u32(0), b.u16(0);
    b.u16(1), b.u16(9), b.u16(0x300), b.u32(9), b.u16(0), b.u32(0), b.u16(0);
    return b.b;
}

// --- loading ------------------------------------------------------------------------------------

TEST_F(PictureFiles, KindComesFromTheExtension) {
    // The mixed-case names "b.BmP" and "d.EMF" show that extensions match regardless of case.
    write("a.bmp", bmp_24(3, 2, 0));
    write("b.BmP", bmp_24(5, 2, 0));
    write("c.ico", {std::begin(kIcon), std::end(kIcon)});
    write("d.EMF", emf_header());
    write("e.wmf", placeable_wmf());
    struct Case {
        const char* name;
        Picture::Kind kind;
        std::int32_t width, height;
    };
    // Metafile sizes come out at 96 pixels per inch. The EMF frame is 1 x 0.5 inch, giving 96 x
    // 48. The WMF is 2880 x 720 units at 1440 per inch, which is 2 x 0.5 inch, giving 192 x 48.
    const Case kCases[] = {
        {"a.bmp", Picture::Kind::Bitmap, 3, 2},      {"b.BmP", Picture::Kind::Bitmap, 5, 2},
        {"c.ico", Picture::Kind::Icon, 48, 32},      {"d.EMF", Picture::Kind::Metafile, 96, 48},
        {"e.wmf", Picture::Kind::Metafile, 192, 48},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Picture p;
        p.load_from_file(path(c.name));
        EXPECT_EQ(p.kind(), c.kind);
        EXPECT_EQ(p.width(), c.width);
        EXPECT_EQ(p.height(), c.height);
        // Icons and metafiles carry graphic data, while a bitmap carries none.
        EXPECT_EQ(p.graphic_data().empty(), c.kind == Picture::Kind::Bitmap);
    }
}

// No file exists here, so the extension is judged before anything is opened. It is the text after
// the last '.' of the final component. '/', '\\' and ':' all end a folder part, so
// "maps.bmp/texture" has no extension. A trailing dot gives an empty one, and the case is kept as
// typed.
TEST(PictureLoad, UnknownExtensionIsNamedAsTyped) {
    struct Case {
        const char* file;
        const char* extension;  // as the error names it
    };
    const Case kCases[] = {
        {"texture.PnG", "PnG"},
        {"texture", ""},
        {"maps.bmp/texture", ""},
        {"maps.bmp\\texture", ""},
        {"c.bmp:texture", ""},
        {"archive.tar.gz", "gz"},
        {"dot.", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        Picture p;
        try {
            p.load_from_file(c.file);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), texts::fill_in(texts::kUnknownGraphicExtension, c.extension));
        }
    }
}

TEST_F(PictureFiles, MissingFileOrFolderCannotBeOpened) {
    fs::create_directory(path("folder.bmp"));
    // The relative path runs through folders that do not exist, and its upper-case ".BMP" is
    // accepted. Like the folder named .bmp, it therefore fails at opening, not at the extension
    // check.
    for (const std::string& name : {path("missing.bmp"), std::string("no/such/../dir/x.BMP"), path("folder.bmp")}) {
        SCOPED_TRACE(name);
        Picture p;
        try {
            p.load_from_file(name);
            ADD_FAILURE() << "no error";
        } catch (const CannotOpenFile& e) {
            EXPECT_EQ(e.what(), texts::fill_in(texts::kCannotOpenFile, name));
        }
    }
}

TEST_F(PictureFiles, FailedLoadKeepsTheOldPicture) {
    std::vector<std::uint8_t> truncated = bmp_24(8, 8, 0);
    // Dropping the last byte leaves the pixel data one byte short.
    truncated.resize(truncated.size() - 1);
    const std::vector<std::uint8_t> not_bm(64, 'x');
    write("good.bmp", bmp_24(4, 2, rgb(10, 20, 30)));
    write("truncated.bmp", truncated);
    write("not_bm.bmp", not_bm);
    write("garbage.ico", not_bm);
    write("garbage.wmf", not_bm);

    // Longer than any picture we accept: refused before anything is read.
    write("huge.bmp", bmp_24(4, 4, 0));
    // 4 GiB plus one byte, written as a sparse file. Its size alone is enough to refuse it with
    // InvalidBitmap.
    fs::resize_file(path("huge.bmp"), (std::uintmax_t{4} << 30) + 1);

    Picture p;
    p.load_from_file(path("good.bmp"));
    // Checked alone to pin the exact type; the loop below accepts any Error.
    EXPECT_THROW(p.load_from_file(path("huge.bmp")), InvalidBitmap);
    for (const char* bad :
         {"truncated.bmp", "not_bm.bmp", "missing.bmp", "garbage.ico", "garbage.wmf", "x.txt", "huge.bmp"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(p.load_from_file(path(bad)), Error);
        // After each failure the 4 x 2 picture loaded first is still there, pixels included.
        EXPECT_EQ(p.kind(), Picture::Kind::Bitmap);
        EXPECT_EQ(p.width(), 4);
        EXPECT_EQ(p.canvas().pixel(3, 1), rgb(10, 20, 30));
    }
}

TEST_F(PictureFiles, IconAndMetafileGarbageIsRejected) {
    write("bad.ico", {0, 0, 2, 0, 1, 0});            // a cursor, not an icon
    // The directory promises two entries but the file ends after eight bytes. A short file is
    // reported as a read error, not as InvalidIcon.
    write("short.ico", {0, 0, 1, 0, 2, 0, 16, 16});  // two entries promised, none there
    write("bad.emf", std::vector<std::uint8_t>(100, 0));
    Picture p;
    EXPECT_THROW(p.load_from_file(path("bad.ico")), InvalidIcon);
    EXPECT_THROW(p.load_from_file(path("short.ico")), StreamReadError);
    EXPECT_THROW(p.load_from_file(path("bad.emf")), InvalidMetafile);
}

// --- the drawing surface ------------------------------------------------------------------------

TEST(PictureCanvas, EmptyPictureBecomesWhiteSurface) {
    Picture p;
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.width(), 0);
    // canvas() turns the empty picture into a 512 x 256 white bitmap. Before that call its width
    // is 0.
    Bitmap& surface = p.canvas();
    EXPECT_EQ(p.kind(), Picture::Kind::Bitmap);
    EXPECT_EQ(surface.width(), 512);
    EXPECT_EQ(surface.height(), 256);
    EXPECT_EQ(surface.format(), display_format());
    EXPECT_EQ(surface.pixel(0, 0), rgb(255, 255, 255));
    EXPECT_EQ(surface.pixel(511, 255), rgb(255, 255, 255));
    // One column past the edge reads kInvalidColour rather than wrapping to the next row.
    EXPECT_EQ(surface.pixel(512, 0), kInvalidColour);
}

TEST(PictureCanvas, AssignedPicturesShareUntilOneIsDrawnOn) {
    Bitmap bitmap(4, 2, display_format());
    bitmap.fill(rgb(1, 2, 3));
    Picture a;
    a.set_bitmap(std::move(bitmap));
    Picture b;
    // assign must not overwrite this field, as the check below shows.
    b.empty_surface_width = 7;
    b.assign(a);
    // Equal pointers prove that assign shares the Bitmap rather than copying its pixels.
    EXPECT_EQ(std::as_const(a).bitmap(), std::as_const(b).bitmap()) << "nothing copied";
    EXPECT_EQ(b.empty_surface_width, 7) << "the empty surface's size is the picture's own";

    // Writing through b's canvas while the bitmap is shared gives b its own copy first, so a keeps
    // (1, 2, 3).
    b.canvas().set_pixel(0, 0, rgb(9, 9, 9));
    EXPECT_EQ(std::as_const(a).bitmap()->pixel(0, 0), rgb(1, 2, 3));
    EXPECT_EQ(std::as_const(b).bitmap()->pixel(0, 0), rgb(9, 9, 9));

    // Reading keeps the pixels shared; writing without a copy gives zero rows
    // and hands the old ones over.
    b.assign(a);
    EXPECT_EQ(&b.read_canvas(), std::as_const(a).bitmap());
    Picture previous;
    // canvas_without_copy gives b a bitmap of the same size with zeroed pixels. The shared bitmap
    // it held moves into previous, which therefore still points at a's bitmap.
    const Bitmap& fresh = b.canvas_without_copy(previous);
    EXPECT_EQ(fresh.pixel(3, 1), rgb(0, 0, 0));
    EXPECT_EQ(std::as_const(previous).bitmap(), std::as_const(a).bitmap());
    // Now that b's bitmap is no longer shared, there is nothing to hand over, so previous is
    // emptied.
    b.canvas_without_copy(previous);
    EXPECT_TRUE(previous.empty()) << "no longer shared";
}

// copy_row_tail_from copies row 1 from pixel 5 to the end of the stored row, padding included, at
// bit precision. At 4 bits the tail starts at bit 20: byte 2 keeps 0x3C's high nibble and takes
// 0xA5's low nibble, giving 0x35. At 1 bit, byte 0 becomes 0x3D.
TEST(BitmapRows, RowTailsComeOverBitForBit) {
    for (const int bits : {1, 4, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        PixelFormat format = format_of(bits);
        // Palette formats need a table of 2^bits entries. Their colours do not matter for a byte
        // copy.
        if (bits <= 8) format.palette.assign(std::size_t{1} << bits, 0);
        Bitmap from(13, 2, format);
        Bitmap to(13, 2, format);
        for (std::uint8_t& byte : from.stored_rows()) byte = 0xA5;
        for (std::uint8_t& byte : to.stored_rows()) byte = 0x3C;
        to.copy_row_tail_from(from, 1, 5);
        std::vector<std::uint8_t> expected(to.stride(), 0x3C);
        const std::size_t bit = 5 * static_cast<std::size_t>(bits);
        for (std::size_t k = bit; k < 8 * to.stride(); ++k)
            if (0xA5 & (0x80 >> (k % 8)))
                expected[k / 8] |= std::uint8_t(0x80 >> (k % 8));
            else
                expected[k / 8] &= std::uint8_t(~(0x80 >> (k % 8)));
        EXPECT_EQ(std::vector<std::uint8_t>(to.row(1), to.row(1) + to.stride()), expected);
        EXPECT_EQ(to.row(0)[0], 0x3C) << "other rows untouched";
    }
}

// The 2^50-byte request is named in MiB: 2^50 / 2^20 = 1073741824. A request of 3 MiB + 1 then
// shows that the size is kept to the byte.
TEST(ByteBuffers, MoreThanTheMachineHasIsRefusedNamingTheSize) {
    EXPECT_GT(available_memory(), std::uint64_t{1} << 20);
    try {
        ByteBuffer too_large(std::size_t{1} << 50);
        FAIL() << "allocated";
    } catch (const InsufficientMemory& e) {
        EXPECT_EQ(e.what(), texts::fill_in(texts::kInsufficientMemory, "1073741824"));
    }
    EXPECT_EQ(ByteBuffer((std::size_t{3} << 20) + 1).size(), (std::size_t{3} << 20) + 1);
}

// Rows whose bytes pass 2^64 are refused, not wrapped round to a small buffer:
// 2147352580 x 1073807362 pixels of 8 bytes come to 2^64 + 64 bytes.
TEST(ByteBuffers, BitmapBeyondSixtyFourBitsOfBytesIsRefused) {
    // The byte count must be checked for overflow before allocating. A wrapped product would be
    // small enough to succeed.
    EXPECT_THROW(Bitmap(2147352580, 1073807362, sample_format(PixelFormat::Samples::Rgba, 16)), InsufficientMemory);
}

// An icon holds no bitmap, so asking for its drawing surface throws NotABitmap instead of creating
// one.
TEST_F(PictureFiles, IconHasNoSurface) {
    Picture p;
    p.load_from_file(write("i.ico", {std::begin(kIcon), std::end(kIcon)}));
    try {
        p.canvas();
        ADD_FAILURE() << "no error";
    } catch (const NotABitmap& e) {
        EXPECT_EQ(e.what(), texts::kNotABitmap);
    }
}

struct WriteCase {
    const char* name;
    PixelFormat format;
    Colour written;
    Colour read;
};

// Rows show how a colour is stored. 16-bit formats keep top bits and read back with the low bits
// zero: in 5-5-5, 0x87 keeps 5 bits and becomes 0x80. In 5-6-5 green keeps 6 bits: 10000111
// becomes 100001xx, read as 0x84. Palette formats choose the nearest entry, and on a tie, such as
// (5, 0, 0) between 0 and 10, the first. The invalid colour is written as black, and in a palette
// as the entry nearest black, (30, 30, 30).
const WriteCase kWrites[] = {
    // exact
    {"24 bits", format_of(24), rgb(1, 2, 3), rgb(1, 2, 3)},
    {"32 bits", format_of(32), rgb(254, 127, 1), rgb(254, 127, 1)},
    // top bits kept
    {"16 bits 5-5-5", format_of(16), rgb(0xFF, 0x87, 0x0F), rgb(0xF8, 0x80, 0x08)},
    {"16 bits 5-6-5", with_masks(16, 0xF800, 0x07E0, 0x001F), rgb(0xFF, 0x87, 0x0F), rgb(0xF8, 0x84, 0x08)},
    // nearest colour-table entry
    {"8 bits nearest", format_of(8, {rgb(0, 0, 0), rgb(200, 0, 0), rgb(0, 200, 0)}), rgb(150, 10, 60), rgb(200, 0, 0)},
    {"8 bits tie: first", format_of(8, {rgb(0, 0, 0), rgb(10, 0, 0)}), rgb(5, 0, 0), rgb(0, 0, 0)},
    {"1 bit", format_of(1, {rgb(0, 0, 0), rgb(255, 255, 255)}), rgb(200, 190, 100), rgb(255, 255, 255)},
    {"4 bits", format_of(4, {rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 0, 0)}), rgb(250, 5, 5), rgb(255, 0, 0)},
    // the invalid colour stores black
    {"invalid at 24 bits", format_of(24), kInvalidColour, rgb(0, 0, 0)},
    {"invalid at 16 bits", with_masks(16, 0xF800, 0x07E0, 0x001F), kInvalidColour, rgb(0, 0, 0)},
    {"invalid at 8 bits", format_of(8, {rgb(255, 255, 255), rgb(30, 30, 30)}), kInvalidColour, rgb(30, 30, 30)},
};

TEST(BitmapPixels, WritesKeepWhatTheFormatHolds) {
    for (const auto& c : kWrites) {
        SCOPED_TRACE(c.name);
        Bitmap b(3, 2, c.format);
        // A known grey in every pixel lets the neighbour check catch a write that spills sideways.
        b.fill(rgb(77, 77, 77));
        b.set_pixel(1, 1, c.written);
        EXPECT_EQ(b.pixel(1, 1), c.read);
        EXPECT_EQ(b.pixel(0, 1), b.pixel(2, 1)) << "neighbours untouched";
    }
}

TEST(BitmapPixels, DuplicateTableEntriesStoreTheFirst) {
    // Entries 0 and 2 hold the same colour, and the stored index byte shows which one a write
    // chose.
    Bitmap b(1, 1, format_of(8, {rgb(1, 1, 1), rgb(9, 9, 9), rgb(1, 1, 1)}));
    b.set_pixel(0, 0, rgb(9, 9, 9));
    EXPECT_EQ(b.row(0)[0], 1);
    b.set_pixel(0, 0, rgb(1, 1, 1));
    EXPECT_EQ(b.row(0)[0], 0);
}

TEST(BitmapPixels, OutsideReadsAreInvalidAndWritesIgnored) {
    for (const PixelFormat& f : {format_of(24), format_of(1, {rgb(0, 0, 0), rgb(255, 255, 255)}), format_of(16)}) {
        SCOPED_TRACE(std::to_string(f.bits_per_pixel) + " bits");
        Bitmap b(5, 3, f);
        const auto rows = b.stored_rows();
        const std::vector<std::uint8_t> before(rows.begin(), rows.end());
        // The INT64 extremes catch index arithmetic that would overflow into a valid-looking
        // position.
        const std::int64_t points[][2] = {{-1, 0}, {0, -1}, {5, 0}, {0, 3}, {INT64_MAX, 0}, {0, INT64_MIN}};
        for (const auto& pt : points) {
            EXPECT_EQ(b.pixel(pt[0], pt[1]), kInvalidColour) << "at " << pt[0] << "," << pt[1];
            b.set_pixel(pt[0], pt[1], rgb(255, 255, 255));
        }
        // The span is read again after the writes, so any stray write would show here.
        EXPECT_EQ(std::vector<std::uint8_t>(rows.begin(), rows.end()), before);
    }
}

// --- saving ---------------------------------------------------------------------------------------

TEST_F(PictureFiles, EmptyPictureSavesNothing) {
    Picture p;
    p.save_to_file(path("out.bmp"));
    EXPECT_FALSE(fs::exists(path("out.bmp")));
    EXPECT_TRUE(p.empty());
}

TEST_F(PictureFiles, SaveReplacesTheFileAndReloads) {
    // An older, longer file with mode 0640. The save must replace its content fully and keep the
    // mode.
    write("out.bmp", std::vector<std::uint8_t>(5000, 'o'));
    chmod(path("out.bmp").c_str(), 0640);
    Picture p;
    p.canvas().set_pixel(3, 4, rgb(1, 2, 3));
    p.save_to_file(path("out.bmp"));
    EXPECT_EQ(read(path("out.bmp")), bmp::write_bmp(*p.bitmap()));
    EXPECT_EQ(fs::status(path("out.bmp")).permissions(), fs::perms(0640));
    // Only out.bmp remains, so the save's temporary is gone.
    EXPECT_EQ(files_in_folder(), 1u);

    Picture q;
    q.load_from_file(path("out.bmp"));
    EXPECT_EQ(q.canvas().pixel(3, 4), rgb(1, 2, 3));
    // An untouched pixel reads back as the fresh surface's white.
    EXPECT_EQ(q.canvas().pixel(4, 4), rgb(255, 255, 255));
}

TEST_F(PictureFiles, SaveThroughASymbolicLinkKeepsTheLink) {
    write("real.bmp", std::vector<std::uint8_t>(100, 'o'));
    fs::create_symlink(path("real.bmp"), path("link.bmp"));
    Picture p;
    p.canvas().set_pixel(0, 0, rgb(9, 8, 7));
    p.save_to_file(path("link.bmp"));
    EXPECT_TRUE(fs::is_symlink(path("link.bmp")));
    EXPECT_EQ(read(path("real.bmp")), bmp::write_bmp(*p.bitmap()));
    // The link and its target, nothing more.
    EXPECT_EQ(files_in_folder(), 2u);
}

TEST_F(PictureFiles, RunLengthPictureSavesUncompressedAtDisplayFormat) {
    RawBmp r;
    // Compression 1 is the standard BI_RLE8 run-length encoding. The bytes {2, 1} are a run of two
    // pixels of index 1, and {0, 1} ends the bitmap, so both pixels are (5, 6, 7).
    r.width = 2, r.height = 1, r.bit_count = 8, r.compression = 1, r.clr_used = 2;
    r.palette = {rgb(0, 0, 0), rgb(5, 6, 7)};
    r.pixels = {2, 1, 0, 1};
    Picture p;
    p.load_from_file(write("rle.bmp", make_bmp(r)));
    p.save_to_file(path("saved.bmp"));
    const Bitmap again = bmp::read_bmp(read(path("saved.bmp")));
    // The saved copy is uncompressed in display_format, whatever format it was loaded in.
    EXPECT_EQ(again.format(), display_format());
    EXPECT_EQ(again.pixel(1, 0), rgb(5, 6, 7));
}

TEST_F(PictureFiles, SaveThatCannotCreateNamesTheFile) {
    fs::create_directory(path("folder.bmp"));
    Picture p;
    // Makes the picture non-empty. An empty picture would save nothing, so nothing could fail.
    p.canvas();
    for (const std::string& target : {path("no-such-folder/out.bmp"), path("folder.bmp")}) {
        SCOPED_TRACE(target);
        try {
            p.save_to_file(target);
            ADD_FAILURE() << "no error";
        } catch (const CannotCreateFile& e) {
            EXPECT_EQ(e.what(), texts::fill_in(texts::kCannotCreateFile, target));
        }
    }
    EXPECT_TRUE(fs::is_directory(path("folder.bmp")));
    // Only the folder remains, so no temporary was left behind.
    EXPECT_EQ(files_in_folder(), 1u) << "no temporary file left behind";
}

// A write that fails half-way (here: beyond the process's file-size limit,
// which holds for root too) leaves the old file whole and no temporary file.
// Small rows go through the file cache; a loaded picture's large rows go to
// the disk straight from memory: a failure keeps the old file either way.
TEST_F(PictureFiles, FailedWriteKeepsTheOldFile) {
    const std::vector<std::uint8_t> old = bmp_24(4, 4, rgb(1, 1, 1));
    const std::string large = write("large.bmp", bmp_24(1024, 512, rgb(9, 8, 7)));
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded 1024 x 512" : "drawn 512 x 256");
        write("out.bmp", old);
        Picture p;
        if (loaded)
            p.load_from_file(large);
        else
            p.canvas();  // far beyond the limit below

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 4096;
        // SIGXFSZ is ignored before the limit is lowered. The write that passes 4096 bytes then
        // fails with EFBIG instead of the signal ending the test process.
        auto* previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            p.save_to_file(path("out.bmp"));
            ADD_FAILURE() << "no error";
        } catch (const StreamWriteError& e) {
            EXPECT_EQ(e.what(), texts::kStreamWriteError);
            EXPECT_EQ(e.file(), path("out.bmp"));
            EXPECT_EQ(e.reason(), std::strerror(EFBIG));
        }
        // Restored in reverse order, so the next loop pass and later tests write without a limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);

        EXPECT_EQ(read(path("out.bmp")), old);
        // The two entries are out.bmp and large.bmp; no temporary is left.
        EXPECT_EQ(files_in_folder(), 2u) << "no temporary file left behind";
    }
}

}  // namespace
}  // namespace orbenza
