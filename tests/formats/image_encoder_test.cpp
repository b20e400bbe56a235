// Pictures encoded a band of rows at a time: the same file as in one go, and
// refusals of rows that do not fit.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "errors.h"
#include "image.h"

namespace orbenza::formats {
namespace {

using S = PixelFormat::Samples;

// Samples that differ from row to row and from pixel to pixel, so that a row
// out of place or a strip cut wrongly changes the file.
Bitmap noisy_picture(const PixelFormat& format, std::int32_t width, std::int32_t height) {
    Bitmap bitmap(width, height, format);
    const std::size_t bytes = std::size_t(width) * std::size_t(format.bits_per_pixel / 8);
    const std::size_t entries = format.palette.size();
    std::uint32_t state = 7;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < bytes; ++i) {
            state = state * 1103515245u + 12345u;
            const auto v = std::uint8_t(i + std::size_t(y) * 5 + (state >> 28));
            bitmap.row(y)[i] = entries ? std::uint8_t(v % entries) : v;
        }
    return bitmap;
}

// Rows [first, first + count) of `picture`, two rows down in a taller bitmap
// of their own, as a band made apart from the picture would be.
Bitmap band_of(const Bitmap& picture, std::int32_t first, std::int32_t count) {
    Bitmap band(picture.width(), count + 3, picture.format());
    const std::size_t bytes = std::size_t(picture.width()) * std::size_t(picture.format().bits_per_pixel / 8);
    for (std::int32_t r = 0; r < count; ++r) std::memcpy(band.row(2 + r), picture.row(first + r), bytes);
    return band;
}

// The file `picture` gives when fed in bands of 1 row, 7 rows, then the rest.
std::vector<std::uint8_t> encode_in_bands(FileFormat format, const Bitmap& picture, const Metadata& metadata,
                                          const WriteOptions& options) {
    ImageEncoder encoder(format, picture.width(), picture.height(), picture.format(), metadata, options);
    std::int32_t y = 0;
    for (const std::int32_t size : {1, 7, picture.height()}) {
        const std::int32_t count = std::min(size, picture.height() - y);
        encoder.add_rows(band_of(picture, y, count), 2, count);
        y += count;
    }
    return encoder.finish();
}

PixelFormat palette_format(std::size_t entries, std::size_t opacities) {
    PixelFormat format = sample_format(S::Index, 8);
    for (std::size_t i = 0; i < entries; ++i)
        format.palette.push_back(rgb(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)));
    for (std::size_t i = 0; i < opacities; ++i) format.palette_alpha.push_back(std::uint8_t(i * 9));
    return format;
}

TEST(ImageEncoder, BandsGiveWriteImagesBytes) {
    struct Case {
        const char* label;
        FileFormat format;
        PixelFormat pixels;
        int packed_bits = 0;
        int tiff_compression = 0;  // 0: the writer's default, Deflate with a predictor
        int tiff_predictor = 0;
        int level = kFastCompression;
    };
    const Case kCases[] = {
        // PNG: every sample layout, packed samples, and a slow level (its filters chosen per row)
        {"PNG grey 8", FileFormat::Png, sample_format(S::Grey, 8)},
        {"PNG grey 16", FileFormat::Png, sample_format(S::Grey, 16)},
        {"PNG grey+alpha 8", FileFormat::Png, sample_format(S::GreyAlpha, 8)},
        {"PNG grey+alpha 16", FileFormat::Png, sample_format(S::GreyAlpha, 16)},
        {"PNG RGB 8", FileFormat::Png, sample_format(S::Rgb, 8)},
        {"PNG RGB 16 level 6", FileFormat::Png, sample_format(S::Rgb, 16), 0, 0, 0, 6},
        {"PNG RGBA 8", FileFormat::Png, sample_format(S::Rgba, 8)},
        {"PNG RGBA 16", FileFormat::Png, sample_format(S::Rgba, 16)},
        {"PNG index with opacities", FileFormat::Png, palette_format(256, 40)},
        {"PNG index packed at 4 bits", FileFormat::Png, palette_format(16, 0), 4},
        {"PNG grey packed at 2 bits", FileFormat::Png, sample_format(S::Grey, 8), 2},
        // TIFF: strips of many rows (grey 8) to few (RGBA 16), each compression
        {"TIFF grey 8 none", FileFormat::Tiff, sample_format(S::Grey, 8), 0, COMPRESSION_NONE},
        {"TIFF grey 16 LZW", FileFormat::Tiff, sample_format(S::Grey, 16), 0, COMPRESSION_LZW},
        {"TIFF grey+alpha 8 Deflate", FileFormat::Tiff, sample_format(S::GreyAlpha, 8)},
        {"TIFF grey+alpha 16 PackBits", FileFormat::Tiff, sample_format(S::GreyAlpha, 16), 0, COMPRESSION_PACKBITS},
        {"TIFF RGB 8 Deflate", FileFormat::Tiff, sample_format(S::Rgb, 8)},
        {"TIFF RGB 16 LZW predictor", FileFormat::Tiff, sample_format(S::Rgb, 16), 0, COMPRESSION_LZW,
         PREDICTOR_HORIZONTAL},
        {"TIFF RGBA 8 none", FileFormat::Tiff, sample_format(S::Rgba, 8), 0, COMPRESSION_NONE},
        {"TIFF RGBA 16 Deflate level 6", FileFormat::Tiff, sample_format(S::Rgba, 16), 0, 0, 0, 6},
        {"TIFF index LZW", FileFormat::Tiff, palette_format(256, 0), 0, COMPRESSION_LZW},
        {"TIFF grey packed at 1 bit Deflate", FileFormat::Tiff, sample_format(S::Grey, 8), 1,
         COMPRESSION_ADOBE_DEFLATE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Wide rows: strips of 8 to 124 rows, so that bands and strips end apart.
        const Bitmap picture = noisy_picture(c.pixels, 2100, 150);
        Metadata metadata;
        metadata.packed_bits = c.packed_bits;
        metadata.tiff_compression = c.tiff_compression;
        metadata.tiff_predictor = c.tiff_predictor;
        metadata.texts.push_back(TextEntry{"Description", "bands", "", "", TextEntry::Kind::Plain});
        metadata.resolution = Resolution{300, 300, Resolution::Unit::Inch};
        WriteOptions options;
        options.compression = c.level;
        const std::vector<std::uint8_t> whole = write_image(c.format, picture, metadata, options);
        EXPECT_TRUE(encode_in_bands(c.format, picture, metadata, options) == whole);
        // TIFF strips compressed side by side are the strips compressed one by one.
        for (const int threads : {2, 3}) {
            if (c.format != FileFormat::Tiff) break;
            SCOPED_TRACE(std::to_string(threads) + " threads");
            WriteOptions threaded = options;
            threaded.threads = threads;
            EXPECT_TRUE(write_image(c.format, picture, metadata, threaded) == whole);
            EXPECT_TRUE(encode_in_bands(c.format, picture, metadata, threaded) == whole);
        }
    }
}

TEST(ImageEncoder, RefusesRowsThatDoNotFit) {
    const PixelFormat rgb8 = sample_format(S::Rgb, 8);
    const Bitmap rows = noisy_picture(rgb8, 16, 4);
    for (const FileFormat format : {FileFormat::Png, FileFormat::Tiff}) {
        SCOPED_TRACE(std::string(format_label(format)));
        EXPECT_TRUE(ImageEncoder::streams(format));
        ImageEncoder encoder(format, 16, 6, rgb8, {});
        EXPECT_THROW(encoder.finish(), std::logic_error);  // no rows yet
        EXPECT_THROW(encoder.add_rows(noisy_picture(rgb8, 15, 4), 0, 4), std::invalid_argument);
        EXPECT_THROW(encoder.add_rows(noisy_picture(sample_format(S::Rgba, 8), 16, 4), 0, 4), std::invalid_argument);
        EXPECT_THROW(encoder.add_rows(rows, 2, 3), std::out_of_range);
        EXPECT_THROW(encoder.add_rows(rows, -1, 1), std::out_of_range);
        // Refusals leave the encoder as it was.
        encoder.add_rows(rows, 0, 4);
        EXPECT_EQ(encoder.rows_added(), 4);
        EXPECT_THROW(encoder.add_rows(rows, 0, 3), std::logic_error);  // 7 rows of 6
        EXPECT_THROW(encoder.finish(), std::logic_error);              // 4 rows of 6
        encoder.add_rows(rows, 1, 2);
        EXPECT_THROW(encoder.add_rows(rows, 0, 1), std::logic_error);
        EXPECT_FALSE(encoder.finish().empty());
        EXPECT_THROW(encoder.finish(), std::logic_error);
    }
    // Formats written whole, and pixels the format must convert first.
    for (const FileFormat format : {FileFormat::Bmp, FileFormat::Jpeg}) {
        EXPECT_FALSE(ImageEncoder::streams(format));
        EXPECT_THROW(ImageEncoder(format, 16, 4, rgb8, {}), std::invalid_argument);
    }
    EXPECT_THROW(ImageEncoder(FileFormat::Tiff, 16, 4, palette_format(4, 2), {}), std::invalid_argument);
    EXPECT_THROW(ImageEncoder(FileFormat::Png, 16, 4, display_format(), {}), std::invalid_argument);
}

// A library's error, when the picture starts or in the middle of its rows,
// leaves an encoder that throws and can be destroyed.
TEST(ImageEncoder, AfterALibraryErrorOnlyDestructionRemains) {
    const PixelFormat grey = sample_format(S::Grey, 8);
    EXPECT_THROW(ImageEncoder(FileFormat::Png, 0, 3, grey, {}), ImageWriteError);  // no empty PNG picture

    ImageEncoder encoder(FileFormat::Tiff, 0, 3, grey, {});  // TIFF refuses empty rows only when they come
    const Bitmap empty_rows(0, 3, grey);
    EXPECT_THROW(encoder.add_rows(empty_rows, 0, 3), ImageWriteError);
    EXPECT_THROW(encoder.add_rows(empty_rows, 0, 0), std::logic_error);
    EXPECT_THROW(encoder.finish(), std::logic_error);
}

}  // namespace
}  // namespace orbenza::formats
