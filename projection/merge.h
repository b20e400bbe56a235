// Merging a painted projection back into the texture it was projected from.
//
// Principle of operation. The projection P of the texture is made again in
// memory by the very run that saved it, so it is bit for bit what the painter
// started from. An output pixel is edited where the painted picture's pixel
// differs from P's: in the same format of whole samples, any bit of any
// sample (16-bit samples, alpha, the palette index); across formats, as the
// coarser of the two formats holds colours (FormatColours::same). Each texture
// pixel then takes its colour from the edited output pixels that read it
// through the forward mapping; where edited pixels of different colours read
// one texture pixel, the one whose sampling point lies nearest to where the
// texture pixel's centre lands (the inverse mapping) wins, the first in column
// order on a tie. A texture pixel that no output pixel reads at all (the
// texture is denser there than the projection) takes the colour of the output
// pixel its centre lands nearest to, when that pixel is edited. Every other
// texture pixel keeps its bytes.
#pragma once

#include <cstdint>

#include "errors.h"
#include "picture.h"
#include "run.h"

namespace orbenza::projection {

// What a merge did, for its report.
struct MergeReport {
    std::int64_t projection_pixels = 0;       // pixels of the output grid compared
    std::int64_t edited = 0;                  // of them, those the painting changed
    std::int64_t changed = 0;                 // texture pixels whose colour changed
    std::int64_t conflicts = 0;               // texture pixels read by edited pixels of different colours
    std::int64_t inexact = 0;                 // texture pixels given the nearest colour their format holds
    std::int64_t round_trip_differences = 0;  // pixels where the merged texture, projected again, differs
};

// The painted picture does not have the projection's width and height; the
// four sizes are the error's values, in that order.
class MergeSizeMismatch : public Error {
public:
    MergeSizeMismatch(std::int32_t width, std::int32_t height, std::int32_t expected_width,
                      std::int32_t expected_height);
};

// More than half of the projection's pixels differ from the painted picture:
// most likely it was not projected from this texture with these angles. The
// differing pixels and all of them are the error's values.
class MergeTooDifferent : public Error {
public:
    MergeTooDifferent(std::int64_t differing, std::int64_t total);
};

struct MergeOptions {
    bool force = false;  // merge even a picture that differs in more than half its pixels
    RunTuning tuning;    // for the projection runs and the mapping
    // Progress of the projection the painter started from, made again; the
    // stop request is heard by it and by the round trip's run.
    RunControl control;
};

// Merges `edited` into `texture`, which must be what a run with `s` (the
// texture's width as both b and c, as the command line sets them) read to
// make the projection that was painted. `texture` is changed in place;
// nothing is saved. Throws the run's errors, NotABitmap for a picture of
// another kind, then UnsuitablePicture for a texture of a shape that
// require_grid_shape refuses (after the run's errors, so that it fails as a
// run of it would) or a grid too large to name, MergeSizeMismatch and, unless
// forced, MergeTooDifferent, all before `texture` changes.
//
// Memory: the texture, the painted picture and one projection are held at a
// time, with one 32-bit word per texture pixel and one bit per output pixel.
MergeReport merge(const MappingSettings& s, Picture& texture, const Picture& edited, const MergeOptions& options = {});

}  // namespace orbenza::projection
