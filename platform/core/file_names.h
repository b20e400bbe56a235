// What a file's name says about it: its extension.
#pragma once

#include <string>
#include <string_view>

namespace orbenza {

// The text after the name's last ".", or nothing when there is no dot or a
// "\", ":" or "/" follows it (the dot then belongs to a folder or a drive).
// The window and the command line choose a file's kind by it.
std::string_view extension_of(std::string_view file_name);

// `text` with A to Z in lower case and every other byte as it is, so that
// extensions compare without regard to case whatever the locale.
std::string ascii_lower(std::string_view text);

}  // namespace orbenza
