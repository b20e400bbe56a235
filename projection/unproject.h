// Rebuilding a texture from a projection alone, for a painter who has lost
// the texture or paints a new one in the turned frame.
#pragma once

#include "bitmap.h"
#include "mapping.h"
#include "run.h"

namespace orbenza::projection {

// A texture of the projection's size and pixel format: each pixel whose
// centre lies on the sphere takes the colour of the output pixel it lands
// nearest to (the inverse mapping with `s`; b and c are the projection's
// width, as a run of its texture had them). Rows below the south pole, which
// a picture more than half as high as wide has, keep the projection's own
// pixels: a run leaves the texture's there. Maps on several threads.
Bitmap unproject(const MappingSettings& s, const Bitmap& projection, const RunTuning& tuning = {});

}  // namespace orbenza::projection
