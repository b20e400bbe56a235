// Merging a painted projection back into the texture it was projected from.
//
// Principle of operation. The projection P of the texture is what the run
// that saved it makes: each output pixel shows the texture pixel the forward
// mapping gives it. The merge maps the output grid once, a band of rows at a
// time, and compares the painted picture with P pixel by pixel (the few parts
// of the grid it looks at again, it maps again): in the same format of whole
// samples, any bit of any sample (16-bit samples, alpha, the palette index);
// across formats, as the coarser of the two formats holds colours
// (FormatColours::same).
//
// The painted region. Where the painted picture is a layer (it has alpha,
// not opaque all over, and the texture has none; or a separate mask is
// given), the region is exactly
// its pixels of coverage above zero: the mask's alpha, or its grey when it has
// no alpha; the layer's own alpha without a mask. Their colour is the painted
// one laid over P with that coverage a: each channel a * painted + (1 - a) *
// P, rounded to the nearest value the texture's channel holds (halves up);
// where the texture has alpha, its alpha becomes a + (1 - a) * alpha. A pixel
// of coverage zero is never painted, whatever its colour. Otherwise the
// region is grown from the changed pixels as painted_region.h says: the
// changed ones, the gaps of at most two pixels between them along rows and
// columns, and what they enclose.
//
// The colours go back. Each texture pixel read by region pixels takes the
// colour of the one whose sampling point lies nearest to where the texture
// pixel's centre lands (the inverse mapping), the first in column order on a
// tie; when that one is unchanged the texture pixel already shows its colour
// and keeps its bytes. Several region pixels read one texture pixel wherever
// the projection is denser than the texture (a grid wider than the texture);
// the nearest one is taken rather than a mean, so that a painted colour comes
// back exactly, even into a palette. A texture pixel that no output pixel
// reads (the texture is denser there than the projection) takes the colour of
// the output pixel its centre lands nearest to, when that pixel is in the
// region. A layer's colour is laid over the texture pixel itself (which is
// what the projection shows where the pixel is read), so a translucent stroke
// keeps the texture's detail beneath it. Every other texture pixel keeps its
// bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "errors.h"
#include "format_colours.h"
#include "picture.h"
#include "resample.h"
#include "run.h"

namespace orbenza::projection {

// What a merge did, for its report.
struct MergeReport {
    std::int64_t projection_pixels = 0;       // pixels of the output grid compared
    std::int64_t edited = 0;                  // of them, those the painting changed
    std::int64_t region = 0;                  // of them, those in the painted region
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

// The same of the mask.
class MaskSizeMismatch : public MergeSizeMismatch {
public:
    using MergeSizeMismatch::MergeSizeMismatch;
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
    // Coverage of the painting: when given, the region is its pixels with
    // alpha (or, without alpha, grey) above zero. Must have the painted
    // picture's size.
    const Picture* mask = nullptr;
    // How the projection that was painted sampled the texture: nearest is the
    // exact run; a smooth mode merges as resample_merge.h says.
    Resample resample = Resample::Nearest;
    // Told once by a nearest merge, before the texture changes, the texture
    // rows [first, end) outside which it changes no pixel: from then on until
    // merge returns, other threads may read the texture's other rows (a save
    // may start with them).
    std::function<void(std::int32_t first, std::int32_t end)> changing_rows;
};

// True when a picture of this format holds alpha that merging reads as
// coverage: whole samples with alpha, or a colour table with opacities.
bool has_alpha(const PixelFormat& format);

// The picture whose coverage is the painted region: `mask` when given, else
// `painted` when it is a layer over `texture`; null when the region is grown
// from the changed pixels.
const Bitmap* layer_coverage(const Bitmap& texture, const Bitmap& painted, const Bitmap* mask);

// `painted` laid over `below` (16-bit RGBA values) with coverage `a` (16
// bits); channels of 8 bits or fewer are rounded to 8 bits.
PixelValue laid_over(PixelValue painted, PixelValue below, std::uint32_t a, bool eight_bits);

// Merges `edited` into `texture`, which must be what a run with `s` read to
// make the projection that was painted: b is the texture's width, c the
// projection's (the command line sets both to the texture's width unless it
// is given another). With c the texture's width the projection has the
// texture's size; with any other c it is c wide and c div 2 high. `texture`
// is changed in place; nothing is saved. Throws NotABitmap for a picture of
// another kind, the run's errors, then UnsuitablePicture for a texture of a
// shape that require_grid_shape refuses (after the run's errors, so that it
// fails as a run of it would) or a grid too large to name, MergeSizeMismatch,
// MaskSizeMismatch and, unless forced, MergeTooDifferent, all before `texture`
// changes. A smooth options.resample also refuses a palette texture with
// std::invalid_argument, as the smooth run does.
//
// Memory: besides the texture and the painted picture, one byte per output
// pixel of the rows the painting reaches, one byte per texture pixel of the
// rows it can change, and a few words per column; with settings the fast
// mapping leaves (column_mapper.h), one 32-bit word per output pixel too.
MergeReport merge(const MappingSettings& s, Picture& texture, const Picture& edited, const MergeOptions& options = {});

}  // namespace orbenza::projection
