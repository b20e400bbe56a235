// How the command line reports a failure: one line per error, naming the
// file it concerns first.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orbenza::cli {

struct ErrorReport {
    std::string file;     // the file the error concerns
    std::string message;  // the window's text
    std::string reason;   // the system's ("No space left on device"), or empty
};

// What `error` says about `file`, the file being worked on; an error that
// names a file of its own (an output that could not be saved) is about that one.
ErrorReport report_of(std::string_view file, const std::exception& error);

// "<file>: <message>: <reason>." The reason only where there is one; the
// closing full stop as the window's error box adds it.
std::string error_line(const ErrorReport& error);

inline std::string error_line(std::string_view file, const std::exception& error) {
    return error_line(report_of(file, error));
}

}  // namespace orbenza::cli
