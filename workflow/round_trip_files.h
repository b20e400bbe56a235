// Painting in the turned frame and bringing the painting back: merging a
// painted projection into its texture, and rebuilding a texture from a
// projection alone. Both load and save in every format picture_files.h
// knows; the result keeps the format and the metadata of the file it comes
// from.
#pragma once

#include <functional>
#include <string>

#include "merge.h"
#include "picture_files.h"
#include "run.h"

namespace orbenza::workflow {

// `file` with "<suffix>" put before its extension: earth.bmp, -merged gives
// earth-merged.bmp.
std::string name_beside(const std::string& file, const std::string& suffix);

struct RoundTripSettings {
    bool force = false;  // merge even a picture that is mostly unlike the projection
    projection::RunTuning tuning;
    SaveSettings save;
    std::function<void(const std::string&)> warn;  // the libraries' warnings (may be empty)
    // How unprojecting samples the projection: nearest is the exact inverse
    // of the mapping, the smooth modes filter (projection/resample.h).
    projection::Resample resample = projection::Resample::Nearest;
};

// Merges the painted projection `edited_name` into the texture `texture_name`
// that was projected with `angles`, and saves the result as `output_name`.
// Failures come as a Message naming the file they concern, except
// projection::MergeTooDifferent, which concerns `edited_name` and is thrown
// as it is, so that the front end can say what to do about it. A stopped
// merge throws a Message of Stopped and saves nothing.
projection::MergeReport merge_files(const std::string& texture_name, const std::string& edited_name,
                                    const Angles& angles, const std::string& output_name,
                                    const RoundTripSettings& settings, const projection::RunControl& control = {});

// Rebuilds a texture from the projection `projection_name`, made with
// `angles`, and saves it as `output_name`. Failures come as a Message naming
// the file they concern; a stop asked for saves nothing.
void unproject_file(const std::string& projection_name, const Angles& angles, const std::string& output_name,
                    const RoundTripSettings& settings, const projection::RunControl& control = {});

}  // namespace orbenza::workflow
