// PNG and JPEG files written by other programs (tests/data/foreign/make_png_jpeg.sh)
// from the known pattern: every sample read must be the pattern's, exactly for
// PNG, within a stated tolerance for JPEG.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "errors.h"
#include "foreign_pattern.h"
#include "image.h"

namespace orbenza::formats {
namespace {

namespace pattern = testing::foreign;
using S = PixelFormat::Samples;

std::vector<std::uint8_t> foreign_file(const std::string& name) {
    std::ifstream in(std::string(ORBENZA_FOREIGN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What each file was made from (make_png_jpeg.sh): the pattern, or the pattern
// quantised as described there.
enum class Source {
    Grey8,
    Grey16,
    GreyAlpha16,
    Rgb8,
    Rgb16,
    Rgba8,
    Rgba16,
    PackedGrey,  // the top `packed_bits` of grey8, read back widened to 8 bits
    Palette,     // red, green and alpha cut to their top 2 bits (alpha with the others set)
};

// Sample c of pixel (x, y) as the reader should give it.
unsigned expected(Source source, int packed_bits, int x, int y, int c) {
    switch (source) {
        case Source::Grey8: return pattern::grey8(x, y);
        case Source::Grey16: return pattern::grey16(x, y);
        case Source::GreyAlpha16: return c == 0 ? pattern::grey16(x, y) : pattern::sample16(x, y, 3);
        case Source::Rgb8:
        case Source::Rgba8: return pattern::sample8(x, y, c);
        case Source::Rgb16:
        case Source::Rgba16: return pattern::sample16(x, y, c);
        case Source::PackedGrey: {
            const unsigned top = pattern::grey8(x, y) >> (8 - packed_bits);
            return top * 255 / ((1u << packed_bits) - 1);
        }
        case Source::Palette: {
            const unsigned v = pattern::sample8(x, y, c);
            return c == 2 ? v : c == 3 ? (v & 0xC0) | 0x3F : v & 0xC0;
        }
    }
    return 0;
}

// Sample c of pixel (x, y) as read: 16-bit samples in the machine's order,
// an index looked up in the palette and its opacities.
unsigned sample_read(const Bitmap& b, int x, int y, int c) {
    const PixelFormat& f = b.format();
    const std::uint8_t* row = b.row(y);
    if (f.samples == S::Index) {
        const std::uint8_t index = row[x];
        if (c == 3) return index < f.palette_alpha.size() ? f.palette_alpha[index] : 255;
        return index < f.palette.size() ? (f.palette[index] >> (8 * c)) & 0xFF : 256;
    }
    const int count = sample_count(f.samples);
    if (f.bits_per_sample == 16) return row[2 * (x * count + c)] | unsigned(row[2 * (x * count + c) + 1]) << 8;
    return row[x * count + c];
}

struct Case {
    const char* file;
    Source source;
    S samples;  // how the reader gives it
    int bits;
    int packed_bits;  // 1, 2, 4 for packed grey, 0 otherwise
    // Largest difference of a sample, and of the mean difference over the
    // picture (0: every sample exact).
    unsigned max_error;
    double max_mean_error;
};

// JPEG, all at quality 95: libjpeg-turbo 2.1 reads the full-resolution files
// within 4 of the pattern (grey within 1), a mean difference under 0.8; the
// tolerance leaves room for another decoder's rounding. 4:2:0 halves the
// colour resolution, which smears the hard edge in blue by up to 41 next to
// it; the mean still tells a shifted or flipped picture.
const Case kCases[] = {
    {"png/grey1_packed.png", Source::PackedGrey, S::Grey, 8, 1, 0, 0},
    {"png/grey2_packed.png", Source::PackedGrey, S::Grey, 8, 2, 0, 0},
    {"png/grey4_packed.png", Source::PackedGrey, S::Grey, 8, 4, 0, 0},
    {"png/rgba8_adam7.png", Source::Rgba8, S::Rgba, 8, 0, 0, 0},
    {"png/rgb16_adam7.png", Source::Rgb16, S::Rgb, 16, 0, 0, 0},
    {"png/palette_trns.png", Source::Palette, S::Index, 8, 0, 0, 0},
    {"png/greya16.png", Source::GreyAlpha16, S::GreyAlpha, 16, 0, 0, 0},
    {"png/rgba16.png", Source::Rgba16, S::Rgba, 16, 0, 0, 0},
    {"jpeg/baseline_420.jpg", Source::Rgb8, S::Rgb, 8, 0, 48, 2.5},
    {"jpeg/progressive.jpg", Source::Rgb8, S::Rgb, 8, 0, 6, 1.2},
    {"jpeg/arithmetic.jpg", Source::Rgb8, S::Rgb, 8, 0, 6, 1.2},
    {"jpeg/restart.jpg", Source::Rgb8, S::Rgb, 8, 0, 6, 1.2},
    {"jpeg/grey.jpg", Source::Grey8, S::Grey, 8, 0, 3, 0.5},
};

TEST(ForeignPngJpeg, EverySampleIsThePatterns) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string name = c.file;
        const FileFormat format = *format_of_name(name);
        const Image image = read_image(format, foreign_file(name));
        const Bitmap& b = image.bitmap;
        ASSERT_EQ(b.width(), pattern::kWidth);
        ASSERT_EQ(b.height(), pattern::kHeight);
        EXPECT_EQ(b.format().samples, c.samples);
        EXPECT_EQ(b.format().bits_per_sample, c.bits);
        if (b.format().samples != c.samples || b.format().bits_per_sample != c.bits) continue;
        EXPECT_EQ(image.metadata.packed_bits, c.packed_bits);
        const int channels = c.samples == S::Index ? 4 : sample_count(c.samples);
        double total = 0;
        int wrong = 0;
        for (int y = 0; y < pattern::kHeight; ++y)
            for (int x = 0; x < pattern::kWidth; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    const unsigned want = expected(c.source, c.packed_bits, x, y, ch);
                    const unsigned got = sample_read(b, x, y, ch);
                    const unsigned error = got > want ? got - want : want - got;
                    total += error;
                    if (error > c.max_error && ++wrong <= 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") sample " << ch << ": " << got << ", not " << want;
                }
        const double mean = total / (pattern::kWidth * pattern::kHeight * channels);
        EXPECT_LE(mean, c.max_mean_error);
    }
}

TEST(ForeignPngJpeg, CmykJpegIsRefusedByName) {
    try {
        read_image(FileFormat::Jpeg, foreign_file("jpeg/cmyk.jpg"));
        ADD_FAILURE() << "read";
    } catch (const UnsupportedImage& e) {
        EXPECT_STREQ(e.what(), UnsupportedImage("JPEG", "CMYK colours").what());
    }
}

}  // namespace
}  // namespace orbenza::formats
