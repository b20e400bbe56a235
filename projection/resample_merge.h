// Merging a painted smooth projection back into its texture.
//
// Principle of operation. The projection P the painter started from is the
// smooth run of the texture (resample_projection). The painted region is
// found against P exactly as merge.h finds it against the exact run: the
// changed pixels compared in the same way, the gaps and what they enclose,
// or a layer's (or mask's) coverage, its colour laid over P. The wanted
// picture W is P with the region's pixels replaced by the painted colours, in
// the texture's format.
//
// A texture pixel's smooth inverse (unproject_resampled) filters the
// projection around the point its centre lands on, over a footprint widened
// by the mapping's local scale. Each texture pixel whose footprint reaches a
// region pixel takes W filtered there; a pixel whose footprint misses the
// region would take P filtered, which is the texture only blurred, so it
// keeps its bytes. A painting thus comes back with a rim as wide as the
// filter around it and changes nothing beyond.
//
// The report counts as merge's does, with no conflicts and no inexact
// colours (every changed pixel takes a filtered value in its own format);
// its round-trip differences are the grid pixels where the smooth run of the
// merged texture differs from W.
#pragma once

#include "bitmap.h"
#include "mapping.h"
#include "merge.h"
#include "resample.h"

namespace orbenza::projection {

// The smooth part of merge (merge.h), once it has checked the pictures'
// sizes: `texture` is changed in place; `mask`, when not null, has the
// painted picture's size. Throws std::invalid_argument for a palette
// texture, the run's errors, Stopped, and, unless forced, MergeTooDifferent
// before `texture` changes.
MergeReport merge_resampled(const MappingSettings& s, Resample mode, Bitmap& texture, const Bitmap& painted,
                            const Bitmap* mask, const MergeOptions& options);

}  // namespace orbenza::projection
