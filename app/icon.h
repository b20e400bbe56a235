// The program's icon, drawn in code: a globe seen from above its equator,
// tilted so that a red pole away from the top shows the turned sphere.
#pragma once

#include <QIcon>
#include <QImage>

// The icon at `side` x `side` pixels, transparent outside the globe.
QImage orbenza_icon_image(int side);

// Every size a desktop asks for.
QIcon orbenza_icon();
