/*
 * Reads a file name's extension and lowers ASCII capitals, both independently of locale.
 */
#include "file_names.h"

namespace orbenza {

std::string_view extension_of(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // Example: "dir.d/file" finds "/" after the dot, so the extension is empty.
    if (dot == std::string_view::npos || file_name.find_first_of("\\:/", dot) != std::string_view::npos) return {};
    return file_name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace orbenza
