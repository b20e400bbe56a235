// The live projection: the reduced copy projected at the width the
// projection view shows, as the picture Qt draws. It runs again for every
// change of the angles, so its pictures are made on rows that earlier
// pictures gave back rather than on fresh memory, and handed to Qt without a
// copy.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>

#include "picture.h"
#include "run.h"

namespace orbenza::workflow {
struct Angles;
}

namespace orbenza::studio {

// The projection's width c for a view of `view` device pixels: the width of
// the 2:1 grid fitted into it, at least 4, and never beyond the reduced
// copy's width `texture_width` (which it takes whole once the view is as
// wide). Below that it is a multiple of 4: then row i of the c/2 rows lies at
// i / (c/2) of the height, where the marks put it (the mapping spaces rows by
// c div 4, a row short of c/2 when c/2 is odd).
std::int32_t live_width(QSize view, std::int32_t texture_width);

class LiveProjection {
public:
    LiveProjection();

    // `reduced` (8-bit RGBA, as display_copy makes it) projected with
    // `angles` at width c = `width`: a c x c/2 grid, as a saved projection of
    // another width than its texture's is made. At the texture's own width a
    // texture that is not 2:1 keeps its size, the rows below the grid its own.
    // Throws what the run throws. Thread-safe.
    QImage project(const workflow::Angles& angles, const Picture& reduced, std::int32_t width,
                   const projection::RunControl& control = {}, const projection::RunTuning& tuning = {}) const;

    struct Kept;  // the rows of frames no longer shown

private:
    std::shared_ptr<Kept> kept_;  // outlives this object while its pictures are shown
};

}  // namespace orbenza::studio
