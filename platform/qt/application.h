// The application object: owns the Qt application, creates the main form,
// runs the message loop and shows the error box for every exception that
// leaves an event handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QApplication;
class QMessageBox;
class QWidget;

namespace orbenza::qt {

class TForm;

// What an error box shows, and the window it is shown over (nullptr when no
// window of ours is up).
struct ErrorBox {
    std::string caption;
    std::string text;
    QWidget* over = nullptr;
};

// The title rule: the executable's file name without its folder, cut at its
// first ".", first character upper case, every other character lower case.
std::string application_title(std::string_view executable_path);

// The box itself: stop icon, one OK button, the caption and text of `box`.
std::unique_ptr<QMessageBox> make_error_box(const ErrorBox& box);

// True when a window system can be reached: DISPLAY or WAYLAND_DISPLAY is
// set, or QT_QPA_PLATFORM names a platform explicitly.
bool has_display();

class TApplication {
public:
    // Creates the Qt application; there is one TApplication per process.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    const std::string& Title() const { return title_; }

    // Replaces the modal box, so that tests can see what it would show.
    // Empty: the real box.
    std::function<void(const ErrorBox&)> ErrorBoxHook;

    // Shows the error box for an exception's message.
    void ShowException(std::string_view message);

    // Runs one event handler. No exception leaves it: platform errors and
    // standard exceptions end the handler and show the error box.
    void Dispatch(const std::function<void()>& handler) noexcept;

    // Builds a form and runs its FormCreate; an exception there shows the
    // error box before the form is ever shown, and the form stays as far as
    // FormCreate got.
    template <class Form, class... Args>
    std::unique_ptr<Form> CreateForm(Args&&... args) {
        auto form = std::make_unique<Form>(std::forward<Args>(args)...);
        RunFormCreate(*form);
        return form;
    }

    // Shows the main form and runs the message loop until it is closed.
    int Run(TForm& main_form);

private:
    void RunFormCreate(TForm& form);

    std::unique_ptr<QApplication> qt_;
    std::string title_;
};

// The one application object of the process.
TApplication& Application();

}  // namespace orbenza::qt
