// The Qt platform layer on its own: the application title, the error box and
// the dispatcher, picture drawing, dialog filters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <stdexcept>
#include <string>
#include <vector>

#include "application.h"
#include "controls.h"
#include "errors.h"
#include "picture_dialog.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "screen.h"
#include "texts.h"

namespace orbenza::qt {
namespace {

struct TitleCase {
    const char* executable;
    const char* title;
};

// Only the last path component counts, cut at its first dot. Its first character keeps its case
// and the rest becomes lowercase, so "ORBENZA" gives "Orbenza". ".hidden" cuts at position 0 and
// gives an empty title.
const TitleCase kTitles[] = {
    {"/usr/bin/orbenza", "orbenza"},
    {"orbenza", "orbenza"},
    {"./build/app/ORBENZA", "Orbenza"},
    {"/opt/Orbenza.Tool.bin", "Orbenza"},      // cut at the first "."
    {"/home/x.y/orbenza-GUI", "orbenza-gui"},  // folders are not looked at
    {".hidden", ""},
};

TEST(ApplicationTitle, IsTheExecutableNameCutAtItsFirstDot) {
    for (const TitleCase& c : kTitles) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(application_title(c.executable), c.title);
    }
}

TEST(ErrorBox, IsAStopBoxWithOneOkButton) {
    const std::string text = std::string(texts::kIntZeroDivide) + ".";
    const auto box = make_error_box({"Orbenza", text, nullptr});
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowTitle(), "Orbenza");
    EXPECT_EQ(box->text().toStdString(), text);
}

struct DispatchCase {
    const char* what;
    void (*raise)();
    std::string text;
};

// A std::runtime_error's "plain" gains a final "." and the extension message is left as it is. A
// thrown value of no known type (42) still yields a box, with empty text.
const DispatchCase kDispatches[] = {
    {"platform error", [] { throw CannotOpenFile("virgin1.bmp"); },
     texts::fill_in(texts::kCannotOpenFile, "virgin1.bmp") + "."},
    {"message ending below '.'", [] { throw UnknownGraphicExtension("png"); },
     texts::fill_in(texts::kUnknownGraphicExtension, "png")},
    {"standard exception", [] { throw std::runtime_error("plain"); }, "plain."},
    {"anything else", [] { throw 42; }, ""},
};

TEST(Dispatch, EveryExceptionEndsTheHandlerInTheErrorBox) {
    std::vector<ErrorBox> shown;
    // Application() is the one object created in main, so the hook is replaced here and reset at
    // the end of the test, out of reach of other tests.
    Application().ErrorBoxHook = [&shown](const ErrorBox& box) { shown.push_back(box); };
    for (const DispatchCase& c : kDispatches) {
        SCOPED_TRACE(c.what);
        shown.clear();
        bool went_on = false;
        Application().Dispatch([&] {
            c.raise();
            went_on = true;
        });
        // The throw ends the handler at once, and Dispatch catches the exception and shows exactly
        // one box instead.
        EXPECT_FALSE(went_on);
        EXPECT_EQ(shown.size(), 1u);
        if (shown.size() != 1) continue;
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, Application().Title());
    }
    shown.clear();
    // A handler that throws nothing shows no box.
    Application().Dispatch([] {});
    EXPECT_TRUE(shown.empty());
    Application().ErrorBoxHook = nullptr;
}

TEST(Screen, WithoutHooksReportsThePlatformsScreenAndNoFrameBeforeShowing) {
    QWidget window;
    window.setFixedSize(1024, 256);
    EXPECT_EQ(Screen().Size(), QGuiApplication::primaryScreen()->geometry().size());
    // A window that has never been shown reports empty margins as its frame.
    EXPECT_EQ(Screen().FrameOf(window), QMargins());
}

// --- pictures in image controls ----------------------------------------------------------

// A picture of the given colours, row after row from the top.
Picture bitmap_of(std::int32_t width, std::int32_t height, const std::vector<Colour>& colours) {
    // The colours are read row-major at index y*width+x, so the vector must hold width*height
    // entries.
    Bitmap bitmap(width, height, display_format());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) bitmap.set_pixel(x, y, colours[std::size_t(y * width + x)]);
    return test::picture_of(std::move(bitmap));
}

QColor colour(Colour c) {
    // This reads Colour with red in the low byte, green in the next and blue in the third.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TEST(ImageControl, StretchesAnyPictureToItsBoxByNearestPixel) {
    const Colour red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255);
    QWidget parent;
    TImage image(&parent, "Ima_test", {0, 0, 512, 256});
    image.Picture = bitmap_of(3, 1, {red, green, blue});
    image.Changed();
    const QImage shown = image.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(512, 256));
    struct Probe {
        int x;
        Colour expected;
    };
    // Column boundaries of 3 source pixels over 512: 512/3 = 170.67.
    const Probe kProbes[] = {{0, red}, {170, red}, {171, green}, {340, green}, {341, blue}, {511, blue}};
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(::testing::Message() << "column " << p.x);
        for (int y : {0, 255}) EXPECT_EQ(shown.pixelColor(p.x, y), colour(p.expected)) << "row " << y;
    }

    // A new picture shows once the control is told.
    image.Picture = bitmap_of(1, 2, {green, red});
    // The control redraws only after Changed(); assigning Picture by itself does not update what
    // it shows.
    image.Changed();
    const QImage replaced = image.grab().toImage();
    // Two source rows over 256 give a boundary at 128, so row 127 is green and row 128 is red.
    EXPECT_EQ(replaced.pixelColor(300, 127), colour(green));
    EXPECT_EQ(replaced.pixelColor(300, 128), colour(red));
}

TEST(ImageControl, DrawsIconsThroughTheToolkitReader) {
    const test::ScratchFolder folder("orbenza-app-icon");
    const std::string file = folder / "mark.ico";
    QImage source(16, 16, QImage::Format_RGB32);
    source.fill(QColor(10, 200, 30));
    ASSERT_TRUE(source.save(QString::fromStdString(file), "ICO"));

    QWidget parent;
    TImage image(&parent, "Ima_test", {0, 0, 64, 32});
    image.Picture.load_from_file(file);
    ASSERT_EQ(image.Picture.kind(), Picture::Kind::Icon);
    image.Changed();
    // Point (40,20) lies outside the icon's own 16x16 pixels, so it shows the fill colour only
    // because the icon is stretched over the 64x32 box.
    EXPECT_EQ(image.grab().toImage().pixelColor(40, 20), QColor(10, 200, 30));
}

// --- dialog filter -------------------------------------------------------------------------

TEST(PictureDialog, FilterBecomesOneToolkitEntryPerPair) {
    // The filter string holds "|"-separated pairs of description and pattern. A description that
    // already shows its pattern in parentheses is kept as it is. One without gets its patterns
    // appended in parentheses, with ";" turned into spaces.
    EXPECT_EQ(name_filters("Bitmaps (*.bmp)|*.bmp"), QStringList{"Bitmaps (*.bmp)"});
    EXPECT_EQ(name_filters("Pictures|*.bmp;*.ico|All|*"), (QStringList{"Pictures (*.bmp *.ico)", "All (*)"}));
}

}  // namespace
}  // namespace orbenza::qt
