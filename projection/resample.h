// Smooth resampling: the projection and its inverse with a filter instead of
// the exact mapping's one source pixel.
//
// Principle of operation. Each pixel of the picture made is a point of the
// sphere; the same rotation as the exact mapping's, in double precision,
// carries it to a continuous position in the picture read (the position the
// exact mapping truncates: a pixel's centre sits half a pixel in from its
// cell's corner). A separable kernel is centred there. Its footprint wraps
// around the left and right edges, and a row beyond a pole is the row as far
// on the other side of that pole, half a turn of longitude away, so the
// filter sees the sphere and no edge of the grid. Where the picture made is
// coarser than the picture read (a texture's polar rows seen from the
// equator, a smaller output), the kernel widens by the mapping's local scale
// (the derivative of the read position along the made picture's rows and
// columns), so that it covers every source pixel the made pixel stands for.
//
// Pixels are filtered in their own format: grey as grey, 8- and 16-bit
// samples at their own precision, BMP's packed channels through their masks;
// alpha is premultiplied while filtering. Palette pictures have no in-between
// colours and are refused. Each made pixel depends on nothing but its own
// position, so the bytes are the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bitmap.h"
#include "mapping.h"
#include "run.h"

namespace orbenza::projection {

enum class Resample : std::uint8_t {
    Nearest,   // the exact mapping, one source pixel
    Bilinear,  // a tent one pixel wide each side
    Bicubic,   // Catmull-Rom, two pixels each side
    Lanczos,   // Lanczos with three lobes, three pixels each side
};

// The mode's name as the command line spells it ("nearest", "bilinear",
// "bicubic", "lanczos"), and back; none for any other word.
std::string_view resample_name(Resample mode);
std::optional<Resample> resample_of(std::string_view name);

// True when a picture of `format` can be filtered: every format but a
// palette (BMP's 1, 4 and 8 bits, and index samples).
bool can_filter(const PixelFormat& format);

// Throws std::invalid_argument unless `mode` is nearest or `format` can be filtered.
void require_filterable(Resample mode, const PixelFormat& format);

// The run of `s` from `texture` with a smooth `mode` (not nearest): a copy
// of `output` whose rows of the output grid (c div 2 of them, as far as the
// picture reaches) hold the filtered texture; its other rows keep their
// bytes, as a run leaves them. It fails as a run with `s` fails
// (check_mapping), and with std::invalid_argument when b is not the
// texture's width, c not the output's, the two pictures' formats differ or
// cannot be filtered. A texture without pixels leaves the copy as it is; a
// texture with fewer rows than the sphere (b div 2, rounded up) reads its
// last row for the ones it lacks.
//
// Works on tuning.threads threads, a band of rows at a time; progress is told
// by column as a share of the rows done, each column once and in order, and
// a stop request is heard between bands.
Bitmap resample_projection(const MappingSettings& s, Resample mode, const Bitmap& texture, const Bitmap& output,
                           const RunControl& control = {}, const RunTuning& tuning = {});

// The same run made a band of rows at a time into `sink`, the bands holding
// exactly the rows resample_projection's result holds, top to bottom: only
// the texture and a few bands are held. The sink is called on a thread of the
// run's own while the next bands are made, one band at a time; what it throws
// ends the run and is rethrown. A stopped run gives it no band after the stop.
// Each band's rows begin where `placement`, if any, asks (as project_in_bands's).
void resample_in_bands(const MappingSettings& s, Resample mode, const Bitmap& texture, const Bitmap& output,
                       const BandSink& sink, const RunControl& control = {}, const RunTuning& tuning = {},
                       const BandPlacement& placement = {});

// unproject (unproject.h) with a smooth `mode`: each texture pixel on the
// sphere takes the projection filtered at its centre's landing point. The
// same failures, and std::invalid_argument for a palette projection.
Bitmap unproject_resampled(const MappingSettings& s, Resample mode, const Bitmap& projection,
                           const RunTuning& tuning = {});

// Where unproject_resampled's filter of a smooth `mode` reads for texture
// pixel (X, Y), whose centre lies on the sphere: centred on the point it
// lands on (x, y in projection pixels, integer points their centres, row 0
// the north pole), reaching `columns` and `rows` pixels each way, the
// kernel's radius widened by the mapping's local scale as far as the filter
// widens it. The filter reads the grid points strictly inside the reach,
// wrapped around the width; a row past a pole is read half a turn away.
struct FilterReach {
    double x;
    double y;
    double columns;
    double rows;
};
FilterReach unproject_reach(const MappingSettings& s, Resample mode, std::int32_t X, std::int32_t Y);

}  // namespace orbenza::projection
