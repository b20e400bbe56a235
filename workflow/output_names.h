// The names outputs are saved under when none is given.
#pragma once

#include <string>
#include <string_view>

namespace orbenza::workflow {

// The name the window saves a run under: the texture's file name without its
// last four characters (characters of the UTF-8 text, a byte that is not part
// of one counting as one; nothing is left of a name of four or fewer), then
// "<latitude>-<longitude>-FE.bmp" with the texts as typed.
std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text);

// The command line's default output name: the window's for a texture of any
// other format than PNG, TIFF and JPEG; for those, the texture's name without
// its extension, then "<latitude>-<longitude>-FE." and the texture's
// extension as typed.
std::string default_output_name(const std::string& texture_name, const std::string& latitude,
                                const std::string& longitude);

}  // namespace orbenza::workflow
