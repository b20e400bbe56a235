/*
 * Turns an exception into a file, message and reason report, then formats it as one line for the
 * error box. An Error naming its own file is reported against that file; other exceptions have no
 * reason.
 */
#include "error_line.h"

#include "errors.h"

namespace orbenza::cli {

ErrorReport report_of(std::string_view file, const std::exception& error) {
    const auto* platform_error = dynamic_cast<const Error*>(&error);
    if (platform_error == nullptr) return {std::string(file), error.what(), {}};
    const std::string& own_file = platform_error->file();
    return {own_file.empty() ? std::string(file) : own_file, error.what(), platform_error->reason()};
}

std::string error_line(const ErrorReport& error) {
    std::string line = error.file + ": " + error.message;
    if (!error.reason.empty()) line.append(": ").append(error.reason);
    return error_box_text(line);
}

}  // namespace orbenza::cli
