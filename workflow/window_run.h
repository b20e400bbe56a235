// What the window's "Project" button does, without the window: the field
// texts converted in the window's order, the run's progress shown as
// captions, the output named after the texture and the angle texts, and
// saved. An error stops the run where it happened: pixels already written
// stay, nothing is saved.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "mapping.h"
#include "output_names.h"
#include "picture.h"
#include "run.h"

namespace orbenza::workflow {

// The window's field texts, exactly as typed.
struct RunFields {
    std::string latitude;       // BegX: phi0, degrees
    std::string longitude;      // EndX: lambda0, degrees
    std::string texture_width;  // Edit2: b
    std::string output_width;   // Edit1: c
    std::string scroll;         // Edit3: sigma, degrees
};

struct RunContext {
    // The user's decimal separator for the angle texts.
    char decimal_separator = '.';
    // Shows a progress caption ("0%" .. "100%"); called only when the text
    // changes, on the calling thread. May be empty.
    std::function<void(const std::string&)> set_caption;
};

// The settings a run of `fields` maps with (the scroll at full precision).
// Throws the first field's conversion error, in the order latitude,
// longitude, texture width, output width, scroll.
projection::MappingSettings mapping_settings(const RunFields& fields, char decimal_separator);

// The window's run in memory: the latitude, longitude and both widths are
// converted first, before any change; then caption "0%" when c >= 1; then,
// when the grid has rows (c div 2 >= 1), the scroll text, and the run
// (projection::project_in_memory). Afterwards `output` holds exactly the
// pixels project_fields_and_save saves.
void project_fields(const RunFields& fields, Picture& texture, Picture& output, const RunContext& context,
                    const projection::RunTuning& tuning = {});

// project_fields, then `output` saved under output_file_name(dialog_file_name,
// latitude, longitude), or under `save_as` when given. Returns the name saved
// under.
std::string project_fields_and_save(const RunFields& fields, Picture& texture, Picture& output,
                                    const std::string& dialog_file_name, const RunContext& context,
                                    const std::optional<std::string>& save_as = std::nullopt,
                                    const projection::RunTuning& tuning = {});

}  // namespace orbenza::workflow
