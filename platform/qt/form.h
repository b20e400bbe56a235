// A form: a top-level window with a fixed client area, the frame of a
// single-border dialog-like window (title bar, system menu, minimise and
// maximise buttons, no drag-resize), controls at absolute places and event
// handlers that run to their end on the GUI thread.
#pragma once

#include <QFont>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <functional>
#include <string>

namespace orbenza::qt {

// Font of a form and its controls: the classic 8-point dialog face at 11
// pixels, or the nearest sans face the machine has.
QFont form_font();

class TForm : public QWidget {
public:
    TForm(QSize client_size, QPoint designed_position);

    // Runs once, after the controls exist and before the form is first shown.
    virtual void FormCreate() {}

    // Outer position and size: frame and title bar included.
    int Left() const { return pos().x(); }
    int Top() const { return pos().y(); }
    void SetLeft(int left) { move(left, Top()); }
    void SetTop(int top) { move(Left(), top); }
    int Width() const;
    int Height() const;
    int ClientWidth() const { return client_size_.width(); }
    int ClientHeight() const { return client_size_.height(); }

    // The title bar text. A change goes to the window system at once, even
    // while a handler keeps the message loop waiting.
    std::string Caption() const { return windowTitle().toStdString(); }
    void SetCaption(const std::string& caption);

    // Runs `work` while the window takes no input. Input that arrives
    // meanwhile (a second click, Enter, a key held down) is dropped when the
    // work ends, so nothing queued during it starts anything afterwards.
    // Does nothing when called again from inside `work`.
    void RunBusy(const std::function<void()>& work);
    bool Busy() const { return busy_; }

private:
    QSize client_size_;
    bool busy_ = false;
};

}  // namespace orbenza::qt
