// Painting in the turned frame and bringing the painting back: merging a
// painted projection into its texture, and rebuilding a texture from a
// projection alone. Both load and save in every format picture_files.h
// knows; the result keeps the format and the metadata of the file it comes
// from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "merge.h"
#include "picture_files.h"
#include "projection_record.h"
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
    // The projection's width c, as it was made; 0: the record's, else the
    // texture's width (merge) or the projection's own (unproject).
    std::int32_t width = 0;
    // Unproject: the width b of the texture rebuilt; 0: the recorded
    // texture's, else the projection's.
    std::int32_t texture_width = 0;
    // Merge: a picture whose coverage (alpha, or grey without alpha) is the
    // painted region; empty for none.
    std::string mask;
    // How the projection samples: nearest is the exact mapping and its
    // inverse, the smooth modes filter (projection/resample.h). A merge takes
    // the mode the painted projection was made with; a palette texture takes
    // nearest only.
    projection::Resample resample = projection::Resample::Nearest;
};

// "<file><suffix><extension>" as name_beside gives it, or where a file (or
// anything else) has that name already, the first of
// "<file><suffix>-2<extension>", "-3", ... that is free.
std::string free_name_beside(const std::string& file, const std::string& suffix);

// An angle of a merge: its text (the front end's default where none was
// given), and whether it was given.
struct AngleText {
    std::string text;
    bool given = true;
};

struct MergeAngles {
    AngleText latitude;
    AngleText longitude;
    AngleText scroll;
};

// The record a painted or projected file holds, and the angles a merge or
// an unprojection of it goes with.
struct RecordedAngles {
    // The record the file or its sidecar holds, and where it was found;
    // nothing when neither holds one. Its width is the output width the
    // picture was projected onto.
    std::optional<FoundRecord> record;
    // The angle texts used: those given, and the record's for those not
    // given (the defaults' without a record).
    std::string latitude;
    std::string longitude;
    std::string scroll;
};

struct MergeOutcome : RecordedAngles {
    projection::MergeReport report;
};

// Merges the painted projection `edited_name` into the texture `texture_name`
// and saves the result as `output_name`. The angles are the record's (see
// find_record) where the painted file has one; an angle given that differs
// from the record's is refused, naming both, and so is a record of a texture
// of another size or pixel checksum (the texture changed since the
// projection was made); settings.force merges all the same, with the angles
// given. Failures come as a Message naming the file they concern, except
// projection::MergeTooDifferent, which concerns `edited_name` and is thrown
// as it is, so that the front end can say what to do about it. A stopped
// merge throws a Message of Stopped and saves nothing.
MergeOutcome merge_files(const std::string& texture_name, const std::string& edited_name, const MergeAngles& angles,
                         const std::string& output_name, const RoundTripSettings& settings,
                         const projection::RunControl& control = {});

// Rebuilds a texture from the projection `projection_name` and saves it as
// `output_name`, without the projection's record (it is no projection). The
// angles are taken as a merge takes them: the record's where the file or its
// sidecar has one, an angle given that differs from it refused naming both
// unless settings.force. The texture rebuilt is settings.texture_width wide,
// else the recorded texture's width, else the projection's; a projection of
// another width than settings.width, else the record's, is refused as a
// merge refuses it. Failures come as a Message naming the file they concern;
// a stop asked for saves nothing.
RecordedAngles unproject_file(const std::string& projection_name, const MergeAngles& angles,
                              const std::string& output_name, const RoundTripSettings& settings,
                              const projection::RunControl& control = {});

}  // namespace orbenza::workflow
