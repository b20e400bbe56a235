#include "form.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>

#include <memory>

#include "screen.h"

namespace orbenza::qt {

namespace {

// Height of the classic dialog font in pixels (8 points at 96 pixels per inch).
constexpr int kFormFontPixels = 11;

// Drops every event a person makes with mouse, keyboard, pen or touch.
class InputFilter : public QObject {
public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::NonClientAreaMouseMove:
            case QEvent::HoverEnter:
            case QEvent::HoverLeave:
            case QEvent::HoverMove:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::NativeGesture:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: return true;
            default: return false;
        }
    }
};

}  // namespace

QFont form_font() {
    QFont font;
    font.setFamilies(
        {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFormFontPixels);
    return font;
}

TForm::TForm(QSize client_size, QPoint designed_position) : client_size_(client_size) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The border cannot be dragged; controls sit at fixed places and any
    // larger area (maximised) shows the background.
    setFixedSize(client_size);
    setFont(form_font());
    move(designed_position);
}

int TForm::Width() const {
    const QMargins frame = Screen().FrameOf(*this);
    return frame.left() + ClientWidth() + frame.right();
}

int TForm::Height() const {
    const QMargins frame = Screen().FrameOf(*this);
    return frame.top() + ClientHeight() + frame.bottom();
}

void TForm::SetCaption(const std::string& caption) {
    // The window system layer sends a new title straight away; no event
    // processing is needed (and none may happen while a run holds the loop).
    setWindowTitle(QString::fromStdString(caption));
}

void TForm::RunBusy(const std::function<void()>& work) {
    if (busy_) return;
    busy_ = true;
    auto filter = std::make_unique<InputFilter>();
    QCoreApplication::instance()->installEventFilter(filter.get());
    // Whatever happened, first take in and drop the input that queued up
    // meanwhile (a round trip to the window system fetches what is still on
    // its way); repaints, and a close asked for meanwhile, happen now.
    const auto finish = [this, &filter] {
        QGuiApplication::sync();
        QCoreApplication::instance()->removeEventFilter(filter.get());
        busy_ = false;
    };
    try {
        work();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace orbenza::qt
