#include "screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace orbenza::qt {

QSize TScreen::Size() const {
    if (SizeHook) return SizeHook();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->geometry().size() : QSize();
}

QMargins TScreen::FrameOf(const QWidget& window) const {
    if (FrameHook) return FrameHook(window);
    const QWindow* handle = window.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

}  // namespace orbenza::qt
