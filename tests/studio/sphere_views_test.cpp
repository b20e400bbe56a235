// The studio's views of the sphere: a click on the texture makes that pixel
// the saved projection's row 0, the angle changes of every kind update the
// views and undo and redo as single steps, the marks survive the angles'
// extremes, and the marks sit where the exact mapping reads.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>

#include <string>
#include <vector>

#include "angle_history.h"
#include "globe_view.h"
#include "mapping.h"
#include "picture_files.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "sphere_geometry.h"
#include "sphere_views.h"
#include "studio_testing.h"
#include "studio_window.h"
#include "texture_view.h"

namespace orbenza::test {
namespace {

using studio::AngleTexts;
using studio::Fraction;
using studio::StartOptions;
using studio::StudioWindow;

// Every pixel its own colour: red follows x, green y.
Picture distinct_pixels(std::int32_t width, std::int32_t height) {
    Bitmap bitmap(width, height, display_format());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            bitmap.set_pixel(x, y, rgb(std::uint8_t(x * 256 / width), std::uint8_t(y * 256 / height), 77));
    return picture_of(std::move(bitmap));
}

AngleTexts texts_of(const StudioWindow& window) {
    return {window.latitude_field()->text(), window.longitude_field()->text(), window.scroll_field()->text()};
}

std::string shown(const AngleTexts& texts) {
    return (texts.latitude + ", " + texts.longitude + ", " + texts.scroll).toStdString();
}

class SphereViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        texture_ = folder_ / "planet.bmp";
        workflow::save_picture(distinct_pixels(64, 32), texture_, {}, {});
    }

    // Opens the texture in a shown window and waits for its projection.
    void Open(StudioWindow& window) {
        window.resize(1200, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QSignalSpy opened(&window, &StudioWindow::texture_opened);
        QSignalSpy shown(&window, &StudioWindow::projection_shown);
        window.open_texture(QString::fromStdString(texture_));
        ASSERT_TRUE(opened.wait(kWait));
        ASSERT_TRUE(shown.count() > 0 || shown.wait(kWait));
    }

    // Waits until the projection of the angles shown last is drawn.
    static void WaitForProjection(StudioWindow& window) {
        QSignalSpy shown(&window, &StudioWindow::projection_shown);
        ASSERT_TRUE(shown.wait(kWait));
        while (shown.wait(300)) {
        }
    }

    ScratchFolder folder_{"sphere-views"};
    std::string texture_;
};

TEST_F(SphereViewsTest, AClickedPixelIsRowZeroOfTheSavedProjection) {
    struct Case {
        std::int32_t x, y;
        const char* scroll;
    };
    const Case cases[] = {
        {5, 0, "90"},      // the texture's top row
        {40, 7, "90"},     //
        {63, 15, "90"},    // last column, just north of the equator
        {0, 16, "90"},     // just south: another rotation reads row 0
        {20, 31, "90"},    // the bottom row
        {33, 22, "12.5"},  // the scroll changes where the southern rows read
    };
    TestWindow window;
    Open(window);
    const Picture texture = workflow::load_texture(texture_, {}).texture;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + " scrolled " + c.scroll);
        window.scroll_field()->setText(c.scroll);
        const QPointF at = window.texture_view()->view_point({(c.x + 0.5) / 64, (c.y + 0.5) / 32});
        QTest::mouseClick(window.texture_view(), Qt::LeftButton, {}, at.toPoint());
        QSignalSpy saved(&window, &StudioWindow::saved);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(saved.wait(kWait));
        const Picture output = workflow::load_texture(saved.at(0).at(0).toString().toStdString(), {}).texture;
        const Colour expected = texture.bitmap()->pixel(c.x, c.y);
        int off = 0;
        for (std::int32_t x = 0; x < output.width(); ++x) off += output.bitmap()->pixel(x, 0) != expected;
        EXPECT_EQ(off, 0) << shown(texts_of(window));
        EXPECT_EQ(window.scroll_field()->text(), c.scroll);
    }
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(SphereViewsTest, EveryAngleChangeUpdatesTheViewsAndUndoesAsOneStep) {
    TestWindow window;
    Open(window);
    auto* stack = window.findChild<QUndoStack*>();
    ASSERT_NE(stack, nullptr);
    const QImage globe_before = window.globe_view()->globe();
    std::vector<AngleTexts> seen{texts_of(window)};

    // Typing: one step for the whole edit, once it is finished with Enter.
    window.latitude_field()->setFocus();
    window.latitude_field()->selectAll();
    QTest::keyClicks(window.latitude_field(), "30.5");
    EXPECT_EQ(stack->count(), 0);
    QTest::keyClick(window.latitude_field(), Qt::Key_Return);
    seen.push_back(texts_of(window));
    // The arrow keys, while a view has the focus.
    window.texture_view()->setFocus();
    QTest::keyClick(window.texture_view(), Qt::Key_Up);
    seen.push_back(texts_of(window));
    QTest::keyClick(window.texture_view(), Qt::Key_Left, Qt::ShiftModifier);
    seen.push_back(texts_of(window));
    QTest::keyClick(window.texture_view(), Qt::Key_PageDown);
    seen.push_back(texts_of(window));
    window.sphere_views()->pole_to_equator(false);
    seen.push_back(texts_of(window));
    // A drag of the globe, one step however far it goes.
    studio::GlobeView* globe = window.globe_view();
    const QPoint centre = globe->rect().center();
    QTest::mousePress(globe, Qt::LeftButton, {}, centre);
    for (int n = 1; n <= 4; ++n) QTest::mouseMove(globe, centre + QPoint(10 * n, -8 * n));
    QTest::mouseRelease(globe, Qt::LeftButton, {}, centre + QPoint(40, -32));
    seen.push_back(texts_of(window));

    const std::vector<std::string> expected = {
        "45, 180, 90", "30.5, 180, 90", "31.5, 180, 90", "31.5, 170, 90", "31.5, 170, 89", "0, 170, 0",
    };
    ASSERT_EQ(seen.size(), expected.size() + 1);
    for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(shown(seen[n]), expected[n]);
    EXPECT_GT(window.latitude_field()->text().toDouble(), 0);     // dragged up: the new pole tilts back
    EXPECT_GT(window.longitude_field()->text().toDouble(), 170);  // dragged right
    ASSERT_EQ(stack->count(), int(expected.size()));
    EXPECT_NE(window.globe_view()->globe(), globe_before);

    // Undone back to the start and redone to the end, a step at a time.
    window.texture_view()->setFocus();
    for (std::size_t n = seen.size() - 1; n-- > 0;) {
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(shown(texts_of(window)), shown(seen[n]));
    }
    for (std::size_t n = 1; n < seen.size(); ++n) {
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(shown(texts_of(window)), shown(seen[n]));
    }
    WaitForProjection(window);

    // The projection and the globe are those of a window started at these angles.
    const AngleTexts last = seen.back();
    TestWindow started({.latitude = last.latitude, .longitude = last.longitude, .scroll = last.scroll, .texture = {}});
    Open(started);
    EXPECT_EQ(window.projection_image(), started.projection_image());
    EXPECT_EQ(window.globe_view()->globe(), started.globe_view()->globe());
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(SphereViewsTest, MarksAndTheGraticuleSurviveTheAnglesExtremes) {
    struct Case {
        const char* latitude;
        const char* longitude;
        const char* scroll;
    };
    const Case cases[] = {
        {"90", "0", "0"},
        {"-90", "360", "90"},
        {"0", "180", "180"},
        {"89.999999", "-720", "1e6"},
        {"-89.999999", "0.000001", "-90"},
        {"1e300", "0", "0"},  // a latitude beyond the grid: no view breaks
    };
    TestWindow window;
    Open(window);
    window.texture_view()->set_graticule(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latitude) + ", " + c.longitude + ", " + c.scroll);
        window.latitude_field()->setText(c.latitude);
        window.longitude_field()->setText(c.longitude);
        window.scroll_field()->setText(c.scroll);
        for (QWidget* view : std::initializer_list<QWidget*>{window.texture_view(), window.globe_view()}) {
            for (const QPoint at : {view->rect().center(), view->rect().topLeft() + QPoint(2, 2),
                                    view->rect().bottomRight() - QPoint(2, 2)})
                QTest::mouseMove(view, at);
            EXPECT_FALSE(view->grab().isNull());
        }
        EXPECT_FALSE(window.grab().isNull());
    }
}

TEST_F(SphereViewsTest, TheStatusBarNamesTheFullSizePixelUnderTheCursor) {
    TestWindow window;
    Open(window);
    const QPointF at = window.texture_view()->view_point({(17 + 0.5) / 64, (9 + 0.5) / 32});
    QTest::mouseMove(window.texture_view(), at.toPoint());
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(),
              "Texture pixel 17, 9: latitude 36.56°, longitude -81.56°");
}

// The marks' double-precision sphere against the exact mapping: the texture
// point a projection pixel's middle shows is inside the pixel map_pixel reads,
// also where the projection is narrower or wider than the texture (the live
// view's width is its own, a multiple of 4 as live_width says).
TEST(SphereFrame, MarksFallOnThePixelsTheMappingReads) {
    struct Case {
        double latitude, longitude, scroll;
        std::int32_t c;
    };
    constexpr std::int32_t b = 720;
    const Case cases[] = {{45, 180, 90, b},   {-30, 12.5, 0, b},   {80, 300, 250, b},   {0, 0, 180, b},
                          {45, 180, 90, 400}, {-30, 12.5, 0, 248}, {80, 300, 250, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + ", " + std::to_string(c.longitude) + ", " + std::to_string(c.scroll) +
                     " at " + std::to_string(c.c));
        const studio::SphereFrame frame(c.latitude, c.longitude, c.scroll);
        const projection::MappingSettings s{b, c.c, c.latitude, c.longitude, c.scroll};
        fpu::Scope scope;
        int off = 0;
        for (std::int32_t i = 1; i < c.c / 2; i += 7)
            for (std::int32_t x = 0; x < c.c; x += 5) {
                const Fraction output{x / double(c.c), i / double(c.c / 2)};
                const Fraction at = frame.texture_of_output(output);
                // On the texture's pole rows any column is the pole.
                if (at.y * (b / 2) < 1 || at.y * (b / 2) > b / 2 - 1) continue;
                const projection::SourcePixel read = projection::map_pixel(s, x, i);
                // A pixel's neighbour where the point falls on its very edge.
                const double dx = std::remainder(at.x * b - (read.x + 0.5), b);
                const double dy = at.y * (b / 2) - (read.y + 0.5);
                off += std::abs(dx) > 0.5001 || std::abs(dy) > 0.5001;
                const Fraction back = frame.output_of_texture(at);
                off += std::abs(std::remainder(back.x - output.x, 1)) > 1e-9 || std::abs(back.y - output.y) > 1e-9;
            }
        EXPECT_EQ(off, 0);
    }
}

}  // namespace
}  // namespace orbenza::test
