#include "output_names.h"

#include <cstddef>
#include <vector>

#include "convert.h"
#include "fpu.h"
#include "image.h"

namespace orbenza::workflow {

namespace {

// The scroll the command line and the studio start from, left out of names.
constexpr int kDefaultScroll = 90;

// Characters dropped from the end of the texture's name: its extension and dot.
constexpr std::size_t kDroppedNameCharacters = 4;

// Bytes in the character that starts at `at`: a whole, well-formed UTF-8
// sequence, or else one byte, so that a name in another encoding still loses
// exactly its last four bytes and two names never end up alike.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    }
    if (length == 1 || at + length > text.size()) return 1;
    if (byte(1) < low || byte(1) > high) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
    return length;
}

}  // namespace

std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text) {
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t at = 0; at < dialog_file_name.size(); at += character_length(dialog_file_name, at))
        starts.push_back(at);
    const std::size_t kept =
        starts.size() > kDroppedNameCharacters ? starts[starts.size() - kDroppedNameCharacters] : 0;
    std::string name(dialog_file_name.substr(0, kept));
    name.append(latitude_text).append("-").append(longitude_text).append("-FE.bmp");
    return name;
}

std::string default_output_name(const std::string& texture_name, const std::string& latitude,
                                const std::string& longitude, const std::string& scroll) {
    // The scroll joins the longitude's part of the name where it is not the default.
    const bool default_scroll = [&] {
        fpu::Scope scope;
        return text_to_float(scroll, '.') == fpu::ext(kDefaultScroll);
    }();
    const std::string angles_after = default_scroll ? longitude : longitude + "-" + scroll;
    const auto format = formats::format_of_name(texture_name);
    if (!format || *format == formats::FileFormat::Bmp) return output_file_name(texture_name, latitude, angles_after);
    const auto dot = texture_name.rfind('.');
    return texture_name.substr(0, dot) + latitude + "-" + angles_after + "-FE" + texture_name.substr(dot);
}

}  // namespace orbenza::workflow
