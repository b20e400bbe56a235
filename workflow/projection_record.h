// What a projection's file records of how it was made, so that the painted
// picture can be merged back without the angles being given again: the
// angle texts, the output width and the texture it came from. It goes in the
// file's XMP (PNG, TIFF, JPEG) and in an XMP sidecar beside it,
// "<file>.xmp", which editors that drop a file's metadata leave alone (BMP
// files have only the sidecar).
//
// The packet is RDF/XML with one rdf:Description whose properties are in our
// namespace kRecordNamespace. It holds nothing that changes from one run to
// the next of the same texture and angles (no date, host or folder), so the
// same projection is the same file wherever it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bitmap.h"
#include "image.h"

namespace orbenza::workflow {

inline constexpr std::string_view kRecordNamespace = "urn:orbenza:projection:1";

struct ProjectionRecord {
    std::string latitude;  // the angle texts as typed, "." as the decimal separator
    std::string longitude;
    std::string scroll;
    std::int32_t width = 0;  // the output's width c (its height is c / 2)
    std::string texture;     // the texture's file name, without its folder
    std::int32_t texture_width = 0;
    std::int32_t texture_height = 0;
    std::uint32_t texture_checksum = 0;  // pixel_checksum of the texture
    friend bool operator==(const ProjectionRecord&, const ProjectionRecord&) = default;
};

// The CRC-32 (the one of PNG and gzip) of a picture's pixels as they were
// decoded, not of its file's bytes: each row from the top, its pixels' bytes
// as the bitmap holds them (whole samples for PNG, TIFF and JPEG pictures, 16-
// bit samples little-endian; BMP's own packing for BMP pictures, the unused
// low bits of a row's last byte taken as 0), the rows' padding left out; then
// the colour table's entries, 4 bytes each (red, green, blue, 0), and the
// colour table's opacities. So a texture saved again with other compression
// or metadata keeps its checksum, and one whose pixels or colours changed
// does not.
std::uint32_t pixel_checksum(const Bitmap& bitmap);

// The XMP packet of `record`.
std::string xmp_of(const ProjectionRecord& record);

// The record an XMP packet holds: nothing when it has none of ours (another
// program's XMP). A packet of ours that cannot be read (a property missing
// or malformed, an angle that does not convert) is no record either:
// `warn` (may be empty) is told, with `source` naming where it came from.
std::optional<ProjectionRecord> record_in(std::string_view packet, const std::string& source,
                                          const std::function<void(const std::string&)>& warn);

// The sidecar of `file_name`: "<file_name>.xmp".
std::string sidecar_name(const std::string& file_name);

// What a run is to record: the texture's file (its name without the folder
// is recorded) and the angle texts as typed; `sidecar` also writes the
// sidecar beside the output.
struct Recording {
    std::string texture_name;
    std::string latitude;
    std::string longitude;
    std::string scroll;
    bool sidecar = true;
};

// The record of a run of `texture` made as `recording` says onto an output
// `width` wide.
ProjectionRecord record_of(const Recording& recording, std::int32_t width, const Bitmap& texture);

// Writes `record` as the sidecar of `file_name`, atomically. Throws as
// replace_file does, naming the sidecar.
void write_sidecar(const std::string& file_name, const ProjectionRecord& record);

// Removes the sidecar of `file_name` when it holds a record of ours, which
// would describe an older projection saved under that name; leaves anything
// else alone.
void remove_stale_sidecar(const std::string& file_name);

// A record found for a painted file, and where: the file itself or its sidecar.
struct FoundRecord {
    ProjectionRecord record;
    std::string source;
};

// The record of the painted file `file_name`, whose metadata is `metadata`:
// its XMP's, else its sidecar's, else nothing. A sidecar that cannot be read
// or holds no record of ours is passed over, telling `warn` why (may be
// empty).
std::optional<FoundRecord> find_record(const std::string& file_name, const formats::Metadata& metadata,
                                       const std::function<void(const std::string&)>& warn);

}  // namespace orbenza::workflow
