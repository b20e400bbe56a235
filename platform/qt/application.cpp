#include "application.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cctype>
#include <cstdlib>
#include <exception>

#include "errors.h"
#include "form.h"

namespace orbenza::qt {

namespace {
TApplication* the_application = nullptr;
}  // namespace

std::string application_title(std::string_view executable_path) {
    const auto slash = executable_path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    // The first character stays as it is, the rest goes to lower case.
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

std::unique_ptr<QMessageBox> make_error_box(const ErrorBox& box) {
    auto message_box = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromStdString(box.caption),
                                                     QString::fromStdString(box.text), QMessageBox::Ok, box.over);
    // The text is the exception's message, never markup.
    message_box->setTextFormat(Qt::PlainText);
    return message_box;
}

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv)), title_(application_title(argc > 0 ? argv[0] : "")) {
    the_application = this;
}

TApplication::~TApplication() {
    the_application = nullptr;
}

void TApplication::ShowException(std::string_view message) {
    QWidget* over = QApplication::activeModalWidget();
    if (over == nullptr) over = QApplication::activeWindow();
    const ErrorBox box{title_, error_box_text(message), over};
    if (ErrorBoxHook) {
        ErrorBoxHook(box);
        return;
    }
    make_error_box(box)->exec();
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    try {
        try {
            handler();
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            // Only our own error types are ever thrown; anything else still
            // must not cross the toolkit, so it gets an empty box.
            ShowException("");
        }
    } catch (...) {
        // The box itself failed (out of memory): nothing more can be shown.
    }
}

void TApplication::RunFormCreate(TForm& form) {
    Dispatch([&form] { form.FormCreate(); });
}

int TApplication::Run(TForm& main_form) {
    main_form.show();
    // Closing the main form ends the loop; nothing is asked and the exit code is 0.
    return QApplication::exec();
}

TApplication& Application() {
    if (the_application == nullptr) std::abort();  // no window code runs before main made one
    return *the_application;
}

}  // namespace orbenza::qt
