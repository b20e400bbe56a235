// PNG files that claim more than they hold, resolutions PNG cannot hold, and
// the encoder running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "image.h"
#include "texts.h"

namespace orbenza::formats {
namespace {

using S = PixelFormat::Samples;

// Checks that the PNG reader refuses hand-built files whose headers or chunk lengths claim far
// more than the bytes present, that it still reads data compressed near its ratio bound, that only
// resolutions the pHYs chunk can hold survive a write and read, and that the encoder reports
// running out of memory with the program's own message. The helpers assemble raw files: put32
// writes big-endian fields, put_chunk frames a chunk and appends its CRC, ihdr builds the header's
// data, and hostile_file strings these together in file order.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores lengths and CRCs: 13 becomes 00 00 00 0D.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// A chunk whose length field says `claimed` (its data's size when 0), CRC
// included unless it claims more than it holds.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data,
               std::uint32_t claimed = 0) {
    put32(out, claimed ? claimed : std::uint32_t(data.size()));
    // The CRC starts after the length field, covering the type and data only.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // A chunk that claims more gets no CRC: the file ends inside its claimed data, which is what
    // the reader must notice.
    if (!claimed) put32(out, crc32(out, start));
}

// Thirteen bytes: width, height, bit depth, colour type, compression and filter methods both 0,
// then the interlace flag.
std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
                               std::uint8_t interlace) {
    std::vector<std::uint8_t> data;
    put32(data, width);
    put32(data, height);
    data.insert(data.end(), {depth, colour_type, 0, 0, interlace});
    return data;
}

// A zlib stream of a stored block holding two zero bytes: one 1-pixel row.
const std::vector<std::uint8_t> kTinyImageData{0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0, 0, 0x00, 0x02, 0x00, 0x01};

// One crafted file and the exact reason the reader must give when refusing it.
struct Hostile {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t colour_type, interlace;
    const char* claiming_chunk;  // a chunk claiming 0x7FFFFFF0 bytes, nullptr for none
    bool claim_after_image_data;
    const char* reason;
};

// Some 100 bytes each: a chunk claiming 2 GiB, a picture claiming 2^31 rows
// or a 2 GiB row; each used to take gigabytes before failing.
const Hostile kHostile[] = {
    {"tEXt claim", 1, 1, 0, 0, "tEXt", false, "the file ends too soon"},
    {"zTXt claim", 1, 1, 0, 0, "zTXt", false, "the file ends too soon"},
    {"iTXt claim", 1, 1, 0, 0, "iTXt", false, "the file ends too soon"},
    {"sPLT claim", 1, 1, 0, 0, "sPLT", false, "the file ends too soon"},
    {"tEXt claim after the image", 1, 1, 0, 0, "tEXt", true, "the file ends too soon"},
    {"1 x 2^31-1 grey", 1, 0x7FFFFFFF, 0, 0, nullptr, false, "the image data cannot hold a 1 x 2147483647 picture"},
    {"1 x 2^31-1 grey, interlaced", 1, 0x7FFFFFFF, 0, 1, nullptr, false,
     "the image data cannot hold a 1 x 2147483647 picture"},
    {"2^29 x 1 RGBA", 1u << 29, 1, 6, 0, nullptr, false, "the image data cannot hold a 536870912 x 1 picture"},
};

std::vector<std::uint8_t> hostile_file(const Hostile& c) {
    std::vector<std::uint8_t> file{137, 80, 78, 71, 13, 10, 26, 10};
    put_chunk(file, "IHDR", ihdr(c.width, c.height, 8, c.colour_type, c.interlace));
    const std::vector<std::uint8_t> claim_data{'k', 'e', 'y', 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // The claiming chunk goes before or after IDAT as the case asks; with one present no IEND
    // follows, since its claimed length would swallow the rest.
    if (c.claiming_chunk && !c.claim_after_image_data) put_chunk(file, c.claiming_chunk, claim_data, 0x7FFFFFF0);
    put_chunk(file, "IDAT", kTinyImageData);
    if (c.claiming_chunk && c.claim_after_image_data) put_chunk(file, c.claiming_chunk, claim_data, 0x7FFFFFF0);
    if (!c.claiming_chunk) put_chunk(file, "IEND", {});
    return file;
}

TEST(PngLimits, FilesClaimingMoreThanTheyHoldAreRefusedBeforeTheMemoryIsTaken) {
    for (const Hostile& c : kHostile) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = hostile_file(c);
        // Each file stays tiny, so a refusal must come from checking the claims, not from the
        // file's bulk.
        EXPECT_LT(file.size(), 130u);
        try {
            read_image(FileFormat::Png, file);
            ADD_FAILURE() << "read";
        } catch (const InvalidImage& e) {
            // Compared with a freshly built error so the expected text is formatted exactly as the
            // reader formats it.
            EXPECT_STREQ(e.what(), InvalidImage("PNG", c.reason).what());
        }
    }
    // The same file with its chunk's length as it is reads.
    Hostile fine = kHostile[0];
    // Without the claiming chunk the same 1 x 1 file gains an IEND and must read, so the refusals
    // above come from the claims alone.
    fine.claiming_chunk = nullptr;
    fine.reason = nullptr;
    EXPECT_EQ(read_image(FileFormat::Png, hostile_file(fine)).bitmap.width(), 1);
}

TEST(PngLimits, ImageDataAtDeflatesLargestRatioStillReads) {
    // Zeros deflate at nearly 1032:1, the bound the reader allows.
    const Bitmap zeros(4000, 4000, sample_format(S::Grey, 8));
    WriteOptions smallest;
    smallest.compression = 9;
    const std::vector<std::uint8_t> file = write_image(FileFormat::Png, zeros, {}, smallest);
    // 4000 rows of 4000 bytes plus one filter byte each is 16,004,000 bytes; the file must be
    // under 16,004 bytes, a ratio above 1000:1.
    EXPECT_LT(file.size(), 4000u * 4001u / 1000u) << "not a ratio near the bound";
    const Image read = read_image(FileFormat::Png, file);
    EXPECT_EQ(read.bitmap.height(), 4000);
    EXPECT_EQ(read.bitmap.format(), zeros.format());
}

TEST(PngResolution, OnlyWhatPhysHoldsIsWritten) {
    using U = Resolution::Unit;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Resolution written;
        bool kept;
    };
    // Only positive values that round to an integer within 1 to 2^31-1 per metre are expected
    // back; 0.2 rounds to 0 and is dropped.
    const Case cases[] = {
        {"300 dpi", {300, 300, U::Inch}, true},
        {"2^31-1 per metre", {2147483647.0, 1, U::Metre}, true},
        {"2^31 per metre", {2147483648.0, 1, U::Metre}, false},
        {"a TIFF's 2^32 per inch", {4294967295.0, 4294967295.0, U::Inch}, false},
        {"1e300 per centimetre", {1e300, 1e300, U::Centimetre}, false},
        {"infinite", {inf, 72, U::Inch}, false},
        {"not a number", {std::nan(""), 72, U::Inch}, false},
        {"negative", {-300, 300, U::Inch}, false},
        {"rounds to 0", {0.2, 0.2, U::None}, false},
    };
    const Bitmap bitmap(3, 2, sample_format(S::Grey, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metadata metadata;
        metadata.resolution = c.written;
        const Metadata read = read_image(FileFormat::Png, write_image(FileFormat::Png, bitmap, metadata)).metadata;
        EXPECT_EQ(read.resolution.has_value(), c.kept);
        if (c.kept && read.resolution) {
            // Inch values are compared per metre: 300 dpi is 300 / 0.0254 = 11811.02, read back as
            // 11811; other units pass unchanged.
            const double per_metre = c.written.unit == U::Inch ? 1 / 0.0254 : 1;
            EXPECT_EQ(read.resolution->x, std::round(c.written.x * per_metre));
            EXPECT_EQ(read.resolution->y, std::round(c.written.y * per_metre));
        }
    }
}

// The sanitizers' allocators end the process on an allocation they cannot make
// instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORBENZA_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORBENZA_SANITIZED_ALLOCATOR 1
#endif
#endif

TEST(PngMemory, RunningOutIsTheProgramsMessageNamingThePicturesSize) {
#ifdef ORBENZA_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator ends the process on an allocation it cannot make";
#endif
    // Its output alone, reserved at half the pixels, is beyond any machine.
    const PixelFormat format = sample_format(S::Rgba, 16);
    const std::int32_t width = 1'000'000, height = 2'000'000'000;
    // Bytes rather than pixels: 10^6 x 2 x 10^9 pixels at 8 bytes each (RGBA, 16-bit samples) is
    // 1.6 x 10^16.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height) * 8;
    try {
        // The failure must come from the constructor itself, before any row is added.
        ImageEncoder encoder(FileFormat::Png, width, height, format, {});
        ADD_FAILURE() << "started";
    } catch (const InsufficientMemory& e) {
        EXPECT_STREQ(e.what(), InsufficientMemory(pixels).what());
        // The message gives mebibytes rounded up: 1.6 x 10^16 / 2^20 is 15258789062.5, shown as
        // 15258789063.
        EXPECT_EQ(e.what(), texts::fill_in(texts::kInsufficientMemory, std::to_string((pixels + 0xFFFFF) >> 20)));
    }
}

}  // namespace
}  // namespace orbenza::formats
