// The projection run: what the "Project" button does, without the window.
//
// It reads the field texts, walks the output grid column by column, takes each
// pixel's source from the rotated-sphere mapping, copies its colour from the
// texture picture into the output picture, reports its progress as a caption,
// and saves the output picture under a name built from the texture's file name
// and the two angle texts. An error stops the run where it happened: pixels
// already written stay, nothing is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mapping.h"
#include "picture.h"

namespace orbenza::projection {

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
    // changes. May be empty.
    std::function<void(const std::string&)> set_caption;
};

// The name a run saves under: the texture's file name without its last four
// characters (characters of the UTF-8 text, a byte that is not part of one
// counting as one; nothing is left of a name of four or fewer), then
// "<latitude>-<longitude>-FE.bmp" with the texts as typed.
std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text);

// How a run shares out its work. The pixels, captions and failures are the
// same whatever these say.
struct RunTuning {
    // Threads that map and copy, the calling thread included; 0 chooses from
    // the processor and the grid's size.
    int threads = 0;
    // Output columns mapped before their pixels are copied; 0 chooses from
    // the grid's height.
    std::int32_t wave_columns = 0;
    // Rows of a band, for runs in bands; 0 chooses from the rows' size.
    std::int32_t band_rows = 0;
};

// Runs a projection from `texture` into `output` and saves `output` under
// output_file_name(dialog_file_name, ...), or under `save_as` when given (the
// command line's --output). Returns the name saved under. Throws the
// platform's error of the first failure: pixels before it in column order
// stay written, none after it.
//
// The grid is mapped and copied on several threads, but `set_caption` is only
// ever called on the calling thread, which returns when the run is over.
std::string project(const RunFields& fields, Picture& texture, Picture& output, const std::string& dialog_file_name,
                    const RunContext& context, const std::optional<std::string>& save_as = std::nullopt,
                    const RunTuning& tuning = {});

// The same run without naming or saving anything: afterwards `output` holds
// exactly the pixels that `project` would save. Throws as `project` does
// before its save.
void project_in_memory(const RunFields& fields, Picture& texture, Picture& output, const RunContext& context,
                       const RunTuning& tuning = {});

// Finished rows of a run's output: rows [first, first + count) of the output
// picture are rows [0, count) of `rows`, a bitmap of the output's width and
// pixel format.
struct OutputBand {
    const Bitmap& rows;
    std::int32_t first;
    std::int32_t count;
};

// Takes a run's bands, top to bottom, each once. It is called on a thread of
// the run's own while the next bands are made, and the band's memory is used
// again once it returns. What it throws ends the run and is rethrown.
using BandSink = std::function<void(const OutputBand&)>;

// Where in its first 4096 bytes a band's stored rows should begin, given the
// band's first row and row count: the offset modulo 4096 of the file position
// the band goes to, so that memory and file line up for direct writes.
using BandPlacement = std::function<std::size_t(std::int32_t first, std::int32_t count)>;

// The run of project_in_memory(fields, texture, output, ...) where `output`
// is the texture's own picture (the same file, read once), made a band of
// rows at a time into `sink` instead of into a whole output picture: the
// bands hold exactly the rows `output` would hold, and the captions are the
// same texts in the same order, each shown once the rows of its column's
// share of the grid are done. The bands overlap the making of the next ones
// with whatever the sink does, and only a few bands are held at a time.
//
// Only for runs that cannot fail and whose output width field is the
// texture's width, of a texture with rows and columns: otherwise it returns
// false having done nothing (no caption shown), and the caller runs
// project_in_memory. So a sink is always given at least one band: an empty
// texture (no rows, or no columns) returns false.
bool project_in_bands(const RunFields& fields, const Picture& texture, const RunContext& context, const BandSink& sink,
                      const RunTuning& tuning = {}, const BandPlacement& placement = {});

// Throws the error a run with these settings stops at, if any: that of its
// first pixel, then of the first failing pixel of the whole grid in column
// order (the pictures' own errors aside). For what maps through the run's
// mapping without making the run (unprojecting), so that it fails as the
// run would. Checks a few pixels of each column.
void check_mapping(const MappingSettings& s);

// The settings a run maps with, converted from the fields as a run converts
// them (the scroll at full precision). Throws the first field's conversion
// error.
MappingSettings mapping_settings(const RunFields& fields, char decimal_separator);

}  // namespace orbenza::projection
