// orbenza-cli on PNG, TIFF and JPEG files: pixels carried whole through the
// exact mapping, metadata carried over, damaged files refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "image.h"
#include "inverse_mapping.h"
#include "mapping.h"
#include "picture.h"
#include "pictures.h"
#include "projection_record.h"
#include "resample.h"
#include "scratch_folder.h"

namespace orbenza {
namespace {

namespace fs = std::filesystem;
using formats::FileFormat;
using S = PixelFormat::Samples;

using test::read_file;

// Reads the whole file through test::read_file and copies its characters into a byte vector, the
// form that formats::read_image and the byte comparisons below take.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed at the end of this statement, before any CLI run reads the file.
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What one CLI run left behind: its exit code and everything it wrote to standard output and
// standard error.
struct Result {
    // -1 when the process did not exit normally; otherwise its exit status.
    int exit_code;
    std::string out;
    std::string err;
};

// Runs orbenza-cli in `folder` with the arguments (no quoting needed for
// ours), its messages in English.
Result run_cli(const test::ScratchFolder& folder, const std::string& arguments) {
    // The two streams go to hidden files in the scratch folder and are read back after the
    // command. Each run overwrites them, so a Result only ever holds one run's text.
    const std::string out = folder / ".stdout", err = folder / ".stderr";
    // Changing into the folder makes relative names in the arguments, and the default output
    // names, resolve there. ORBENZA_CLI is joined by literal concatenation, so it must be a string
    // literal defined at build time.
    const std::string command = "cd '" + folder.path().string() +
                                "' && env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=C.UTF-8 " ORBENZA_CLI " " +
                                arguments + " > '" + out + "' 2> '" + err + "'";
    // std::system returns a wait status. WIFEXITED and WEXITSTATUS unpack it into the program's
    // own exit code.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// The format is chosen from the file name's extension, and the optional it returns is dereferenced
// without a check. So every path given here must end in a known extension.
formats::Image read_image_file(const std::string& path) {
    const auto format = formats::format_of_name(path);
    return formats::read_image(*format, read_bytes(path));
}

// A texture whose every pixel tells where it is: X and Y in the first two
// samples (16-bit samples hold them whole), their mix in the others; an index
// picture cycles through a palette whose entries come in equal pairs, so that
// only the index itself, not its colour, tells them apart.
Bitmap coordinate_texture(S samples, int bits, std::int32_t width) {
    // Height is half the width; a 128-wide texture has 64 rows. expect_projection walks the same
    // width/2 rows of output.
    const std::int32_t height = width / 2;
    PixelFormat format = sample_format(samples, bits);
    // Index pictures get 256 palette entries. Entry i's colour depends only on i/2, so entries 2k
    // and 2k+1 share red, green and blue. Alpha is i*37 wrapped to 8 bits; entry 7 gives 259,
    // which wraps to 3.
    if (samples == S::Index) {
        for (int i = 0; i < 256; ++i) format.palette.push_back(rgb(std::uint8_t(i / 2), std::uint8_t(255 - i / 2), 7));
        for (int i = 0; i < 256; ++i) format.palette_alpha.push_back(std::uint8_t(i * 37));
    }
    Bitmap bitmap(width, height, format);
    const int count = sample_count(samples);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // Sample values for each pixel: x, y, x XOR (y << 3) and x*3 + y*5. Only the first
            // `count` of them are used. In 8-bit samples each keeps its low byte, so x*3 + y*5
            // wraps past 255.
            const std::uint32_t values[4] = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(x ^ (y << 3)),
                                             std::uint32_t(x * 3 + y * 5)};
            // The pixel offset assumes whole-byte pixels. That holds for every layout this
            // function is given here.
            std::uint8_t* pixel = bitmap.row(y) + std::size_t(x) * std::size_t(format.bits_per_pixel / 8);
            for (int s = 0; s < count; ++s) {
                // A single grey sample carries both coordinates.
                const std::uint32_t v = count == 1 ? std::uint32_t(y * width + x) : values[s];
                // In memory, 16-bit samples are stored low byte first.
                if (bits == 16)
                    pixel[2 * s] = std::uint8_t(v), pixel[2 * s + 1] = std::uint8_t(v >> 8);
                else
                    pixel[s] = std::uint8_t(v);
            }
        }
    return bitmap;
}

// The output the exact mapping asks for: each pixel the whole texture pixel
// it maps to, or the format's black outside the texture.
void expect_projection(const Bitmap& texture, const Bitmap& output, const std::string& label) {
    // ASSERT leaves only this helper on a mismatch, and the caller's loop goes on. The format and
    // width checks must pass before any bytes are compared.
    ASSERT_EQ(output.format(), texture.format()) << label;
    ASSERT_EQ(output.width(), texture.width()) << label;
    const std::size_t bytes = std::size_t(texture.format().bits_per_pixel / 8);
    // A 1x1 bitmap set to kInvalidColour gives, in the texture's own format, the exact bytes
    // expected for output pixels whose source lies outside the texture.
    Bitmap black(1, 1, texture.format());
    black.set_pixel(0, 0, kInvalidColour);
    fpu::Scope scope;
    // The 45 and 180 match the "45-180" in the CLI's default output names. This helper compares
    // against runs made without projection options.
    const projection::MappingSettings settings{texture.width(), texture.width(), 45, 180, 90};
    int wrong = 0;
    // x runs over output columns and i over output rows, width/2 of them. Rows of the output
    // beyond that are not checked.
    for (std::int32_t x = 0; x < texture.width(); ++x)
        for (std::int32_t i = 0; i < texture.width() / 2; ++i) {
            const projection::SourcePixel s = projection::map_pixel(settings, x, i);
            // map_pixel may return coordinates off the texture on any side. Those pixels must hold
            // the black bytes.
            const bool inside = s.x >= 0 && s.y >= 0 && s.x < texture.width() && s.y < texture.height();
            const std::uint8_t* want = inside ? texture.row(s.y) + std::size_t(s.x) * bytes : black.row(0);
            // Every mismatch is counted, but only the first three are reported, so a wholly wrong
            // picture does not flood the log.
            if (std::memcmp(output.row(i) + std::size_t(x) * bytes, want, bytes) != 0 && ++wrong <= 3)
                ADD_FAILURE() << label << ": pixel (" << x << ", " << i << ") from (" << s.x << ", " << s.y << ")";
        }
    EXPECT_EQ(wrong, 0) << label;
}

// Each test gets a fresh scratch folder. All inputs and outputs of its CLI runs live there.
class FormatsTest : public ::testing::Test {
protected:
    test::ScratchFolder folder_{"orbenza-formats"};
};

// --- pixels carried whole -------------------------------------------------------------------------------

struct LayoutCase {
    FileFormat format;
    S samples;
    int bits;
    // Nonzero asks for samples packed below a byte, at this many bits.
    int packed_bits;  // 0: whole bytes
};

// PNG is checked in all nine listed layouts. TIFF is checked in seven: it has no 8-bit
// grey-and-alpha entry and no palette entry.
const LayoutCase kLayouts[] = {
    // PNG
    {FileFormat::Png, S::Grey, 8, 0},
    {FileFormat::Png, S::Grey, 16, 0},
    {FileFormat::Png, S::GreyAlpha, 8, 0},
    {FileFormat::Png, S::GreyAlpha, 16, 0},
    {FileFormat::Png, S::Rgb, 8, 0},
    {FileFormat::Png, S::Rgb, 16, 0},
    {FileFormat::Png, S::Rgba, 8, 0},
    {FileFormat::Png, S::Rgba, 16, 0},
    {FileFormat::Png, S::Index, 8, 0},
    // TIFF
    {FileFormat::Tiff, S::Grey, 8, 0},
    {FileFormat::Tiff, S::Grey, 16, 0},
    {FileFormat::Tiff, S::GreyAlpha, 16, 0},
    {FileFormat::Tiff, S::Rgb, 8, 0},
    {FileFormat::Tiff, S::Rgb, 16, 0},
    {FileFormat::Tiff, S::Rgba, 8, 0},
    {FileFormat::Tiff, S::Rgba, 16, 0},
};

// The label for traces and failure messages. The sample kind is printed as its enum's integer
// value.
std::string describe(const LayoutCase& c) {
    std::ostringstream out;
    out << formats::format_label(c.format) << " samples " << int(c.samples) << " bits " << c.bits;
    if (c.packed_bits) out << " packed " << c.packed_bits;
    return out.str();
}

TEST_F(FormatsTest, ProjectionCopiesWholePixelsOfEveryLayout) {
    for (const LayoutCase& c : kLayouts) {
        const std::string label = describe(c);
        SCOPED_TRACE(label);
        const std::string name = c.format == FileFormat::Png ? "texture.png" : "texture.tif";
        Bitmap texture = coordinate_texture(c.samples, c.bits, 128);
        // kLayouts holds no TIFF palette entry, so this skip is not reached with the list as it
        // stands.
        if (c.samples == S::Index && c.format == FileFormat::Tiff) continue;  // no transparency in TIFF palettes
        write_bytes(folder_ / name, formats::write_image(c.format, texture, {}));
        // Without -o the CLI picks the output name itself. Two worker threads are used so that the
        // split work must give the same bytes.
        const Result result = run_cli(folder_, "-q " + name + " --threads 2");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        if (result.exit_code != 0) continue;
        // The default name puts "45-180-FE" before the four-character extension; texture.png
        // becomes texture45-180-FE.png.
        const std::string out = name.substr(0, name.size() - 4) + "45-180-FE" + name.substr(name.size() - 4);
        // The texture is read back from its file rather than taken from memory. The comparison is
        // therefore against what the reader delivers, which is what the CLI also saw.
        expect_projection(read_image_file(folder_ / name).bitmap, read_image_file(folder_ / out).bitmap, label);
    }
}

// Grey and palette pictures of 1, 2 and 4 bits come back at the same depth.
TEST_F(FormatsTest, PackedSamplesKeepTheirDepth) {
    // Two formats, three depths and two sample kinds give twelve cases.
    for (const FileFormat format : {FileFormat::Png, FileFormat::Tiff})
        for (const int packed : {1, 2, 4})
            for (const S samples : {S::Grey, S::Index}) {
                SCOPED_TRACE(describe({format, samples, 8, packed}));
                // The bitmap is one whole byte per pixel. The packed depth is asked for only
                // through the metadata given to the writer.
                PixelFormat f = sample_format(samples, 8);
                if (samples == S::Index)
                    for (int i = 0; i < (1 << packed); ++i) f.palette.push_back(rgb(std::uint8_t(i * 16), 0, 0));
                Bitmap texture(64, 32, f);
                for (std::int32_t y = 0; y < 32; ++y)
                    for (std::int32_t x = 0; x < 64; ++x) {
                        // Values cycle through 0 to 2^packed - 1 along x + 3y. With 2 bits, (5, 1)
                        // gives 8 % 4 = 0.
                        const unsigned v = unsigned(x + y * 3) % (1u << packed);
                        // Grey values are spread to full range by 255 / (2^p - 1): 255 for 1 bit,
                        // 85 for 2 bits, 17 for 4 bits. Each value is then an exact level at that
                        // depth; for example, 3 at 2 bits gives 255.
                        texture.row(y)[x] = std::uint8_t(samples == S::Grey ? v * (255u / ((1u << packed) - 1)) : v);
                    }
                formats::Metadata m;
                m.packed_bits = packed;
                const std::string name = format == FileFormat::Png ? "p.png" : "p.tif";
                const std::vector<std::uint8_t> file = formats::write_image(format, texture, m);
                write_bytes(folder_ / name, file);
                const formats::Image read = read_image_file(folder_ / name);
                // The reader must report the depth the writer was asked for, before the CLI is
                // involved at all.
                EXPECT_EQ(read.metadata.packed_bits, packed);
                // substr(1) drops the leading "p", so "p.png" becomes the output "out.png".
                const int exit_code = run_cli(folder_, "-q -o out" + name.substr(1) + " " + name).exit_code;
                EXPECT_EQ(exit_code, 0);
                if (exit_code != 0) continue;
                const formats::Image out = read_image_file(folder_ / ("out" + name.substr(1)));
                EXPECT_EQ(out.metadata.packed_bits, packed);
                expect_projection(read.bitmap, out.bitmap, name);
            }
}

// A JPEG texture is decoded once; the projection of what was decoded is exact
// in a lossless output, and a JPEG output says once that it is not.
TEST_F(FormatsTest, JpegTextureProjectsExactlyIntoPngAndSaysOnceThatJpegIsLossy) {
    for (const S samples : {S::Grey, S::Rgb}) {
        SCOPED_TRACE(samples == S::Grey ? "grey" : "RGB");
        const Bitmap texture = coordinate_texture(samples, 8, 64);
        // JPEG is lossy, so the expected output is built from t.jpg decoded again, not from the
        // texture in memory.
        write_bytes(folder_ / "t.jpg", formats::write_image(FileFormat::Jpeg, texture, {}));
        const int exit_code = run_cli(folder_, "-q -o out.png t.jpg").exit_code;
        EXPECT_EQ(exit_code, 0);
        if (exit_code != 0) continue;
        expect_projection(read_image_file(folder_ / "t.jpg").bitmap, read_image_file(folder_ / "out.png").bitmap,
                          "JPEG");
    }
    // Without -q, two JPEG inputs go to JPEG outputs. Standard error is compared whole, so the
    // lossy warning must appear exactly once for the batch and nothing else may be written there.
    const Result batch = run_cli(folder_, "t.jpg t.jpg");
    EXPECT_EQ(batch.exit_code, 0);
    EXPECT_EQ(batch.err, "orbenza-cli: JPEG output is lossy: the projection is no longer exact\n");
    // The second input's output is the same file. Its width shows that the batch wrote a full
    // 64-wide picture.
    EXPECT_EQ(read_image_file(folder_ / "t45-180-FE.jpg").bitmap.width(), 64);
}

// Formats that cannot hold the texture's pixels get them converted once.
TEST_F(FormatsTest, OtherOutputFormatsTakeConvertedPixels) {
    const Bitmap texture = coordinate_texture(S::Rgba, 16, 64);
    write_bytes(folder_ / "t.png", formats::write_image(FileFormat::Png, texture, {}));
    // This first run, with no -o, gives the exact PNG projection. The BMP output is later compared
    // against it.
    ASSERT_EQ(run_cli(folder_, "-q t.png").exit_code, 0);
    ASSERT_EQ(run_cli(folder_, "-q -o out.bmp t.png").exit_code, 0);
    ASSERT_EQ(run_cli(folder_, "-q -o out.jpg t.png").exit_code, 0);
    const Bitmap png = read_image_file(folder_ / "t45-180-FE.png").bitmap;
    // The BMP is read through Picture rather than formats::read_image, and must come back in
    // display_format().
    Picture bmp;
    bmp.load_from_file(folder_ / "out.bmp");
    EXPECT_EQ(bmp.bitmap()->format(), display_format());
    const Bitmap jpeg = read_image_file(folder_ / "out.jpg").bitmap;
    // A JPEG output holds 8-bit RGB. The texture's alpha and low sample bits cannot go there.
    EXPECT_EQ(jpeg.format(), sample_format(S::Rgb, 8));
    EXPECT_TRUE(test::same_pixels(*bmp.bitmap(), png));
}

// A BMP picture whose pixels have an alpha mask becomes RGBA in PNG and TIFF,
// its alpha kept (stretched over 0 to 255 when it has fewer than 8 bits).
TEST_F(FormatsTest, BmpAlphaGoesIntoPngAndTiff) {
    struct Case {
        const char* label;
        PixelFormat format;
    };
    // The alpha masks are 0xFF000000, 0x8000 and 0xF000, which hold 8, 1 and 4 bits as the labels
    // say.
    const Case cases[] = {
        {"32 bits, 8-bit alpha", test::with_masks(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)},
        {"16 bits, 1-bit alpha", test::with_masks(16, 0x7C00, 0x03E0, 0x001F, 0x8000)},
        {"16 bits, 4-bit alpha", test::with_masks(16, 0x0F00, 0x00F0, 0x000F, 0xF000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int bytes = c.format.bits_per_pixel / 8;
        const std::uint32_t mask = c.format.alpha_mask;
        // shift is the position of the lowest alpha bit: 24, 15 and 12 for the three cases.
        const int shift = std::countr_zero(mask);
        // top is 255, 1 and 15 for the three cases.
        const std::uint32_t top = mask >> shift;  // the largest alpha
        // Assembles the pixel's little-endian word. The last byte is read first as the highest.
        const auto word_at = [bytes](const std::uint8_t* p) {
            std::uint32_t w = 0;
            for (int b = bytes - 1; b >= 0; --b) w = (w << 8) | p[b];
            return w;
        };
        Bitmap texture = test::gradient_bitmap(64, 32, c.format);
        for (std::int32_t y = 0; y < 32; ++y)
            for (std::int32_t x = 0; x < 64; ++x) {
                std::uint8_t* p = texture.row(y) + std::size_t(x * bytes);
                // Keeps every non-alpha bit and writes (7x + 13y) mod (top + 1) into the alpha
                // field. With 4-bit alpha, (1, 1) gives 20 % 16 = 4.
                const std::uint32_t w = (word_at(p) & ~mask) | ((std::uint32_t(x * 7 + y * 13) % (top + 1)) << shift);
                for (int b = 0; b < bytes; ++b) p[b] = std::uint8_t(w >> (8 * b));
            }
        test::picture_of(texture).save_to_file(folder_ / "t.bmp");
        // A BMP-to-BMP run must keep the alpha mask. Its output is the reference whose colours and
        // alpha the PNG and TIFF outputs are held to.
        ASSERT_EQ(run_cli(folder_, "-q -o out.bmp t.bmp").exit_code, 0);
        Picture bmp;
        bmp.load_from_file(folder_ / "out.bmp");
        ASSERT_EQ(bmp.bitmap()->format().alpha_mask, mask);
        for (const char* name : {"out.png", "out.tif"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(run_cli(folder_, std::string("-q -o ") + name + " t.bmp").exit_code, 0);
            const Bitmap rgba = read_image_file(folder_ / name).bitmap;
            ASSERT_EQ(rgba.format(), sample_format(S::Rgba, 8));
            EXPECT_TRUE(test::same_pixels(*bmp.bitmap(), rgba));
            int wrong = 0;
            for (std::int32_t y = 0; y < 32; ++y)
                for (std::int32_t x = 0; x < 64; ++x) {
                    const std::uint32_t a = (word_at(bmp.bitmap()->row(y) + std::size_t(x * bytes)) & mask) >> shift;
                    // Full 8-bit alpha passes unchanged, since bit_width(255) - 8 is 0. Narrower
                    // alpha is stretched: 1 becomes 255 at 1 bit, and 4 becomes 4*255/15 = 68 at 4
                    // bits. Wider alpha would keep its top 8 bits.
                    const std::uint32_t want = top >= 255 ? a >> (std::bit_width(top) - 8) : a * 255 / top;
                    // In 8-bit RGBA each pixel is four bytes, and alpha is the fourth.
                    if (rgba.row(y)[4 * x + 3] != want && ++wrong <= 3)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): alpha " << int(rgba.row(y)[4 * x + 3])
                                      << ", not " << want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// --- metadata -----------------------------------------------------------------------------------------------

// The smallest colour profile libpng accepts for an RGB picture: a header and no tags.
std::vector<std::uint8_t> colour_profile(std::size_t size) {
    // The profile starts zero-filled, and its fields are written big-endian.
    std::vector<std::uint8_t> p(size, 0);
    const auto be32 = [&p](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    be32(0, std::uint32_t(size));
    be32(8, 0x02100000);                      // version 2.1
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);  // display device, RGB, XYZ connection space
    std::memcpy(&p[36], "acsp", 4);
    be32(68, 0x0000F6D6), be32(72, 0x00010000), be32(76, 0x0000D32D);  // D50 illuminant
    // Bytes 128 to 131, the tag count, stay zero. From byte 132 on, the low byte of i*7 fills the
    // rest, so comparing whole profiles checks every byte was carried over.
    for (std::size_t i = 132; i < size; ++i) p[i] = std::uint8_t(i * 7);
    return p;
}

// The default kind is the enum's value-initialised one. Only International entries get a language
// and a translated key; the others leave them empty.
formats::TextEntry text(std::string key, std::string value, formats::TextEntry::Kind kind = {}) {
    formats::TextEntry e;
    e.key = std::move(key);
    e.text = std::move(value);
    e.kind = kind;
    if (kind == formats::TextEntry::Kind::International) e.language = "fr", e.translated_key = "Légende";
    return e;
}

TEST_F(FormatsTest, MetadataInTheTextureIsInTheOutput) {
    using K = formats::TextEntry::Kind;
    using U = formats::Resolution::Unit;
    struct Case {
        std::string name;
        formats::Metadata metadata;
    };
    formats::Metadata png;
    png.icc_profile = colour_profile(300);
    png.icc_name = "Studio";
    // 2835 per metre. The cross-format check at the end expects this as 28.35 per centimetre.
    png.resolution = formats::Resolution{2835, 2835, U::Metre};
    // A long run of one letter is stored as compressed text. It must come back unchanged beside a
    // plain and an international entry.
    png.texts = {text("Title", "Mars"), text("Description", std::string(2000, 'z'), K::Compressed),
                 text("Comment", "pôle nord", K::International)};
    png.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    formats::Metadata png_srgb;
    // An sRGB intent, a gamma and chromaticities are set together. The gamma read back is not held
    // to this value (see below).
    png_srgb.srgb_intent = 0;
    png_srgb.gamma = 45455;
    png_srgb.chrm = std::array<std::uint32_t, 8>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    formats::Metadata tiff;
    tiff.icc_profile = colour_profile(500);
    tiff.resolution = formats::Resolution{300, 300, U::Inch};
    tiff.texts = {text("Description", "Mars, 16 bits"), text("Software", "Painter 3"), text("Author", "A. B."),
                  text("Copyright", "CC0")};
    tiff.tiff_compression = 8;  // Deflate
    tiff.tiff_predictor = 2;
    formats::Metadata jpeg;
    jpeg.icc_profile = colour_profile(150000);  // three segments
    jpeg.resolution = formats::Resolution{72, 72, U::Inch};
    jpeg.texts = {text("Comment", "from the probe")};
    jpeg.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    // Each case writes a texture with its metadata, checks the file keeps it, then checks the CLI
    // output carries the same.
    const Case cases[] = {{"m.png", png}, {"s.png", png_srgb}, {"m.tif", tiff}, {"m.jpg", jpeg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = *formats::format_of_name(c.name);
        const Bitmap texture = coordinate_texture(S::Rgb, 8, 32);
        write_bytes(folder_ / c.name, formats::write_image(format, texture, c.metadata));
        // The reference for the CLI output is the metadata read back from the texture file, not
        // the metadata asked for.
        const formats::Metadata texture_metadata = read_image_file(folder_ / c.name).metadata;
        formats::Metadata expected = c.metadata;
        // In the PNG case with an sRGB intent, the expected gamma is taken from the file read
        // back. What the writer stores for gamma beside sRGB is thus left open.
        if (format == FileFormat::Png && expected.srgb_intent) expected.gamma = texture_metadata.gamma;
        EXPECT_EQ(texture_metadata, expected);
        const int exit_code = run_cli(folder_, "-q -o out" + c.name + " " + c.name).exit_code;
        EXPECT_EQ(exit_code, 0);
        if (exit_code != 0) continue;
        // The same, and the record of the projection.
        formats::Metadata output = read_image_file(folder_ / ("out" + c.name)).metadata;
        // The output's XMP must hold the projection record for the input name. Clearing it
        // afterwards lets every other field be compared as a whole.
        EXPECT_TRUE(workflow::record_in(output.xmp, c.name, {}));
        output.xmp.clear();
        EXPECT_EQ(output, texture_metadata);
    }
    // Across formats, what both can hold.
    ASSERT_EQ(run_cli(folder_, "-q -o cross.tif m.png").exit_code, 0);
    const formats::Metadata cross = read_image_file(folder_ / "cross.tif").metadata;
    EXPECT_EQ(cross.icc_profile, png.icc_profile);
    ASSERT_TRUE(cross.resolution);
    // 2835 per metre is 28.35 per centimetre. The tolerance allows for a rational or rounded TIFF
    // value.
    EXPECT_NEAR(cross.resolution->x, 28.35, 1e-4);
    EXPECT_EQ(cross.resolution->unit, U::Centimetre);
    // Of the three PNG text entries only the Description comes across; the Title and Comment do
    // not.
    ASSERT_EQ(cross.texts.size(), 1u);
    EXPECT_EQ(cross.texts[0].key, "Description");
}

// --- damaged files --------------------------------------------------------------------------------------------

TEST_F(FormatsTest, DamagedFilesAreRefusedWithTheirNameAndNothingIsSaved) {
    const Bitmap texture = coordinate_texture(S::Rgb, 8, 64);
    write_bytes(folder_ / "good.png", formats::write_image(FileFormat::Png, texture, {}));
    struct Case {
        const char* name;
        FileFormat format;
        // Truncated keeps a prefix of the file, Corrupt flips bits inside it, and Foreign puts one
        // format's bytes under another format's extension.
        enum { Truncated, Corrupt, Foreign } damage;
        // What the error line holds after the name: the invalid-image message for
        // `label`, then `reason`; without one, the library's words are not compared.
        const char* label;
        const char* reason;
    };
    // For Foreign cases the label follows the extension, not the bytes. The reason words are
    // compared exactly.
    const Case cases[] = {
        {"cut.png", FileFormat::Png, Case::Truncated, "PNG", nullptr},
        {"cut.tif", FileFormat::Tiff, Case::Truncated, "TIFF", nullptr},
        {"cut.jpg", FileFormat::Jpeg, Case::Truncated, "JPEG", nullptr},
        {"bad.png", FileFormat::Png, Case::Corrupt, "PNG", nullptr},
        {"bad.tif", FileFormat::Tiff, Case::Corrupt, "TIFF", nullptr},
        {"bad.jpg", FileFormat::Jpeg, Case::Corrupt, "JPEG", nullptr},
        {"png.tif", FileFormat::Png, Case::Foreign, "TIFF", "no TIFF header"},
        {"tif.jpg", FileFormat::Tiff, Case::Foreign, "JPEG", "no JPEG start marker"},
        {"jpg.png", FileFormat::Jpeg, Case::Foreign, "PNG", "no PNG signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = formats::write_image(c.format, texture, {});
        // The first two thirds are kept; the cut happens before any corruption step.
        if (c.damage == Case::Truncated) file.resize(file.size() * 2 / 3);
        // PNG and JPEG pixels are checked (checksums, codes): damage them. TIFF
        // pixels carry no check, so damage its pointer to the directory.
        const std::size_t from = c.format == FileFormat::Tiff ? 4 : file.size() / 2;
        const std::size_t count = c.format == FileFormat::Tiff ? 4 : 64;
        if (c.damage == Case::Corrupt)
            for (std::size_t i = from; i < from + count; ++i) file[i] ^= 0x5A;
        write_bytes(folder_ / c.name, file);
        const Result result = run_cli(folder_, std::string("-q -o out.png ") + c.name);
        EXPECT_EQ(result.exit_code, 1);
        // The message starts with the file name. When a reason is given, a newline is appended so
        // the whole line must match; otherwise only the prefix is checked.
        std::string message = std::string(c.name) + ": cannot read the " + c.label + " file: ";
        if (c.reason) message += std::string(c.reason) + "\n";
        // rfind(..., 0) == 0 is a prefix test.
        EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;
        // out.png must not exist after any case, so no failed read may leave a partial output.
        EXPECT_FALSE(fs::exists(folder_ / "out.png"));
    }
    // The others of a batch are still done.
    const Result batch = run_cli(folder_, "-q cut.png good.png bad.tif");
    // One failing file is enough for exit code 1, even though good.png succeeds.
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_TRUE(fs::exists(folder_ / "good45-180-FE.png"));
    EXPECT_FALSE(fs::exists(folder_ / "cut45-180-FE.png"));
    // Exactly one error line per damaged file.
    EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 2) << batch.err;
}

// --- painting in the formats: --merge and --unproject --------------------------------------------------------

std::size_t pixel_bytes(const Bitmap& bitmap) {
    return std::size_t(bitmap.format().bits_per_pixel / 8);
}
const std::uint8_t* pixel_at(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    return bitmap.row(y) + std::size_t(x) * pixel_bytes(bitmap);
}
// The mutable overload, used to paint output pixels in place.
std::uint8_t* pixel_at(Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    return bitmap.row(y) + std::size_t(x) * pixel_bytes(bitmap);
}

// The 8-bit copy of a picture of 16-bit samples: each sample's high byte.
Bitmap top_bytes(const Bitmap& wide) {
    // The same sample kind at 8 bits, so a 16-bit RGB picture becomes 3 bytes per pixel.
    Bitmap narrow(wide.width(), wide.height(), sample_format(wide.format().samples, 8));
    for (std::int32_t y = 0; y < wide.height(); ++y)
        for (std::size_t n = 0; n < std::size_t(wide.width()) * std::size_t(sample_count(wide.format().samples)); ++n) {
            std::uint16_t v;
            // memcpy copies the two bytes into v without an unaligned 16-bit read. v >> 8 then
            // keeps the high byte, so 0x1234 becomes 0x12.
            std::memcpy(&v, wide.row(y) + 2 * n, 2);
            narrow.row(y)[n] = std::uint8_t(v >> 8);
        }
    return narrow;
}

// The texture pixels a merge of `painted` output pixels changes, each with the
// output pixel it takes its colour from: those a painted pixel reads, and those
// no output pixel reads whose centre lands nearest to a painted one.
std::map<std::pair<std::int32_t, std::int32_t>, projection::OutputPixel> merged_pixels(
    const Bitmap& texture, const std::vector<projection::OutputPixel>& painted) {
    const std::int32_t w = texture.width(), h = texture.height();
    // The same settings the CLI uses by default, as in expect_projection.
    const projection::MappingSettings settings{w, w, 45, 180, 90};
    const auto is_painted = [&](projection::OutputPixel o) {
        return std::find(painted.begin(), painted.end(), o) != painted.end();
    };
    std::map<std::pair<std::int32_t, std::int32_t>, projection::OutputPixel> changed;
    // One flag per texture pixel, set when some output pixel reads it.
    std::vector<bool> read(std::size_t(w) * std::size_t(h));
    {
        fpu::Scope scope;
        for (std::int32_t x = 0; x < w; ++x)
            for (std::int32_t i = 0; i < w / 2; ++i) {
                const projection::SourcePixel s = projection::map_pixel(settings, x, i);
                if (s.x < 0 || s.y < 0 || s.x >= w || s.y >= h) continue;
                read[std::size_t(s.y) * std::size_t(w) + std::size_t(s.x)] = true;
                // If two painted output pixels read the same texture pixel, the one visited later
                // wins (higher x, then higher i).
                if (is_painted({x, i})) changed[{s.x, s.y}] = {x, i};
            }
    }
    const projection::InverseMapping inverse(settings);
    // Texture pixels no output pixel reads take the inverse mapping's nearest output pixel
    // instead, when there is one and it was painted.
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            if (read[std::size_t(y) * std::size_t(w) + std::size_t(x)]) continue;
            const auto nearest = inverse.nearest_output_pixel(x, y);
            if (nearest && is_painted(*nearest)) changed[{x, y}] = *nearest;
        }
    return changed;
}

// A texture is projected, a few output pixels are painted with changes the
// eye cannot see (the lowest bit of a 16-bit sample, alpha alone, an index
// whose palette entry has the same colour), and the painting is merged back:
// exactly the texture pixels it came from change, each to the painted pixel
// whole.
TEST_F(FormatsTest, MergeCarriesPaintedPixelsWholeIntoTheTexture) {
    struct Case {
        const char* label;
        FileFormat format;
        S samples;
        int bits;
        bool painted_in_8_bits;  // the painter's copy keeps the top 8 bits of each sample
        // The flip is a XOR mask per byte of the painted pixel. Only the first pixel_bytes entries
        // are used.
        std::uint8_t flip[8];    // bits of the pixel's bytes the painting changes
    };
    // The palette case flips the index's lowest bit, moving between entries 2k and 2k+1, which
    // share red, green and blue.
    const Case cases[] = {
        {"PNG 8-bit RGB", FileFormat::Png, S::Rgb, 8, false, {0x80, 0x01, 0x40}},
        {"PNG 16-bit RGBA: low bits and alpha", FileFormat::Png, S::Rgba, 16, false, {0x01, 0, 0, 0, 0, 0, 0x01, 0x80}},
        {"palette PNG: an index of the same colour", FileFormat::Png, S::Index, 8, false, {0x01}},
        {"TIFF 16-bit grey: the lowest bit", FileFormat::Tiff, S::Grey, 16, false, {0x01, 0}},
        {"PNG 16-bit RGB painted in an 8-bit copy", FileFormat::Png, S::Rgb, 16, true, {0x01, 0, 0x10}},
    };
    // Five output pixels, given as (x, i). The 128 x 64 projection has 8192 pixels, matching "5 of
    // 8192" below.
    const std::vector<projection::OutputPixel> painted = {{10, 20}, {40, 30}, {70, 12}, {100, 45}, {64, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string ext = c.format == FileFormat::Png ? ".png" : ".tif";
        const Bitmap texture = coordinate_texture(c.samples, c.bits, 128);
        write_bytes(folder_ / ("t" + ext), formats::write_image(c.format, texture, {}));
        ASSERT_EQ(run_cli(folder_, "-q -o p" + ext + " t" + ext).exit_code, 0);
        formats::Image projected = read_image_file(folder_ / ("p" + ext));
        // In the last case the painter works on the 8-bit copy, and that copy is saved as the
        // painting.
        Bitmap painting = c.painted_in_8_bits ? top_bytes(projected.bitmap) : projected.bitmap;
        for (const projection::OutputPixel o : painted)
            for (std::size_t b = 0; b < pixel_bytes(painting); ++b) pixel_at(painting, o.x, o.i)[b] ^= c.flip[b];
        // The painting is saved with the projection's metadata, which includes the XMP record of
        // the run that made it.
        write_bytes(folder_ / ("painted" + ext), formats::write_image(c.format, painting, projected.metadata));

        // Removing the old file means a run that saves nothing cannot pass by reading the earlier
        // case's result.
        fs::remove(folder_ / ("t-merged" + ext));  // the previous case's
        // Without -q the CLI names the merged file on standard output and writes its counts to
        // standard error.
        const Result result = run_cli(folder_, "--merge painted" + ext + " t" + ext);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "t-merged" + ext + "\n");
        EXPECT_NE(result.err.find("edited projection pixels:    5 of 8192"), std::string::npos) << result.err;
        const formats::Image merged = read_image_file(folder_ / ("t-merged" + ext));
        ASSERT_EQ(merged.bitmap.format(), texture.format());
        const auto changed = merged_pixels(texture, painted);
        // Each painted output pixel reads at least one texture pixel, so at least five texture
        // pixels change.
        EXPECT_GE(changed.size(), painted.size());
        int wrong = 0;
        for (std::int32_t y = 0; y < texture.height(); ++y)
            for (std::int32_t x = 0; x < texture.width(); ++x) {
                const auto from = changed.find({x, y});
                // By default each texture pixel is expected to be unchanged.
                std::vector<std::uint8_t> want(pixel_at(texture, x, y), pixel_at(texture, x, y) + pixel_bytes(texture));
                if (from != changed.end()) {
                    const std::uint8_t* p = pixel_at(painting, from->second.x, from->second.i);
                    // From the 8-bit painting, both bytes of a 16-bit sample take the painted
                    // byte: 0x12 becomes 0x1212, which is 0x12 * 257.
                    for (std::size_t b = 0; b < want.size(); ++b) want[b] = c.painted_in_8_bits ? p[b / 2] : p[b];
                }
                if (std::memcmp(pixel_at(merged.bitmap, x, y), want.data(), want.size()) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "texture pixel (" << x << ", " << y << ")"
                                  << (from != changed.end() ? " painted" : " not painted");
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A projection in PNG is rebuilt into a texture of its own format: each pixel
// the projection's pixel it lands nearest to, whole.
TEST_F(FormatsTest, UnprojectKeepsTheProjectionsFormat) {
    const Bitmap texture = coordinate_texture(S::Rgba, 16, 128);
    write_bytes(folder_ / "t.png", formats::write_image(FileFormat::Png, texture, {}));
    ASSERT_EQ(run_cli(folder_, "-q t.png").exit_code, 0);
    // The default output name adds "-unprojected" before the extension.
    const Result result = run_cli(folder_, "--unproject t45-180-FE.png");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "t45-180-FE-unprojected.png\n");
    const Bitmap projection = read_image_file(folder_ / "t45-180-FE.png").bitmap;
    const Bitmap rebuilt = read_image_file(folder_ / "t45-180-FE-unprojected.png").bitmap;
    ASSERT_EQ(rebuilt.format(), texture.format());
    // The same settings as the CLI's default run that made t45-180-FE.png.
    const projection::InverseMapping inverse({128, 128, 45, 180, 90});
    int wrong = 0;
    for (std::int32_t y = 0; y < rebuilt.height(); ++y)
        for (std::int32_t x = 0; x < rebuilt.width(); ++x) {
            const auto from = inverse.nearest_output_pixel(x, y);
            // Where no output pixel is nearest, the rebuilt pixel must equal the projection's
            // pixel at the same coordinates. Both pictures are 128 x 64.
            const std::uint8_t* want = from ? pixel_at(projection, from->x, from->i) : pixel_at(projection, x, y);
            if (std::memcmp(pixel_at(rebuilt, x, y), want, pixel_bytes(rebuilt)) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(FormatsTest, RoundTripErrorsNameTheFileAndSaveNothing) {
    const Bitmap texture = coordinate_texture(S::Rgb, 16, 64);
    write_bytes(folder_ / "t.png", formats::write_image(FileFormat::Png, texture, {}));
    std::vector<std::uint8_t> cut = formats::write_image(FileFormat::Png, texture, {});
    // Half of a valid PNG: readable at the start, cut in the middle.
    cut.resize(cut.size() / 2);
    write_bytes(folder_ / "cut.png", cut);
    // A 32-wide texture in TIFF. Its bytes stand in for a painting of the wrong size, 32 x 16
    // against the 64 x 32 a projection of t.png has.
    write_bytes(folder_ / "small.tif", formats::write_image(FileFormat::Tiff, coordinate_texture(S::Rgb, 16, 32), {}));
    // A painting saved as JPEG: its compression changes most pixels of a busy picture.
    write_bytes(folder_ / "t8.png", formats::write_image(FileFormat::Png, coordinate_texture(S::Rgb, 8, 64), {}));
    // The exact 8-bit projection is saved as JPEG. Most of its pixels then differ from what the
    // projection gave.
    ASSERT_EQ(run_cli(folder_, "-q -o painted.jpg t8.png").exit_code, 0);
    const std::string invalid_png = "cannot read the PNG file: ";
    struct Case {
        const char* label;
        std::string arguments;
        std::string error_start;  // the error line begins so
        const char* not_saved;
    };
    const Case cases[] = {
        {"truncated painting", "--merge cut.png t.png", "cut.png: " + invalid_png, "t-merged.png"},
        {"truncated texture", "--merge t.png cut.png", "cut.png: " + invalid_png, "cut-merged.png"},
        {"painting of another size", "--merge small.tif t.png",
         "small.tif: is 32 x 16 pixels, but the projection of the texture is 64 x 32", "t-merged.png"},
        {"JPEG painting", "--merge painted.jpg t8.png", "painted.jpg: ", "t8-merged.png"},
        {"truncated projection", "--unproject cut.png", "cut.png: " + invalid_png, "cut-unprojected.png"},
        {"output folder missing", "--unproject -o none/x.tif t.png", "none/x.tif: ", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = run_cli(folder_, c.arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err.rfind(c.error_start, 0), 0u) << result.err;
        // Exactly one error line per failing run, and nothing on standard output.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(folder_ / c.not_saved));
    }
    // The JPEG painting's error carries an explanation beginning "(JPEG is lossy: ". Earlier in
    // the loop only the name prefix was checked.
    EXPECT_NE(run_cli(folder_, "--merge painted.jpg t8.png").err.find("(JPEG is lossy: "), std::string::npos);
}

// --- smooth resampling ---------------------------------------------------------------------------------------

// A smooth mode's file holds what the resampling run makes, in the texture's
// own format, whether it went out in bands (BMP, PNG, TIFF) or whole (a
// converted output); --unproject likewise.
TEST_F(FormatsTest, SmoothResamplingSavesTheFilteredPicture) {
    struct Case {
        const char* label;
        FileFormat format;
        const char* name;
        S samples;
        int bits;
        const char* mode;
        projection::Resample resample;
    };
    const Case cases[] = {
        {"PNG RGBA 16, bicubic", FileFormat::Png, "t.png", S::Rgba, 16, "bicubic", projection::Resample::Bicubic},
        {"TIFF grey 8, lanczos", FileFormat::Tiff, "t.tif", S::Grey, 8, "lanczos", projection::Resample::Lanczos},
        {"PNG grey and alpha 8, bilinear", FileFormat::Png, "t.png", S::GreyAlpha, 8, "bilinear",
         projection::Resample::Bilinear},
    };
    // A 96-wide texture; these settings feed the library functions that build the expected bytes.
    const projection::MappingSettings settings{96, 96, 45, 180, 90};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bitmap texture = coordinate_texture(c.samples, c.bits, 96);
        write_bytes(folder_ / c.name, formats::write_image(c.format, texture, {}));
        // The output keeps the texture's format, so the saved bytes can be compared with the
        // library's result.
        const std::string out = std::string("out.") + (c.format == FileFormat::Png ? "png" : "tif");
        Result result = run_cli(folder_, std::string("-q --resample ") + c.mode + " -o " + out + " " + c.name);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const Bitmap made = read_image_file(folder_ / out).bitmap;
        const Bitmap expected = projection::resample_projection(settings, c.resample, texture, texture);
        // stored_rows are compared byte for byte: the CLI must save exactly what the library's
        // resampling gives.
        EXPECT_TRUE(std::ranges::equal(made.stored_rows(), expected.stored_rows()));

        // The resampled output is unprojected with the same mode, giving a second byte-exact
        // comparison.
        result = run_cli(folder_, std::string("-q --unproject --resample ") + c.mode + " -o back." + out + " " + out);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const Bitmap rebuilt = read_image_file(folder_ / ("back." + out)).bitmap;
        const Bitmap expected_back = projection::unproject_resampled(settings, c.resample, expected);
        EXPECT_TRUE(std::ranges::equal(rebuilt.stored_rows(), expected_back.stored_rows()));
    }
}

// A palette has no colours between its entries: smooth modes refuse it and save nothing.
TEST_F(FormatsTest, SmoothResamplingRefusesPalettes) {
    // A palette texture, refused by every smooth mode below.
    write_bytes(folder_ / "t.png", formats::write_image(FileFormat::Png, coordinate_texture(S::Index, 8, 64), {}));
    const std::string refusal =
        "t.png: a palette picture has no colours between its entries: it takes nearest resampling\n";
    // Both a projection and an unprojection with a smooth mode must fail with the same single
    // line. Neither may save a file.
    for (const char* arguments : {"--resample bicubic -o out.png t.png", "--unproject --resample lanczos t.png"}) {
        SCOPED_TRACE(arguments);
        const Result result = run_cli(folder_, arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(folder_ / "out.png"));
        EXPECT_FALSE(fs::exists(folder_ / "t-unprojected.png"));
    }
}

// --- command-line conventions ------------------------------------------------------------------------------

TEST_F(FormatsTest, VersionAndShortOptions) {
    const Result version = run_cli(folder_, "--version");
    EXPECT_EQ(version.exit_code, 0);
    // The version line starts with the program's name.
    EXPECT_EQ(version.out.rfind("orbenza-cli ", 0), 0u);
    write_bytes(folder_ / "t.png", formats::write_image(FileFormat::Png, coordinate_texture(S::Rgb, 8, 16), {}));
    // Short and long options mix, and the output is saved under the -o name.
    EXPECT_EQ(run_cli(folder_, "-q -o x.png --threads 1 t.png").exit_code, 0);
    EXPECT_TRUE(fs::exists(folder_ / "x.png"));
    // A thread count of 0 and a compression level of 10 both end with exit code 2, apart from the
    // 1 that the file errors above give.
    EXPECT_EQ(run_cli(folder_, "--threads 0 t.png").exit_code, 2);
    EXPECT_EQ(run_cli(folder_, "--compression 10 t.png").exit_code, 2);
}

}  // namespace
}  // namespace orbenza
