// The studio window: opening textures, failures told and survived, the
// projection view following the angles, and saving as orbenza-cli saves.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "output_names.h"
#include "picture_files.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "studio_testing.h"
#include "studio_window.h"

namespace orbenza::test {
namespace {

using studio::StartOptions;
using studio::StudioWindow;

// 16-bit RGBA, pixel (1, 2) fully transparent.
Picture transparent_16_bit(std::int32_t width, std::int32_t height) {
    // Starts from the shared gradient in 16-bit RGBA, then rewrites only the alpha sample of each
    // pixel and leaves the colour samples as the gradient made them.
    Bitmap bitmap = gradient_bitmap(width, height, sample_format(PixelFormat::Samples::Rgba, 16));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint16_t alpha = x == 1 && y == 2 ? 0 : 0xFFFF;
            // Each pixel holds four 2-byte samples with alpha fourth, so alpha starts at byte (x *
            // 4 + 3) * 2 of the row; for x = 1 that is byte 14. 0 and 0xFFFF read the same in
            // either byte order, and memcpy needs no uint16_t alignment.
            std::memcpy(bitmap.row(y) + (std::size_t(x) * 4 + 3) * 2, &alpha, sizeof alpha);
        }
    return picture_of(std::move(bitmap));
}

class StudioTest : public ::testing::Test {
protected:
    // Opens `file_name` and waits until its projection is shown (not one
    // of the texture before, still on its way).
    void Open(StudioWindow& window, const std::string& file_name) {
        // The second spy exists only once texture_opened has arrived, so a projection_shown still
        // due for the previous texture is not taken for the new one's. A failed ASSERT ends only
        // Open, not the calling test.
        QSignalSpy opened(&window, &StudioWindow::texture_opened);
        window.open_texture(QString::fromStdString(file_name));
        ASSERT_TRUE(opened.wait(kWait)) << file_name;
        QSignalSpy shown(&window, &StudioWindow::projection_shown);
        ASSERT_TRUE(shown.wait(kWait)) << file_name;
    }

    ScratchFolder folder_{"studio"};
};

TEST_F(StudioTest, OpensTexturesOfEveryFormatAsAReducedCopy) {
    struct Case {
        const char* name;
        Picture picture;
        QSize shown;
    };
    // The last case is wider than the shown copy may be: 4100 columns come out as 2048, and its 3
    // rows scaled by about 2048 / 4100 give 1.5, expected as 1.
    Case cases[] = {
        {"gradient.bmp", gradient_picture(64, 32), {64, 32}},
        {"gradient.png", gradient_picture(48, 24), {48, 24}},
        {"transparent.png", transparent_16_bit(40, 20), {40, 20}},
        {"wide.bmp", gradient_picture(4100, 3), {2048, 1}},
    };
    TestWindow window;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file_name = folder_ / c.name;
        write_picture(c.picture, file_name);
        Open(window, file_name);
        EXPECT_EQ(window.texture_name().toStdString(), file_name);
        const QImage& shown = window.texture_image();
        EXPECT_EQ(shown.size(), c.shown);
        // Pixels are compared only when the copy was not reduced, since only then do its
        // coordinates match the source's one to one.
        if (shown.size() != QSize(c.picture.width(), c.picture.height())) continue;
        const Colour colour = c.picture.bitmap()->pixel(3, 4);
        // Red is read from the low byte of Colour, green from bits 8 to 15 and blue from bit 16
        // up, so a Colour of 0x302010 must show as red 0x10, green 0x20, blue 0x30.
        EXPECT_EQ(shown.pixelColor(3, 4), QColor(int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16)));
        // Only the 16-bit case has a transparent pixel at (1, 2); in every other case that pixel
        // must show fully opaque.
        EXPECT_EQ(shown.pixelColor(1, 2).alpha(), std::string(c.name) == "transparent.png" ? 0 : 255);
    }
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(StudioTest, AFileThatCannotBeReadIsToldAndThePreviousTextureStays) {
    const std::string good = folder_ / "good.png";
    write_picture(gradient_picture(32, 16), good);
    // The standard eight-byte PNG signature followed by text, so the file is taken for a PNG but
    // cannot be decoded.
    std::ofstream(folder_ / "damaged.png", std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
    struct Case {
        const char* name;
    };
    // The damaged file comes twice, so a failure that follows another failure must still be told
    // once and still leave the good texture.
    const Case cases[] = {{"damaged.png"}, {"missing.bmp"}, {"damaged.png"}};
    TestWindow window;
    Open(window, good);
    const QImage texture = window.texture_image();
    const QImage projection = window.projection_image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.errors.clear();
        const std::string file_name = folder_ / c.name;
        QSignalSpy failed(&window, &StudioWindow::failed);
        window.open_texture(QString::fromStdString(file_name));
        ASSERT_TRUE(failed.wait(kWait));
        ASSERT_EQ(window.errors.size(), 1u);
        // The text shown in the window and the one carried by the first argument of failed must be
        // the same.
        EXPECT_EQ(window.errors[0], failed.at(0).at(0).toString());
        // The workflow's line: the file's name first, then what went wrong.
        EXPECT_TRUE(window.errors[0].startsWith(QString::fromStdString(file_name + ": ")))
            << window.errors[0].toStdString();
        EXPECT_EQ(window.texture_name().toStdString(), good);
        EXPECT_EQ(window.texture_image(), texture);
        EXPECT_EQ(window.projection_image(), projection);
    }
}

TEST_F(StudioTest, TheProjectionViewFollowsTheAnglesTypedLast) {
    const std::string texture = folder_ / "texture.bmp";
    write_picture(gradient_picture(64, 32), texture);
    TestWindow window;
    Open(window, texture);
    const QImage at_45 = window.projection_image();
    ASSERT_EQ(at_45.size(), QSize(64, 32));

    QSignalSpy shown(&window, &StudioWindow::projection_shown);
    // Typed in steps as a user would: each setText may start a projection, and "-" is no angle at
    // all, yet only the projection for the last text may be shown.
    for (const char* text : {"3", "30", "-", "-60"}) window.latitude_field()->setText(text);
    ASSERT_TRUE(shown.wait(kWait));
    QTest::qWait(200);  // nothing older may follow
    // Exactly one emission: the results for the earlier texts were dropped, not shown late.
    EXPECT_EQ(shown.count(), 1);

    // A window given latitude -60 and the texture when it is made projects with no typing at all;
    // its picture is what typing -60 last must give.
    TestWindow started_at_60({.latitude = "-60", .texture = QString::fromStdString(texture)});
    QSignalSpy started(&started_at_60, &StudioWindow::projection_shown);
    ASSERT_TRUE(started.wait(kWait));
    EXPECT_EQ(window.projection_image(), started_at_60.projection_image());
    EXPECT_NE(window.projection_image(), at_45);
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(StudioTest, CtrlSSavesBesideTheTextureWhatTheCommandLineSaves) {
    struct Case {
        const char* texture;
        const char* typed;     // latitude as typed, in a French window
        const char* latitude;  // as orbenza-cli is given it
        const char* longitude;
        projection::Resample resample = projection::Resample::Nearest;  // as File > Resampling chose it
    };
    // Each texture comes twice in a row: the first case opens it, the second saves again from the
    // texture already open, with other angles.
    const Case cases[] = {
        {"earth.png", "30.5", "30.5", "180"},
        {"earth.png", "-60", "-60", "12"},  // a second save starts from the texture again
        {"earth.bmp", "30,5", "30.5", "180"},
        {"earth.bmp", "-60", "-60", "12"},
        {"earth.jpg", "30.5", "30.5", "180"},  // made whole in memory, not in bands
        {"earth.jpg", "-60", "-60", "12"},
        {"earth.png", "10", "10", "180", projection::Resample::Bicubic},
        {"earth.bmp", "10", "10", "180", projection::Resample::Lanczos},
    };
    write_picture(gradient_picture(80, 40), folder_ / "earth.png");
    write_picture(gradient_picture(80, 40), folder_ / "earth.bmp");
    write_picture(gradient_picture(80, 40), folder_ / "earth.jpg");
    TestWindow window;
    // In a French window a comma is the decimal mark, so typed "30,5" must be read as 30.5, just
    // as typed "30.5" is.
    window.setLocale(QLocale(QLocale::French, QLocale::France));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.texture) + " at " + c.typed + ", " + c.longitude);
        const std::string texture = folder_ / c.texture;
        // Opening only when the file changes is what makes the second case of each texture save
        // from the texture already open.
        if (window.texture_name().toStdString() != texture) Open(window, texture);
        window.latitude_field()->setText(c.typed);
        window.longitude_field()->setText(c.longitude);
        window.set_resample(c.resample);
        QSignalSpy saved(&window, &StudioWindow::saved);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(saved.wait(kWait));
        // The saved signal's first argument is the written path, which must be the name
        // orbenza-cli picks from the texture and the angle texts, scroll "90" included.
        const std::string output = workflow::default_output_name(texture, c.latitude, c.longitude, "90");
        EXPECT_EQ(saved.at(0).at(0).toString().toStdString(), output);

        // What orbenza-cli does with the same angles.
        const std::string expected = folder_ / (std::string("expected-") + c.texture);
        workflow::LoadedTexture loaded = workflow::load_texture(texture, {});
        workflow::SaveSettings save;
        save.record = workflow::Recording{texture, c.latitude, c.longitude, "90"};
        workflow::project_to_file(loaded, workflow::angles_of(c.latitude, c.longitude, "90"), expected, save, {}, {}, 0,
                                  c.resample);
        const std::string bytes = read_file(output);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == read_file(expected));
        // The record beside it too, with the latitude as orbenza-cli is given it.
        const std::string sidecar = read_file(output + ".xmp");
        // The record must hold the latitude as orbenza-cli takes it, so "30,5" typed in French is
        // recorded as "30.5".
        EXPECT_NE(sidecar.find("orbenza:latitude=\"" + std::string(c.latitude) + "\""), std::string::npos);
        EXPECT_EQ(sidecar, read_file(expected + ".xmp"));
    }
    window.set_resample(projection::Resample::Nearest);  // the choice is kept for the windows after
    EXPECT_TRUE(window.errors.empty());
}

}  // namespace
}  // namespace orbenza::test
