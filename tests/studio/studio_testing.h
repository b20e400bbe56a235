// What the studio's tests share: a window whose failures are collected
// instead of shown in a box, and writing a texture for it to open.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "picture.h"
#include "picture_files.h"
#include "studio_window.h"

namespace orbenza::test {

constexpr int kWait = 30000;  // ms; the machine may be busy

class TestWindow : public studio::StudioWindow {
public:
    using StudioWindow::StudioWindow;
    std::vector<QString> errors;

protected:
    void show_error(const QString& message) override { errors.push_back(message); }
};

inline void write_picture(const Picture& picture, const std::string& file_name) {
    workflow::save_picture(picture, file_name, {}, {});
}

}  // namespace orbenza::test
