// orbenza-cli: the projection run for texture files named on the command line.
#pragma once

namespace orbenza::cli {

// Exit codes of the program.
inline constexpr int kAllSucceeded = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kUsageError = 2;

// Parses the arguments and projects every texture; returns the exit code.
int run(int argc, char** argv);

}  // namespace orbenza::cli
