// orbenza-cli --merge and --unproject: painting in the turned frame and
// bringing the painting back (workflow/round_trip_files.h does the work).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "picture_files.h"
#include "resample.h"

namespace orbenza::cli {

struct RoundTripOptions {
    std::string latitude;
    std::string longitude;
    std::string scroll;
    std::optional<std::string> output;
    bool quiet = false;
    bool force = false;
    int threads = 0;  // 0: the run's own choice
    workflow::SaveSettings save;
    std::function<void(const std::string&)> warn;  // the libraries' warnings (may be empty)
    // Whether the latitude, longitude and scroll were given, not defaults: a
    // merge takes the others from the painted file's record.
    std::array<bool, 3> given{true, true, true};
    int width = 0;                    // the projection's width; 0: as by default
    std::optional<std::string> mask;  // --merge: the painted region's coverage
    projection::Resample resample = projection::Resample::Nearest;
};

// Merges the painted projection `edited` into `texture` and saves the result;
// returns the exit code. Errors go to standard error as "file: message".
int merge_command(const RoundTripOptions& options, const std::string& texture, const std::string& edited);

// Rebuilds a texture from `projection` alone and saves it; returns the exit code.
int unproject_command(const RoundTripOptions& options, const std::string& projection);

}  // namespace orbenza::cli
