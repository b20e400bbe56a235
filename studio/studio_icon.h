// Orbenza Studio's icon, drawn in code: a flat equirectangular map with a
// paintbrush touching its stretched polar row, the painter's side of the
// program beside the window's globe.
#pragma once

#include <QImage>

// The icon at `side` x `side` pixels, transparent around the map and brush.
QImage studio_icon_image(int side);
