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

// The default output name of the command line and the studio: the window's
// for a texture of any other format than PNG, TIFF and JPEG; for those, the
// texture's name without its extension, then "<latitude>-<longitude>-FE."
// and the texture's extension as typed. A scroll other than the default 90
// comes after the longitude, as typed like the other angles:
// "<latitude>-<longitude>-<scroll>-FE" (moon.png at 0, 180 and scroll 0 gives
// moon0-180-0-FE.png; at scroll -12.5, moon0-180--12.5-FE.png). The scroll is
// left out when its text converts to exactly 90 ("90", "90.0", "+90"), so
// that what gives the same projection keeps the same name. The texts must
// convert (angles_of); the scroll's conversion error is thrown otherwise.
std::string default_output_name(const std::string& texture_name, const std::string& latitude,
                                const std::string& longitude, const std::string& scroll);

}  // namespace orbenza::workflow
