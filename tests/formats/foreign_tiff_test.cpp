// TIFF files made by other programs (tests/data/foreign/make_tiff.sh) read as
// the known pattern, what they say carried whole into TIFF outputs, and
// hostile files refused before they cost memory.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "foreign_pattern.h"
#include "image.h"
#include "scratch_folder.h"

namespace orbenza::formats {
namespace {

using S = PixelFormat::Samples;
namespace pattern = testing::foreign;

std::vector<std::uint8_t> foreign_file(const std::string& name) {
    const std::string text = test::read_file(std::string(ORBENZA_FOREIGN_DIR "/tiff/") + name);
    if (text.empty()) ADD_FAILURE() << "no file " << name;
    return {text.begin(), text.end()};
}

// Sample `c` of pixel (x, y); 16-bit samples are in the machine's byte order.
unsigned sample_at(const Bitmap& bitmap, std::int32_t x, std::int32_t y, int c) {
    const std::uint8_t* pixel = bitmap.row(y) + std::size_t(x) * std::size_t(bitmap.format().bits_per_pixel / 8);
    if (bitmap.format().bits_per_sample == 8) return pixel[c];
    std::uint16_t v;
    std::memcpy(&v, pixel + 2 * c, 2);
    return v;
}

// The pattern's sample `c` of a picture of `samples` at `bits`, with its
// colours premultiplied by alpha when `associated` (as make_tiff.sh stores them).
unsigned expected_sample(S samples, int bits, bool associated, int x, int y, int c) {
    const bool grey = samples == S::Grey || samples == S::GreyAlpha;
    const bool has_alpha = samples == S::GreyAlpha || samples == S::Rgba;
    const int last = sample_count(samples) - 1;
    const auto value = [&](int channel) -> unsigned {
        if (grey && channel != 3) return bits == 16 ? pattern::grey16(x, y) : pattern::grey8(x, y);
        return bits == 16 ? pattern::sample16(x, y, channel) : pattern::sample8(x, y, channel);
    };
    if (has_alpha && c == last) return value(3);
    if (!associated) return value(c);
    const unsigned top = bits == 16 ? 0xFFFF : 0xFF;
    return (value(c) * value(3) + top / 2) / top;
}

// Counts (and shows the first few of) the samples of `bitmap` further than
// `tolerance` from the pattern's.
int differences(const Bitmap& bitmap, bool associated, unsigned tolerance) {
    const S samples = bitmap.format().samples;
    int wrong = 0;
    for (int y = 0; y < pattern::kHeight; ++y)
        for (int x = 0; x < pattern::kWidth; ++x)
            for (int c = 0; c < sample_count(samples); ++c) {
                const unsigned got = sample_at(bitmap, x, y, c);
                const unsigned want = expected_sample(samples, bitmap.format().bits_per_sample, associated, x, y, c);
                if ((got > want ? got - want : want - got) > tolerance && ++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") sample " << c << ": " << got << ", not " << want;
            }
    return wrong;
}

TEST(ForeignTiff, EveryLayoutReadsAsThePattern) {
    struct Case {
        const char* file;
        S samples;
        int bits;
        unsigned tolerance = 0;  // lossless files: none
    };
    // JPEG at quality 90: the pattern's hard edge rings; YCbCr colours are
    // also subsampled 2 x 2 and smoothed back, which smears the blue edge.
    constexpr unsigned kJpeg = 12;
    constexpr unsigned kSubsampledJpeg = 48;
    const Case cases[] = {
        {"strips_rgb8_none.tif", S::Rgb, 8},
        {"strips_rgba16_packbits.tif", S::Rgba, 16},
        {"strips_grey_alpha8_lzw.tif", S::GreyAlpha, 8},
        {"strips_grey16_deflate.tif", S::Grey, 16},
        {"tiled_rgb8_lzw.tif", S::Rgb, 8},
        {"tiled_rgba16_deflate_predictor.tif", S::Rgba, 16},
        {"tiled_grey8_large_tile.tif", S::Grey, 8},
        {"tiled_planar_rgb8.tif", S::Rgb, 8},
        {"planar_rgba8_deflate.tif", S::Rgba, 8},
        {"planar_grey_alpha8.tif", S::GreyAlpha, 8},
        {"lzw_predictor_rgb16.tif", S::Rgb, 16},
        {"deflate_predictor_rgba8.tif", S::Rgba, 8},
        {"bigendian_rgb16.tif", S::Rgb, 16},
        {"bigendian_grey_alpha16_lzw_predictor.tif", S::GreyAlpha, 16},
        {"miniswhite_grey8.tif", S::Grey, 8},
        {"miniswhite_grey16_lzw.tif", S::Grey, 16},
        {"miniswhite_grey_alpha8.tif", S::GreyAlpha, 8},
        {"miniswhite_grey_alpha16_deflate_predictor.tif", S::GreyAlpha, 16},
        {"miniswhite_grey_alpha8_planar.tif", S::GreyAlpha, 8},
        {"miniswhite_grey_alpha16_tiled.tif", S::GreyAlpha, 16},
        {"jpeg_ycbcr_rgb8.tif", S::Rgb, 8, kSubsampledJpeg},
        {"jpeg_rgb8_tiled.tif", S::Rgb, 8, kJpeg},
        {"jpeg_grey8.tif", S::Grey, 8, kJpeg},
        {"orientation_1.tif", S::Rgb, 8},
        {"orientation_2.tif", S::Rgb, 8},
        {"orientation_3.tif", S::Rgb, 8},
        {"orientation_4.tif", S::Rgb, 8},
        {"orientation_5.tif", S::Rgb, 8},
        {"orientation_6.tif", S::Rgb, 8},
        {"orientation_7.tif", S::Rgb, 8},
        {"orientation_8.tif", S::Rgb, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::optional<Image> read;
        try {
            read = read_image(FileFormat::Tiff, foreign_file(c.file));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const Image& image = *read;
        EXPECT_FALSE(image.metadata.associated_alpha);
        const bool shape = image.bitmap.format() == sample_format(c.samples, c.bits) &&
                           image.bitmap.width() == pattern::kWidth && image.bitmap.height() == pattern::kHeight;
        EXPECT_TRUE(shape) << image.bitmap.width() << " x " << image.bitmap.height();
        if (shape) {
            EXPECT_EQ(differences(image.bitmap, false, c.tolerance), 0);
        }
    }
}

// --- what the file says, carried whole into TIFF outputs -------------------------------------------------------

// The fields of a TIFF file as libtiff reads them.
struct Fields {
    std::vector<std::uint16_t> extra_samples;
    std::vector<std::uint16_t> colour_map;  // red, green, blue entries
    int orientation = 0;                    // 0: none in the file
};

Fields fields_of(const std::vector<std::uint8_t>& file) {
    test::ScratchFolder folder("orbenza-tiff-fields");
    const std::string name = folder / "f.tif";
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    Fields f;
    TIFF* tif = TIFFOpen(name.c_str(), "r");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open the file";
        return f;
    }
    std::uint16_t count = 0, bits = 8, orientation = 0;
    const std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1) f.extra_samples.assign(extra, extra + count);
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) == 1)
        for (const std::uint16_t* entries : {r, g, b})
            f.colour_map.insert(f.colour_map.end(), entries, entries + (1 << bits));
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1) f.orientation = orientation;
    TIFFClose(tif);
    return f;
}

// Associated alpha (ExtraSamples 1) stays associated with the same samples in
// TIFF; PNG, whose alpha is unassociated, gets the colours divided back.
TEST(ForeignTiff, AssociatedAlphaKeepsItsMeaning) {
    for (const char* file : {"associated_rgba8_lzw.tif", "associated_rgba16.tif"}) {
        SCOPED_TRACE(file);
        const Image image = read_image(FileFormat::Tiff, foreign_file(file));
        EXPECT_TRUE(image.metadata.associated_alpha);
        EXPECT_EQ(differences(image.bitmap, true, 0), 0);  // the premultiplied samples the file holds

        const std::vector<std::uint8_t> tiff = write_image(FileFormat::Tiff, image.bitmap, image.metadata);
        EXPECT_EQ(fields_of(tiff).extra_samples, std::vector<std::uint16_t>{EXTRASAMPLE_ASSOCALPHA});
        const Image again = read_image(FileFormat::Tiff, tiff);
        EXPECT_TRUE(again.metadata.associated_alpha);
        EXPECT_EQ(differences(again.bitmap, true, 0), 0);

        // Divided back, a colour is the pattern's within the file's rounding
        // over alpha: half a step times 1 / alpha, alpha being at least 55 / 255.
        const Image png = read_image(FileFormat::Png, write_image(FileFormat::Png, image.bitmap, image.metadata));
        EXPECT_FALSE(png.metadata.associated_alpha);
        EXPECT_EQ(differences(png.bitmap, false, 2), 0);
    }
}

// A 16-bit colour map (each entry's low byte unlike its high byte) comes back
// whole from a TIFF output while the palette is the one it gave; a palette
// changed since is written from its own colours.
TEST(ForeignTiff, ColourMapKeepsItsSixteenBits) {
    const std::vector<std::uint8_t> file = foreign_file("palette8_colour_map16.tif");
    const std::vector<std::uint16_t> map = fields_of(file).colour_map;
    ASSERT_EQ(map.size(), 3u * 256);
    const Image image = read_image(FileFormat::Tiff, file);
    ASSERT_EQ(image.bitmap.format().samples, S::Index);
    EXPECT_EQ(image.metadata.tiff_colour_map, map);
    const std::vector<Colour>& palette = image.bitmap.format().palette;
    int wrong = 0;
    for (int y = 0; y < pattern::kHeight; ++y)
        for (int x = 0; x < pattern::kWidth; ++x) {
            const std::uint8_t g = pattern::grey8(x, y);
            const std::uint8_t index = image.bitmap.row(y)[x];
            if (palette.at(index) != rgb(g, std::uint8_t(255 - g), std::uint8_t(g / 2)) && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(fields_of(write_image(FileFormat::Tiff, image.bitmap, image.metadata)).colour_map, map);

    PixelFormat changed = image.bitmap.format();
    changed.palette[0] ^= 0x10;
    Bitmap repainted(image.bitmap.width(), image.bitmap.height(), changed);
    for (std::int32_t y = 0; y < repainted.height(); ++y)
        std::memcpy(repainted.row(y), image.bitmap.row(y), std::size_t(repainted.width()));
    const std::vector<std::uint16_t> widened =
        fields_of(write_image(FileFormat::Tiff, repainted, image.metadata)).colour_map;
    ASSERT_EQ(widened.size(), 3u * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(widened[i], (changed.palette[i] & 0xFF) * 257);
        EXPECT_EQ(widened[512 + i], (changed.palette[i] >> 16 & 0xFF) * 257);
    }
}

// An oriented file is read as shown, so its output says so: the default orientation.
TEST(ForeignTiff, OutputsAreWrittenInTheDefaultOrientation) {
    const Image image = read_image(FileFormat::Tiff, foreign_file("orientation_6.tif"));
    const std::vector<std::uint8_t> tiff = write_image(FileFormat::Tiff, image.bitmap, image.metadata);
    EXPECT_EQ(fields_of(tiff).orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(differences(read_image(FileFormat::Tiff, tiff).bitmap, false, 0), 0);
}

// --- writing: fields libtiff refuses ------------------------------------------------------------------------

TEST(TiffWriting, RefusedFieldsAreNeverDroppedSilently) {
    const Image image = read_image(FileFormat::Tiff, foreign_file("strips_rgb8_none.tif"));
    // An optional field is left out with a warning; the rest of the file is written.
    Metadata metadata;
    metadata.resolution = Resolution{-72, 72, Resolution::Unit::Inch};
    metadata.texts.push_back(TextEntry{"Software", "Painter", {}, {}, {}});
    std::vector<std::string> warnings;
    WriteOptions options;
    options.warn = [&](const std::string& text) { warnings.push_back(text); };
    const Image written = read_image(FileFormat::Tiff, write_image(FileFormat::Tiff, image.bitmap, metadata, options));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("XResolution"), std::string::npos) << warnings[0];
    EXPECT_FALSE(written.metadata.resolution);
    EXPECT_EQ(written.metadata.texts, metadata.texts);
    // A field that decides how the pixels are stored fails the file.
    options.compression = 99;
    EXPECT_THROW(write_image(FileFormat::Tiff, image.bitmap, {}, options), ImageWriteError);
}

// --- hostile files ----------------------------------------------------------------------------------------------

// A little-endian TIFF of one directory whose fields each hold one SHORT or
// LONG value (sorted by tag), followed by `data`, which the file's one
// StripOffsets or TileOffsets value points to.
std::vector<std::uint8_t> tiny_tiff(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& fields,
                                    const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&f](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(std::uint8_t(v >> (8 * i)));
    };
    const std::uint32_t data_at = std::uint32_t(8 + 2 + 12 * fields.size() + 4);
    put(fields.size(), 2);
    for (auto [tag, value] : fields) {
        const bool offsets = tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_STRIPOFFSETS;
        const bool counts = tag == TIFFTAG_TILEBYTECOUNTS || tag == TIFFTAG_STRIPBYTECOUNTS;
        const bool wide = value > 0xFFFF || offsets || counts;
        put(tag, 2), put(wide ? TIFF_LONG : TIFF_SHORT, 2), put(1, 4);
        put(offsets ? data_at : counts ? data.size() : value, 4);
    }
    put(0, 4);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Files of a few hundred bytes that would ask for gigabytes are refused,
// with the reason, before the memory is taken: tiles far larger than the
// picture, and a picture far larger than the file (a JPEG strip of 8 x 8
// pixels said to be the whole picture decoded to gigabytes of it).
TEST(HostileTiff, FilesAskingForMemoryThePictureCannotNeedAreRefused) {
    Bitmap grey(8, 8, sample_format(S::Grey, 8));
    const std::vector<std::uint8_t> jpeg = write_image(FileFormat::Jpeg, grey, {});
    const std::vector<std::uint8_t> bytes(128, 0x5A);
    struct Case {
        const char* label;
        std::uint32_t width, height;
        std::uint16_t samples;
        std::uint32_t tile_width, tile_height;  // 0: one strip
        std::uint16_t compression;
        const std::vector<std::uint8_t>& data;
        const char* reason;
    };
    const char* const kTiles = "far larger than the picture";
    const char* const kPicture = "more than a file of";
    const Case cases[] = {
        {"grey, 65536 x 65536 tiles", 16, 8, 1, 65536, 65536, COMPRESSION_NONE, bytes, kTiles},
        {"RGB, 65536 x 65536 tiles", 16, 8, 3, 65536, 65536, COMPRESSION_NONE, bytes, kTiles},
        {"grey, 2^28 x 16 tiles", 16, 8, 1, 1u << 28, 16, COMPRESSION_NONE, bytes, kTiles},
        {"grey, 16 x 2^28 tiles", 16, 8, 1, 16, 1u << 28, COMPRESSION_NONE, bytes, kTiles},
        {"65000 x 65000 JPEG strip of 8 x 8 pixels", 65000, 65000, 1, 0, 0, COMPRESSION_JPEG, jpeg, kPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<std::uint16_t, std::uint32_t>> fields = {
            {TIFFTAG_IMAGEWIDTH, c.width},
            {TIFFTAG_IMAGELENGTH, c.height},
            {TIFFTAG_BITSPERSAMPLE, 8},
            {TIFFTAG_COMPRESSION, c.compression},
            {TIFFTAG_PHOTOMETRIC, c.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB},
            {TIFFTAG_SAMPLESPERPIXEL, c.samples}};
        if (c.tile_width) {
            fields.insert(fields.end(), {{TIFFTAG_TILEWIDTH, c.tile_width},
                                         {TIFFTAG_TILELENGTH, c.tile_height},
                                         {TIFFTAG_TILEOFFSETS, 0},
                                         {TIFFTAG_TILEBYTECOUNTS, 0}});
        } else {
            fields.insert(fields.begin() + 5, {TIFFTAG_STRIPOFFSETS, 0});
            fields.insert(fields.end(), {{TIFFTAG_ROWSPERSTRIP, c.height}, {TIFFTAG_STRIPBYTECOUNTS, 0}});
        }
        try {
            read_image(FileFormat::Tiff, tiny_tiff(fields, c.data));
            ADD_FAILURE() << "read";
        } catch (const InvalidImage& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace
}  // namespace orbenza::formats
