// The display as the program sees it: the primary screen's size and the frame
// the window system puts round a top-level window. Both can be replaced, so
// that window placement can be checked on screens and frames of any size.
#pragma once

#include <QMargins>
#include <QSize>

#include <functional>

class QWidget;

namespace orbenza::qt {

class TScreen {
public:
    // Primary screen, in device-independent pixels.
    int Width() const { return Size().width(); }
    int Height() const { return Size().height(); }
    QSize Size() const;

    // Frame and title bar round `window`. Before the window is first shown,
    // an X11 window manager is asked what it will put round such a window;
    // elsewhere (Wayland, offscreen, no window manager) none is known then.
    QMargins FrameOf(const QWidget& window) const;

    std::function<QSize()> SizeHook;
    std::function<QMargins(const QWidget&)> FrameHook;
};

// The one screen object of the process.
TScreen& Screen();

}  // namespace orbenza::qt
