// A texture as the studio holds it once read: full size, its reduced copy,
// and that copy as Qt draws it.
#pragma once

#include <QImage>

#include "picture_files.h"
#include "studio_window.h"

namespace orbenza::studio {

struct StudioWindow::Loaded {
    workflow::LoadedTexture texture;
    Picture display;  // the reduced copy
    QImage shown;     // of the reduced copy
};

}  // namespace orbenza::studio
