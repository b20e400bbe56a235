#include "errors.h"

namespace orbenza {

std::string error_box_text(std::string_view message) {
    std::string text(message);
    // Compared as unsigned bytes: any byte of a multi-byte UTF-8 character sorts above ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

}  // namespace orbenza
