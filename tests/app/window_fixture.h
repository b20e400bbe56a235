// A main window started in a scratch folder holding small default textures,
// with the screen, the frame and the error box under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "form1.h"
#include "picture.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "screen.h"

namespace orbenza::test {

// A small texture whose every pixel differs from its neighbours.
inline void write_pattern(const std::string& file_name, std::int32_t width, std::int32_t height,
                          std::uint8_t blue = 100) {
    gradient_picture(width, height, blue).save_to_file(file_name);
}

struct ShownBox {
    qt::ErrorBox box;
    bool form_visible;  // whether the main window was on screen at the time
};

class WindowTest : public ::testing::Test {
protected:
    // Sizes of the default textures written for each test.
    static constexpr std::int32_t kTextureWidth = 64;
    static constexpr std::int32_t kTextureHeight = 32;

    void SetUp() override {
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
        write_pattern("virgin1.bmp", kTextureWidth, kTextureHeight);
        write_pattern("virgin2.bmp", kTextureWidth, kTextureHeight, 200);

        qt::Screen().SizeHook = [] { return QSize(1280, 1024); };
        qt::Screen().FrameHook = [](const QWidget&) { return QMargins(3, 22, 3, 3); };
        qt::Application().ErrorBoxHook = [this](const qt::ErrorBox& box) {
            boxes_.push_back({box, MainWindowVisible()});
        };
    }

    void TearDown() override {
        form_.reset();
        qt::Application().ErrorBoxHook = nullptr;
        qt::Screen().SizeHook = nullptr;
        qt::Screen().FrameHook = nullptr;
        std::filesystem::current_path(previous_folder_);
    }

    // Creates the window the way the program does (FormCreate included).
    TForm1& Start() {
        form_ = qt::Application().CreateForm<TForm1>();
        return *form_;
    }

    // Creates the window and puts it on screen with the keyboard focus.
    TForm1& StartShown() {
        TForm1& form = Start();
        form.show();
        [&] { ASSERT_TRUE(QTest::qWaitForWindowActive(&form)); }();
        return form;
    }

    // A key as the window system would deliver it: to the focused control.
    void Press(Qt::Key key) { QTest::keyClick(form_->windowHandle(), key); }

    std::string FocusName() const {
        const QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus->objectName().toStdString() : "(none)";
    }

    // The window may still be under construction (FormCreate), so look for it
    // among the top-level widgets rather than in form_.
    static bool MainWindowVisible() {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (dynamic_cast<const TForm1*>(widget) != nullptr && widget->isVisible()) return true;
        return false;
    }

    std::string Path(const std::string& name) const { return folder_ / name; }

    // The test's working folder, named after the test.
    static std::string FolderPrefix() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("orbenza-app-") + info->test_suite_name() + "-" + info->name();
    }

    ScratchFolder folder_{FolderPrefix()};
    std::filesystem::path previous_folder_;
    std::unique_ptr<TForm1> form_;
    std::vector<ShownBox> boxes_;
};

}  // namespace orbenza::test
