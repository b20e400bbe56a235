// Textures and outputs in every format we know. BMP files go the window's way
// (Picture::load_from_file and save_to_file); PNG, TIFF and JPEG files through
// the format readers and writers, with what their files say besides the
// pixels carried from texture to output.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "errors.h"
#include "fpu.h"
#include "image.h"
#include "picture.h"
#include "projection_record.h"
#include "resample.h"
#include "run.h"

namespace orbenza::workflow {

// A texture, and the output picture a run starts from: the same picture, as
// if loaded a second time from the same file.
struct LoadedTexture {
    Picture texture;
    Picture output;
    formats::Metadata metadata;
};

// Loads `file_name`: a PNG, TIFF or JPEG file by its extension, anything else
// as the window loads it. `warn` receives the libraries' warnings (may be
// empty). Errors of the PNG, TIFF and JPEG files name the file.
LoadedTexture load_texture(const std::string& file_name, const std::function<void(const std::string&)>& warn);

struct SaveSettings {
    formats::WriteOptions write;
    // Called once before the first JPEG file is written (may be empty).
    std::function<void()> before_lossy;
    // What project_to_file records of its run, in the file's XMP (replacing
    // the texture's) and in its sidecar; nothing when empty. save_picture
    // alone records nothing.
    std::optional<Recording> record;
};

// Saves `picture` in the format its name's extension says (BMP for any other
// name, as the window does), converted first when that format cannot hold
// the picture's pixels as they are. A picture without pixels goes only to
// BMP (headers alone, as the window saves it); PNG, TIFF and JPEG files
// cannot hold one. Errors name the file.
void save_picture(const Picture& picture, const std::string& file_name, const formats::Metadata& metadata,
                  const SaveSettings& settings);

// The run of `loaded` with `s`, saved as save_picture would save its output,
// made and written a band of rows at a time: each band goes into
// the file, or into its encoder, while the next is projected, and the whole
// output picture is never held. Only when the run can go in bands (see
// projection::project_in_bands), the texture has pixels and the file's
// format holds them as they are; otherwise returns false having done
// nothing, and the caller projects and saves the usual way. Errors name the
// file. A stopped run throws Stopped and leaves no file (nor anything of one).
bool project_and_save_in_bands(const LoadedTexture& loaded, const projection::MappingSettings& s,
                               const projection::RunControl& control, const projection::RunTuning& tuning,
                               const std::string& file_name, const SaveSettings& settings);

// The angles of a run; its widths come from the texture.
struct Angles {
    double phi0_deg;     // latitude brought to the north pole
    double lambda0_deg;  // longitude shift
    fpu::ext sigma_deg;  // scroll, at full precision
};

// Angle texts converted as the window converts its fields. Throws the first
// text's conversion error, in the order latitude, longitude, scroll.
Angles angles_of(const std::string& latitude, const std::string& longitude, const std::string& scroll,
                 char decimal_separator = '.');

// The settings of a run of `texture` with `angles`: its width as b, and as c
// unless `output_width` (above 0) gives another.
projection::MappingSettings settings_for(const Angles& angles, const Picture& texture, std::int32_t output_width = 0);

// The run of `loaded` with `angles`, saved as `file_name` in the format its
// extension says: in bands where project_and_save_in_bands can, otherwise
// the whole output made in memory, then saved. With `output_width` (above 0)
// other than the texture's width, the output is a picture of the texture's
// pixel format that wide and half as high (made in memory). Errors name the
// file. A stopped run throws Stopped and saves nothing. With settings.record,
// the run's record goes into loaded's metadata and so into the file, then
// into the sidecar (errors naming it); a sidecar of ours that an older run
// left beside the file is removed first, so that none describes another
// picture.
//
// With a smooth `resample` mode the output is filtered instead
// (projection::resample_in_bands), in bands where the file's format takes
// them; a palette texture is refused with an Error saying so, and a texture
// without pixels, having nothing to filter, goes the exact way.
void project_to_file(LoadedTexture& loaded, const Angles& angles, const std::string& file_name,
                     const SaveSettings& settings, const projection::RunControl& control = {},
                     const projection::RunTuning& tuning = {}, std::int32_t output_width = 0,
                     projection::Resample resample = projection::Resample::Nearest);

// Throws the Error a smooth `resample` mode gives for a picture of `format`
// it cannot filter (a palette picture), in the user's words.
void require_resamplable(projection::Resample resample, const PixelFormat& format);

}  // namespace orbenza::workflow
