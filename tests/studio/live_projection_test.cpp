// The live projection: the reduced copy projected at the view's width is the
// projection a saved run of that width makes of it, pictures shown are never
// written by the next ones made on kept rows, and the window projects at the
// width its view shows, following the view's size.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <string>

#include "live_projection.h"
#include "picture_files.h"
#include "picture_view.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "sphere_views.h"
#include "studio_window.h"

namespace orbenza::test {
namespace {

using studio::LiveProjection;
using studio::StudioWindow;

constexpr int kWait = 30000;  // ms; the machine may be busy

Picture reduced_copy(std::int32_t width, std::int32_t height) {
    return picture_of(studio::display_copy(gradient_bitmap(width, height), StudioWindow::kDisplayWidth));
}

// The projection of `reduced` at width c as a saved run makes it: a c x c/2
// picture of its own unless c is the texture's width.
QImage run_of(const workflow::Angles& angles, const Picture& reduced, std::int32_t c) {
    const projection::MappingSettings s = workflow::settings_for(angles, reduced, c);
    Picture from;
    from.assign(reduced);
    Picture output;
    if (c != reduced.width())
        output.set_bitmap(Bitmap(s.c, s.c / 2, reduced.bitmap()->format()));
    else
        output.assign(reduced);
    projection::project_in_memory(s, from, output);
    return studio::to_image(*output.bitmap());
}

TEST(LiveProjection, IsTheRunOfTheReducedCopyAtTheViewsWidth) {
    struct Case {
        std::int32_t width, height, c;
        workflow::Angles angles;
    };
    const Case cases[] = {
        {64, 32, 40, {45, 180, 90}},  // narrower than the copy
        {64, 32, 64, {-30, 12.5, 0}},
        {64, 40, 64, {80, 300, 250}},  // not 2:1: the rows below the grid stay the texture's
        {64, 40, 30, {0, 0, 180}},
        {200, 100, 4, {45, 180, 90}},
    };
    const LiveProjection live;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.c));
        const Picture reduced = reduced_copy(c.width, c.height);
        const QImage image = live.project(c.angles, reduced, c.c);
        EXPECT_EQ(image.width(), c.c);
        EXPECT_EQ(image, run_of(c.angles, reduced, c.c));
    }
}

TEST(LiveProjection, APictureShownIsNeverWrittenByTheNext) {
    const Picture reduced = reduced_copy(96, 48);
    const workflow::Angles first_angles{45, 180, 90}, second_angles{50, 170, 90}, third_angles{-20, 10, 30};
    QImage first;
    {
        const LiveProjection live;
        first = live.project(first_angles, reduced, 48);
        QImage second = live.project(second_angles, reduced, 48);
        EXPECT_EQ(second, run_of(second_angles, reduced, 48));
        second = QImage();  // its rows are kept for the next
        const QImage third = live.project(third_angles, reduced, 48);
        EXPECT_EQ(third, run_of(third_angles, reduced, 48));
        EXPECT_EQ(live.project(first_angles, reduced, 20), run_of(first_angles, reduced, 20));
    }
    // Still whole, after the projection that made it is gone.
    EXPECT_EQ(first, run_of(first_angles, reduced, 48));
}

TEST(LiveProjection, TheWidthIsTheFittedGridsWithinTheCopy) {
    struct Case {
        QSize view;
        std::int32_t texture_width, c;
    };
    const Case cases[] = {
        {{1600, 800}, 2048, 1600},  {{1603, 900}, 2048, 1600}, {{1000, 301}, 2048, 600},  // a multiple of 4
        {{3000, 2000}, 2048, 2048}, {{1, 1}, 2048, 4},         {{0, 0}, 2048, 4},
        {{100, 100}, 63, 63},       {{62, 40}, 63, 60},        {{1, 1}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.view.width()) + " x " + std::to_string(c.view.height()));
        EXPECT_EQ(studio::live_width(c.view, c.texture_width), c.c);
    }
}

TEST(LiveProjection, TheWindowProjectsAtTheWidthItsViewShows) {
    ScratchFolder folder{"live-projection"};
    const std::string texture = folder / "wide.bmp";
    workflow::save_picture(gradient_picture(1024, 512), texture, {}, {});
    StudioWindow window;
    window.resize(1200, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy opened(&window, &StudioWindow::texture_opened);
    window.open_texture(QString::fromStdString(texture));
    ASSERT_TRUE(opened.wait(kWait));
    const Picture reduced = reduced_copy(1024, 512);
    const workflow::Angles angles{45, 180, 90};
    for (const int window_width : {1200, 900}) {
        SCOPED_TRACE(window_width);
        window.resize(window_width, 600);
        const studio::ProjectionView* view = window.projection_view();
        const std::int32_t c = view->wanted_width(1024);
        // Projections of the sizes the window went through may come first.
        QSignalSpy shown(&window, &StudioWindow::projection_shown);
        while (window.projection_image().width() != c) ASSERT_TRUE(shown.wait(kWait));
        EXPECT_LT(c, 1024);
        // The offscreen platform's ratio is 1.
        EXPECT_EQ(c, std::min(view->width(), 2 * view->height()) / 4 * 4);
        EXPECT_EQ(window.projection_image(), run_of(angles, reduced, c));
    }
}

}  // namespace
}  // namespace orbenza::test
