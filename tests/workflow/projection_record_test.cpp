// The record a projection keeps of how it was made: its XMP packet written
// and read back, packets rewritten by other programs, damaged packets, the
// pixel checksum, where a painted file's record is found, and the default
// output names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "output_names.h"
#include "pictures.h"
#include "projection_record.h"
#include "scratch_folder.h"

namespace orbenza::workflow {
namespace {

// A record that the writer and the reader both take back unchanged. Its latitude, longitude and
// scroll stay as text, the width is 4096, the texture is moon.png at 4096 x 2048, and the checksum
// is 0x0123abcd. Its fields follow the order in which the rewritten packet below lists its
// properties.
ProjectionRecord sample_record() {
    return {"0", "180", "-12.5", 4096, "moon.png", 4096, 2048, 0x0123abcd};
}

// Collects warnings.
struct Warnings {
    std::vector<std::string> said;
    // Each call returns a callback that appends to `said` and holds `this`, so the Warnings must
    // outlive every call made through it.
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& text) { said.push_back(text); };
    }
};

TEST(ProjectionRecordTest, PacketGivesBackTheRecord) {
    struct Case {
        const char* what;
        std::string texture;  // as recorded
        std::string read;     // as read back
    };
    // Each case pairs the texture as written with the texture as read back. Text that is not UTF-8
    // is not kept byte for byte: \xFF and \x01 each come back as the replacement character EF BF
    // BD.
    const Case kCases[] = {
        {"plain", "moon.png", "moon.png"},
        {"markup characters", "a&b <c> \"d\" 'e'.png", "a&b <c> \"d\" 'e'.png"},
        {"UTF-8 and a line break", "p\xC3\xB4le\nnord.png", "p\xC3\xB4le\nnord.png"},
        {"bytes that are no UTF-8", "x\xFF\x01y.png", "x\xEF\xBF\xBD\xEF\xBF\xBDy.png"},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        ProjectionRecord r = sample_record();
        r.texture = t.texture;
        Warnings warnings;
        // The packet from xmp_of goes straight into record_in. "p.png" is only the file name that
        // a warning would carry.
        const std::optional<ProjectionRecord> read = record_in(xmp_of(r), "p.png", warnings.callback());
        // The expected record is the written one with its texture swapped for the read-back form,
        // so only the texture may differ.
        r.texture = t.read;
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, r);
        EXPECT_TRUE(warnings.said.empty());
    }
    // Nothing in it changes from run to run.
    EXPECT_EQ(xmp_of(sample_record()), xmp_of(sample_record()));
}

// Programs that keep XMP may write it again their own way: another prefix,
// properties as elements, other quotes, character references.
TEST(ProjectionRecordTest, PacketsRewrittenByOtherPrograms) {
    // This packet uses single quotes, spaces around '=', the prefix p in place of orbenza,
    // properties as child elements, "&#111;" for one letter and upper-case hex in the checksum.
    // All of it must still read as sample_record().
    const std::string rewritten =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:p = 'urn:orbenza:projection:1' p:latitude='0' p:longitude = '180'>"
        "<p:scroll>-12.5</p:scroll><p:width>4096</p:width><p:texture>m&#111;on.png</p:texture>"
        "<p:textureWidth>4096</p:textureWidth><p:textureHeight>2048</p:textureHeight>"
        "<p:textureChecksum>crc32:0123ABCD</p:textureChecksum></rdf:Description></rdf:RDF></x:xmpmeta>";
    Warnings warnings;
    const std::optional<ProjectionRecord> read = record_in(rewritten, "p.png", warnings.callback());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sample_record());
    EXPECT_TRUE(warnings.said.empty());

    // Another program's XMP is no record, and nothing to warn about.
    EXPECT_FALSE(record_in("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>", "p.png", warnings.callback()));
    // An empty packet, as from a file without XMP, is also no record and raises no warning.
    EXPECT_FALSE(record_in("", "p.png", warnings.callback()));
    EXPECT_TRUE(warnings.said.empty());
}

TEST(ProjectionRecordTest, DamagedPacketsAreNoRecord) {
    // Every damaged case below edits this packet, whose attributes have the form
    // orbenza:name="value".
    const std::string good = xmp_of(sample_record());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string packet = good;
        // The text in `from` must be present: if find returns npos, replace throws out_of_range.
        packet.replace(packet.find(from), from.size(), to);
        return packet;
    };
    struct Case {
        const char* what;
        std::string packet;
        const char* named;  // the property the warning names
    };
    // Each case breaks one property and expects exactly one warning naming it. A decimal comma in
    // the scroll is reported under "angles", not under the property's own name.
    const Case kCases[] = {
        {"property missing", replaced("orbenza:width=\"4096\"", ""), "width"},
        {"number with a sign", replaced("width=\"4096\"", "width=\"+4096\""), "width"},
        {"width of 0", replaced("width=\"4096\"", "width=\"0\""), "width"},
        {"number too large", replaced("textureHeight=\"2048\"", "textureHeight=\"99999999999\""), "textureHeight"},
        {"checksum without its scheme", replaced("crc32:0123abcd", "0123abcd"), "textureChecksum"},
        {"checksum too short", replaced("crc32:0123abcd", "crc32:0123abc"), "textureChecksum"},
        {"unknown reference", replaced("moon.png", "moon&nbsp;.png"), "texture"},
        {"value never closed", good.substr(0, good.find("moon.png")), "texture"},
        {"angle that does not convert", replaced("\"-12.5\"", "\"-12,5\""), "angles"},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        Warnings warnings;
        EXPECT_FALSE(record_in(t.packet, "p.png", warnings.callback()));
        // ASSERT stops the case before said[0] is read when no warning came.
        ASSERT_EQ(warnings.said.size(), 1u);
        EXPECT_EQ(warnings.said[0], "p.png: the projection record was left out: its " + std::string(t.named) +
                                        " is missing or malformed");
    }
    // Every cut and every byte changed: a record or none, never a read
    // outside the packet (the sanitizers watch).
    for (std::size_t n = 0; n <= good.size(); ++n) record_in(good.substr(0, n), "p.png", {});
    // Every byte in turn is replaced by each of ten delimiter characters, NUL among them, giving
    // ten packets per byte.
    for (std::size_t at = 0; at < good.size(); ++at)
        for (const char c : {'"', '\'', '<', '>', '&', ';', '=', ' ', ':', '\0'}) {
            std::string packet = good;
            packet[at] = c;
            record_in(packet, "p.png", {});
        }
}

TEST(ProjectionRecordTest, ChecksumOfPixelsNotOfTheirStorage) {
    using S = PixelFormat::Samples;
    // At 8-bit RGB a 13-pixel row has 39 sample bytes, so index 38 of row 4 is the last channel of
    // the picture's last pixel.
    const Bitmap rgb8 = test::gradient_bitmap(13, 5, sample_format(S::Rgb, 8));
    const std::uint32_t base = pixel_checksum(rgb8);
    Bitmap one_sample = rgb8;
    one_sample.row(4)[38] ^= 1;
    EXPECT_NE(pixel_checksum(one_sample), base);

    // BMP rows stored bottom-up or top-down: the same pixels.
    PixelFormat top_down = display_format();
    top_down.top_down = true;
    EXPECT_EQ(pixel_checksum(test::gradient_bitmap(13, 5, top_down)),
              pixel_checksum(test::gradient_bitmap(13, 5, display_format())));

    // 1-bit rows: the bits after the last pixel are no pixel.
    const PixelFormat bits = test::format_of(1, {rgb(0, 0, 0), rgb(255, 255, 255)});
    // At 1 bit per pixel a 13-pixel row takes two bytes, and byte 1 holds pixels 8 to 15 with the
    // most significant bit first. So 0x08 is pixel 12 and 0x07 covers only the padding pixels 13
    // to 15.
    Bitmap packed = test::gradient_bitmap(13, 5, bits);
    const std::uint32_t packed_sum = pixel_checksum(packed);
    packed.row(2)[1] |= 0x07;  // pixels 13 to 15 of a 16-pixel byte
    EXPECT_EQ(pixel_checksum(packed), packed_sum);
    packed.row(2)[1] ^= 0x08;  // pixel 12
    EXPECT_NE(pixel_checksum(packed), packed_sum);

    // The same indices with another colour are other pixels.
    const PixelFormat other_colours = test::format_of(1, {rgb(0, 0, 0), rgb(255, 0, 0)});
    // The same index bytes are placed under a palette whose second colour is red, so the sum must
    // depend on the colours the indices stand for.
    Bitmap recoloured(13, 5, other_colours);
    // Two bytes per row is all of 13 pixels at 1 bit.
    for (std::int32_t y = 0; y < 5; ++y) std::copy_n(test::gradient_bitmap(13, 5, bits).row(y), 2, recoloured.row(y));
    EXPECT_NE(pixel_checksum(recoloured), packed_sum);
}

TEST(ProjectionRecordTest, FoundInTheFileElseInItsSidecar) {
    // The sidecar's latitude of 30 tells a record read from it apart from the embedded one.
    const test::ScratchFolder folder("orbenza-record");
    const std::string painted = folder / "painted.png";
    ProjectionRecord in_sidecar = sample_record();
    in_sidecar.latitude = "30";
    write_sidecar(painted, in_sidecar);
    EXPECT_EQ(sidecar_name(painted), painted + ".xmp");

    formats::Metadata metadata;
    metadata.xmp = xmp_of(sample_record());
    Warnings warnings;
    // With a record in the file's own XMP, the file wins over the sidecar, and source names the
    // painted file.
    std::optional<FoundRecord> found = find_record(painted, metadata, warnings.callback());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, sample_record());
    EXPECT_EQ(found->source, painted);

    // Metadata without the projection namespace falls through to the sidecar, and source then
    // names the sidecar.
    metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";  // another program's
    found = find_record(painted, metadata, warnings.callback());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, in_sidecar);
    EXPECT_EQ(found->source, painted + ".xmp");
    EXPECT_TRUE(warnings.said.empty());

    // This sidecar is in the projection namespace but holds only a latitude. It counts as a
    // damaged record: no record, one warning, and remove_stale_sidecar deletes it.
    std::ofstream(painted + ".xmp") << "<x:xmpmeta xmlns:o='urn:orbenza:projection:1' o:latitude='1'/>";
    EXPECT_FALSE(find_record(painted, metadata, warnings.callback()));
    EXPECT_EQ(warnings.said.size(), 1u);
    remove_stale_sidecar(painted);
    EXPECT_FALSE(std::filesystem::exists(painted + ".xmp"));

    // A sidecar that is not projection XMP gives no record, and remove_stale_sidecar leaves it in
    // place.
    std::ofstream(painted + ".xmp") << "another program's sidecar";
    EXPECT_FALSE(find_record(painted, metadata, warnings.callback()));
    remove_stale_sidecar(painted);
    EXPECT_TRUE(std::filesystem::exists(painted + ".xmp"));  // not ours: kept
}

TEST(OutputNamesTest, ScrollInTheNameWhereItIsNotTheDefault) {
    struct Case {
        const char* texture;
        const char* latitude;
        const char* longitude;
        const char* scroll;
        const char* name;
    };
    // A scroll equal to 90 is left out of the name, and any other scroll appears as typed before
    // "-FE", so a negative one gives a double hyphen. "90.0" is compared as a number, while "1e1"
    // and "-20.0" stay as typed. A texture without an extension loses four characters and takes
    // .bmp.
    const Case kCases[] = {
        {"moon.png", "0", "180", "90", "moon0-180-FE.png"},
        {"moon.png", "0", "180", "0", "moon0-180-0-FE.png"},
        {"moon.png", "0", "180", "-12.5", "moon0-180--12.5-FE.png"},
        {"moon.png", "0", "180", "90.0", "moon0-180-FE.png"},  // worth exactly 90
        {"moon.png", "0", "180", "90.5", "moon0-180-90.5-FE.png"},
        {"moon.png", "-20.0", "7.5", "1e1", "moon-20.0-7.5-1e1-FE.png"},
        {"moon.TIFF", "45", "180", "-90", "moon45-180--90-FE.TIFF"},
        {"earth.bmp", "45", "180", "90", "earth45-180-FE.bmp"},
        {"earth.bmp", "45", "180", "0", "earth45-180-0-FE.bmp"},
        {"dir/earth", "45", "180", "270", "dir/e45-180-270-FE.bmp"},  // the window's rule: four characters dropped
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(std::string(t.texture) + " " + t.scroll);
        EXPECT_EQ(default_output_name(t.texture, t.latitude, t.longitude, t.scroll), t.name);
    }
}

}  // namespace
}  // namespace orbenza::workflow
