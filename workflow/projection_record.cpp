#include "projection_record.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>

#include "file_io.h"
#include "messages.h"
#include "picture_files.h"

namespace orbenza::workflow {

namespace {

// The prefix our packets bind to kRecordNamespace (a reader takes whichever
// prefix the packet binds, as an editor that rewrites it may choose another).
constexpr std::string_view kPrefix = "orbenza";
// Checksum values are this scheme followed by exactly eight hex digits, and record_in refuses any
// other length.
constexpr std::string_view kChecksumScheme = "crc32:";

// Property names, in the order they are written.
constexpr std::string_view kLatitude = "latitude", kLongitude = "longitude", kScroll = "scroll", kWidth = "width",
                           kTexture = "texture", kTextureWidth = "textureWidth", kTextureHeight = "textureHeight",
                           kTextureChecksum = "textureChecksum";

// Without the guard, an empty palette_alpha at the end of pixel_checksum could hand zlib a null
// buffer, which would restart the sum.
std::uint32_t crc(std::uint32_t sum, const void* bytes, std::size_t count) {
    if (count == 0) return sum;  // zlib gives its starting value for no buffer
    return static_cast<std::uint32_t>(crc32_z(sum, static_cast<const Bytef*>(bytes), count));
}

// Bytes of UTF-8 text fit for an XML attribute: a byte that is not part of a
// well-formed sequence, and a control character XML cannot hold, become
// U+FFFD; markup characters and line breaks become references.
std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        switch (byte) {
            case '&':
                out += "&amp;";
                ++at;
                continue;
            case '<':
                out += "&lt;";
                ++at;
                continue;
            case '>':
                out += "&gt;";
                ++at;
                continue;
            case '"':
                out += "&quot;";
                ++at;
                continue;
            case '\t':
                out += "&#9;";
                ++at;
                continue;
            case '\n':
                out += "&#10;";
                ++at;
                continue;
            case '\r':
                out += "&#13;";
                ++at;
                continue;
            default: break;
        }
        // The length comes from the lead byte. 0x80–0xC1 (stray continuations and overlong leads)
        // and 0xF5 and above give 0 and are replaced.
        std::size_t length = byte < 0x80                    ? 1
                             : byte >= 0xC2 && byte <= 0xDF ? 2
                             : byte >= 0xE0 && byte <= 0xEF ? 3
                             : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                            : 0;
        if (length > 1) {
            // A sequence cut off by the end of the text counts as malformed.
            if (at + length > text.size()) length = 0;
            for (std::size_t i = 1; i < length; ++i)
                if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) length = 0;
            // No overlong forms, surrogates or code points beyond U+10FFFF.
            const auto second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0x80;
            // The second byte's range rules out overlong forms, surrogates and code points past
            // U+10FFFF. When the length is already 0, second is set to 0x80 so that these tests
            // leave it at 0.
            if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second > 0x9F) || (byte == 0xF0 && second < 0x90) ||
                (byte == 0xF4 && second > 0x8F))
                length = 0;
        }
        // Only the bad lead byte is consumed, so the bytes after it are examined again. C3 A9
        // ("é") is copied as it is, but a lone A9 becomes EF BF BD. Tab, newline and CR were
        // turned into references above, so the other controls below 0x20 and DEL are the ones
        // replaced here.
        if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Every byte from 0x80 up counts as a name character, so a UTF-8 name is scanned whole. This test
// marks where a name ends.
bool is_name_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || u >= 0x80;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// Character data with its references replaced; nothing for a reference we do
// not know or a character that markup does not allow there.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // A raw '<' means the data holds markup, such as a nested element, which is not a plain
        // value.
        if (text[at] == '<') return std::nullopt;
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        // A reference runs to the next ';', and one without a ';' makes the whole text invalid.
        const std::size_t end = text.find(';', at);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(at + 1, end - at - 1);
        at = end + 1;
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() >= 2 && name[0] == '#') {
            // Only a lowercase 'x' selects hex: "#x41" and "#65" both give 'A'. "#X41" is read as
            // decimal and fails.
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [ptr, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // The digits must be consumed whole. A NUL, a surrogate or a code beyond U+10FFFF is
            // refused.
            if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size() || code == 0 ||
                code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return std::nullopt;
            // The code point is encoded as UTF-8. For example, &#xE9; is 0xE9, which gives C3 A9.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The prefix the packet binds to our namespace (xmlns:PREFIX="urn:..."), or
// nothing.
std::optional<std::string> prefix_in(std::string_view packet) {
    // Each occurrence of the namespace text is tried, because it may also appear outside an xmlns
    // attribute.
    for (std::size_t at = packet.find(kRecordNamespace); at != std::string_view::npos;
         at = packet.find(kRecordNamespace, at + 1)) {
        const std::size_t end = at + kRecordNamespace.size();
        // The value needs a quote before it and the same quote after it, so the namespace must be
        // the whole attribute value.
        if (at == 0 || end >= packet.size()) continue;
        const char quote = packet[at - 1];
        if ((quote != '"' && quote != '\'') || packet[end] != quote) continue;
        // Going backwards, this form is accepted: ` xmlns:PREFIX = "<namespace>"`. Spaces around
        // the '=' are allowed.
        std::size_t i = at - 1;  // back over spaces, "=", spaces, to the attribute's name
        while (i > 0 && is_space(packet[i - 1])) --i;
        if (i == 0 || packet[i - 1] != '=') continue;
        --i;
        while (i > 0 && is_space(packet[i - 1])) --i;
        const std::size_t name_end = i;
        while (i > 0 && is_name_character(packet[i - 1])) --i;
        const std::string_view name = packet.substr(i, name_end - i);
        constexpr std::string_view kXmlns = "xmlns:";
        // The name must follow a space and have at least one character after "xmlns:". A
        // default-namespace binding ("xmlns=") therefore never counts.
        if (i > 0 && is_space(packet[i - 1]) && name.size() > kXmlns.size() && name.starts_with(kXmlns))
            return std::string(name.substr(kXmlns.size()));
    }
    return std::nullopt;
}

// The value of the property `name` (prefixed): an attribute (name="value")
// or an element (<name>value</name>), whichever comes first. Nothing when
// neither is there or it is malformed.
std::optional<std::string> property(std::string_view packet, const std::string& name) {
    // `name` is "prefix:local".
    for (std::size_t at = packet.find(name); at != std::string_view::npos; at = packet.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        // The character after the match must end the name. This keeps "orbenza:texture" from
        // matching inside "orbenza:textureWidth".
        if (at == 0 || end >= packet.size() || is_name_character(packet[end])) continue;
        const char before = packet[at - 1];
        // Only a bare start tag (spaces, then '>') is taken, so an element with attributes is
        // skipped. The value runs to the first "</name".
        if (before == '<') {
            const std::size_t open_end = skip_spaces(packet, end);
            if (open_end >= packet.size() || packet[open_end] != '>') continue;
            const std::size_t close = packet.find("</" + name, open_end);
            // A start tag without its close ends the search with no value, rather than trying a
            // later occurrence.
            if (close == std::string_view::npos) return std::nullopt;
            return unescaped(packet.substr(open_end + 1, close - open_end - 1));
        }
        // An attribute must follow a space. This rules out closing tags ("</…") and longer names
        // that end in the same text.
        if (!is_space(before)) continue;
        std::size_t i = skip_spaces(packet, end);
        if (i >= packet.size() || packet[i] != '=') continue;
        i = skip_spaces(packet, i + 1);
        // A matched attribute with an unquoted value also ends the search.
        if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) return std::nullopt;
        const std::size_t close = packet.find(packet[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return unescaped(packet.substr(i + 1, close - i - 1));
    }
    return std::nullopt;
}

// The whole text must be a number. from_chars takes no leading '+' or spaces, and an empty text
// fails.
template <class Number>
bool parse_number(std::string_view text, Number& value, int base = 10) {
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && error == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

// The sum covers only the width × bits-per-pixel bits of each row, so row padding never changes
// it. The palette entries and the palette alpha values follow.
std::uint32_t pixel_checksum(const Bitmap& bitmap) {
    const PixelFormat& f = bitmap.format();
    const std::uint64_t bits = std::uint64_t(std::max(bitmap.width(), 0)) * std::uint64_t(f.bits_per_pixel);
    // For example, 3 pixels at 4 bits is 12 bits: one whole byte and 4 tail bits.
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    const unsigned tail_bits = static_cast<unsigned>(bits % 8);
    std::uint32_t sum = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* row = bitmap.row(y);
        sum = crc(sum, row, whole);
        if (tail_bits != 0) {
            // The tail keeps the high bits of the last byte. With 4 tail bits the mask is 0xFF00
            // >> 4, whose low byte is 0xF0.
            const auto last = static_cast<std::uint8_t>(row[whole] & (0xFF00u >> tail_bits));
            sum = crc(sum, &last, 1);
        }
    }
    for (const Colour c : f.palette) {
        // Each colour is hashed as four bytes, lowest byte first, with a zero fourth byte,
        // whatever Colour's layout in memory.
        const std::uint8_t entry[4] = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0};
        sum = crc(sum, entry, sizeof entry);
    }
    return crc(sum, f.palette_alpha.data(), f.palette_alpha.size());
}

std::string xmp_of(const ProjectionRecord& r) {
    // This holds eight digits and the terminator. "%08x" zero-pads, so 0x1A2B gives "00001a2b",
    // which is the length record_in requires.
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(r.texture_checksum));
    // Each property is written as an escaped attribute of rdf:Description.
    const auto line = [](std::string_view name, const std::string& value) {
        return "    " + std::string(kPrefix) + ":" + std::string(name) + "=\"" + escaped(value) + "\"";
    };
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:" +
        std::string(kPrefix) + "=\"" + std::string(kRecordNamespace) + "\"\n";
    packet += line(kLatitude, r.latitude) + "\n";
    packet += line(kLongitude, r.longitude) + "\n";
    packet += line(kScroll, r.scroll) + "\n";
    packet += line(kWidth, std::to_string(r.width)) + "\n";
    packet += line(kTexture, r.texture) + "\n";
    packet += line(kTextureWidth, std::to_string(r.texture_width)) + "\n";
    packet += line(kTextureHeight, std::to_string(r.texture_height)) + "\n";
    // The last attribute closes rdf:Description with "/>".
    packet += line(kTextureChecksum, std::string(kChecksumScheme) + checksum) + "/>\n";
    packet +=
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    return packet;
}

std::optional<ProjectionRecord> record_in(std::string_view packet, const std::string& source,
                                          const std::function<void(const std::string&)>& warn) {
    // A packet without our namespace binding is not ours, and it is passed over without a warning.
    const std::optional<std::string> prefix = prefix_in(packet);
    if (!prefix) return std::nullopt;
    // `failed` keeps the first missing or malformed part. Every property is still read, but only
    // that first one is named in the warning.
    std::string_view failed;
    const auto text = [&](std::string_view name) {
        std::optional<std::string> value = property(packet, *prefix + ":" + std::string(name));
        if (!value && failed.empty()) failed = name;
        return value.value_or("");
    };
    const auto number = [&](std::string_view name, std::int32_t low) {
        std::int32_t value = 0;
        // The width must be at least 1 and the texture sizes at least 0. A property that is
        // missing counts as failed through `text` before this check.
        if ((!parse_number(text(name), value) || value < low) && failed.empty()) failed = name;
        return value;
    };
    ProjectionRecord r;
    r.latitude = text(kLatitude);
    r.longitude = text(kLongitude);
    r.scroll = text(kScroll);
    r.width = number(kWidth, 1);
    r.texture = text(kTexture);
    r.texture_width = number(kTextureWidth, 0);
    r.texture_height = number(kTextureHeight, 0);
    const std::string checksum = text(kTextureChecksum);
    if (!checksum.starts_with(kChecksumScheme) || checksum.size() != kChecksumScheme.size() + 8 ||
        !parse_number(std::string_view(checksum).substr(kChecksumScheme.size()), r.texture_checksum, 16))
        if (failed.empty()) failed = kTextureChecksum;
    // The angles are converted only to check them, with the same rules a run uses, so that a
    // record read back can be run again.
    if (failed.empty()) {
        try {
            angles_of(r.latitude, r.longitude, r.scroll);
        } catch (const std::exception&) {
            failed = "angles";
        }
    }
    // Any failure drops the whole record. Returning part of one is never done.
    if (failed.empty()) return r;
    if (warn)
        warn(source + ": " +
             translated("the projection record was left out: its %s is missing or malformed", {failed}));
    return std::nullopt;
}

// For example, "moon.png" gives "moon.png.xmp".
std::string sidecar_name(const std::string& file_name) {
    return file_name + ".xmp";
}

ProjectionRecord record_of(const Recording& recording, std::int32_t width, const Bitmap& texture) {
    ProjectionRecord r;
    r.latitude = recording.latitude;
    r.longitude = recording.longitude;
    r.scroll = recording.scroll;
    r.width = width;
    // Only the file name is kept, without its folders: "/maps/moon.png" becomes "moon.png".
    r.texture = std::filesystem::path(recording.texture_name).filename().string();
    r.texture_width = texture.width();
    r.texture_height = texture.height();
    r.texture_checksum = pixel_checksum(texture);
    return r;
}

// The sidecar is replaced through replace_file, as a picture is, by a packet built the same way as
// the embedded one.
void write_sidecar(const std::string& file_name, const ProjectionRecord& record) {
    const std::string packet = xmp_of(record);
    const std::span<const std::uint8_t> pieces[] = {
        {reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()}};
    replace_file(sidecar_name(file_name), pieces);
}

// A sidecar is removed only when it binds our namespace, so a sidecar written by another program
// stays. A sidecar that cannot be read, or is larger than kMaxXmpBytes, is left where it is.
void remove_stale_sidecar(const std::string& file_name) {
    const std::string sidecar = sidecar_name(file_name);
    try {
        const std::optional<FileBytes> file = read_whole_file(sidecar, formats::kMaxXmpBytes);
        if (!file) return;
        const auto bytes = file->bytes();
        const std::string_view packet(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The throwing form of remove is used, and a failure is caught below like a read failure.
        if (prefix_in(packet)) std::filesystem::remove(sidecar);
    } catch (const std::exception&) {
        // No sidecar, or none we can read: nothing of ours to remove.
    }
}

std::optional<FoundRecord> find_record(const std::string& file_name, const formats::Metadata& metadata,
                                       const std::function<void(const std::string&)>& warn) {
    // A record in the picture's own XMP wins, and a warning about it names the picture.
    if (std::optional<ProjectionRecord> r = record_in(metadata.xmp, file_name, warn)) return FoundRecord{*r, file_name};
    const std::string sidecar = sidecar_name(file_name);
    std::error_code error;
    // The error_code overload makes a failed check count as no sidecar instead of throwing.
    if (!std::filesystem::exists(sidecar, error)) return std::nullopt;
    try {
        const std::optional<FileBytes> file = read_whole_file(sidecar, formats::kMaxXmpBytes);
        if (!file) {
            if (warn) warn(sidecar + ": " + translated("the sidecar was left out: it is larger than 1 MiB"));
            return std::nullopt;
        }
        const auto bytes = file->bytes();
        const std::string_view packet(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (std::optional<ProjectionRecord> r = record_in(packet, sidecar, warn)) return FoundRecord{*r, sidecar};
    } catch (const std::exception& e) {
        if (warn) warn(line(message_of(sidecar, e)));
    }
    return std::nullopt;
}

}  // namespace orbenza::workflow
