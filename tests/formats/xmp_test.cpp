// The XMP packet a picture carries: written where each format keeps it, read
// back the same, kept by a read and a save again, and left out with a warning
// where it is too large, never failing the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.h"
#include "pictures.h"

namespace orbenza::formats {
namespace {

using S = PixelFormat::Samples;

const std::string kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:t=\"urn:test\" t:name=\"p\xC3\xB4le\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

TextEntry text_entry(std::string key, std::string text, TextEntry::Kind kind = TextEntry::Kind::Plain) {
    TextEntry e;
    e.key = std::move(key);
    e.text = std::move(text);
    e.kind = kind;
    return e;
}

TEST(XmpTest, KeptWhereEachFormatHoldsIt) {
    struct Case {
        const char* what;
        FileFormat format;
        std::string packet;
        bool kept;
    };
    const Case kCases[] = {
        {"PNG", FileFormat::Png, kPacket, true},
        {"TIFF", FileFormat::Tiff, kPacket, true},
        {"JPEG", FileFormat::Jpeg, kPacket, true},
        {"JPEG, the largest one segment holds", FileFormat::Jpeg, std::string(kMaxJpegXmpBytes, 'x'), true},
        {"JPEG, one byte more", FileFormat::Jpeg, std::string(kMaxJpegXmpBytes + 1, 'x'), false},
        {"PNG, the largest kept", FileFormat::Png, std::string(kMaxXmpBytes, 'x'), true},
        {"PNG, larger", FileFormat::Png, std::string(kMaxXmpBytes + 1, 'x'), false},
        {"TIFF, larger", FileFormat::Tiff, std::string(kMaxXmpBytes + 1, 'x'), false},
    };
    const Bitmap picture = test::gradient_bitmap(16, 8, sample_format(S::Rgb, 8));
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        Metadata m;
        m.xmp = t.packet;
        m.texts = {text_entry("Title", "Mars")};
        std::vector<std::string> warnings;
        WriteOptions write;
        write.warn = [&](const std::string& text) { warnings.push_back(text); };
        const std::vector<std::uint8_t> file = write_image(t.format, picture, m, write);
        const Image read = read_image(t.format, file);
        EXPECT_EQ(read.metadata.xmp, t.kept ? t.packet : "");
        // The packet is no text of the picture.
        if (t.format == FileFormat::Png) {
            EXPECT_EQ(read.metadata.texts.size(), 1u);
        }
        // Only JPEG cannot write what a reader keeps: it says so.
        EXPECT_EQ(warnings.size(), !t.kept && t.format == FileFormat::Jpeg ? 1u : 0u);

        // Saved again by a program that keeps the metadata, as it read it.
        const Image again = read_image(t.format, write_image(t.format, read.bitmap, read.metadata));
        EXPECT_EQ(again.metadata.xmp, read.metadata.xmp);
    }
}

// A packet larger than a reader keeps, written by another program: the
// picture is read, the packet left out with a warning.
TEST(XmpTest, HugePacketsReadAreLeftOutWithAWarning) {
    const Bitmap picture = test::gradient_bitmap(16, 8, sample_format(S::Rgb, 8));
    Metadata m;
    m.texts = {text_entry("XML:com.adobe.xmp", std::string(kMaxXmpBytes + 1, 'x'), TextEntry::Kind::International)};
    const std::vector<std::uint8_t> file = write_image(FileFormat::Png, picture, m);
    std::vector<std::string> warnings;
    ReadOptions options;
    options.warn = [&](const std::string& text) { warnings.push_back(text); };
    const Image read = read_image(FileFormat::Png, file, options);
    EXPECT_EQ(read.metadata.xmp, "");
    EXPECT_TRUE(read.metadata.texts.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("XMP packet of 1048577 bytes left out"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace orbenza::formats
