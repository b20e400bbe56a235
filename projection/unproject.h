// Rebuilding a texture from a projection alone, for a painter who has lost
// the texture or paints a new one in the turned frame.
#pragma once

#include "bitmap.h"
#include "mapping.h"
#include "run.h"

namespace orbenza::projection {

// Throws UnsuitablePicture unless the whole output grid of a run of
// `picture` (its width as c, c div 2 rows) lies inside it, with rows to map:
// at least 4 pixels wide (narrower grids have no latitude) and at least
// width div 2 rows high. Merging and unprojecting read the grid whole.
void require_grid_shape(const Bitmap& picture);

// A texture in the projection's pixel format: each pixel whose centre lies
// on the sphere takes the colour of the output pixel it lands nearest to (the
// inverse mapping with `s`: c is the projection's width, b the texture's, as
// a run of the texture had them). With b the projection's width the texture
// has the projection's size, and rows below the south pole, which a picture
// more than half as high as wide has, keep the projection's own pixels: a run
// leaves the texture's there. Any other b gives a texture b wide and b div 2
// high. Maps on several threads.
//
// It fails as a run with `s` would, with the same error (check_mapping),
// then for a projection of another shape than require_grid_shape asks for;
// std::invalid_argument when c is not the projection's width.
Bitmap unproject(const MappingSettings& s, const Bitmap& projection, const RunTuning& tuning = {});

}  // namespace orbenza::projection
