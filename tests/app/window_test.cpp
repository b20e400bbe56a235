// The main window: its controls after start-up, centring, start-up failures,
// the keyboard, and projection runs started from it.
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "texts.h"
#include "window_fixture.h"
#include "window_run.h"

namespace orbenza::test {
namespace {

// The file a run saves when the fields hold their start-up values of 45, 180 and 90; the tests
// check for it to tell whether a run took place.
constexpr const char* kDefaultRunOutput = "45-180-FE.bmp";

// Reads the Qt "text" property, so buttons and line edits are handled alike without knowing their
// class; a widget without that property gives an empty string.
std::string text_of(const QWidget& widget) {
    return widget.property("text").toString().toStdString();
}

// --- start-up state ------------------------------------------------------------------

struct ControlCase {
    // Object name, looked up with findChild on the form.
    const char* name;
    // Geometry relative to the form's client area.
    QRect bounds;
    const char* text;  // nullptr: the control has no text
    // Compared with isVisibleTo(&form), which holds before the form is ever shown.
    bool visible;
};

// Each entry is checked for geometry, visibility and text; a hidden entry must also take no focus,
// so Tab never lands on it.
const ControlCase kControls[] = {
    {"Ima_fish", {512, 0, 512, 256}, nullptr, true},
    {"Ima_cyl", {0, 0, 512, 256}, nullptr, true},
    {"Image1", {152, 104, 352, 142}, nullptr, false},
    {"Button1", {520, 216, 65, 33}, "Project", true},
    {"Button2", {8, 216, 65, 33}, "Texture", true},
    // The width fields follow the 64-pixel default texture.
    {"Edit1", {520, 192, 81, 21}, "64", false},
    {"Edit2", {8, 192, 81, 21}, "64", false},
    {"BegX", {56, 72, 33, 21}, "45", true},
    {"EndX", {56, 96, 33, 21}, "180", true},
    {"Edit3", {56, 120, 33, 21}, "90", true},
};

// No size is listed: the test derives each label's size from its text and font.
struct LabelCase {
    const char* name;
    QPoint position;
    const char* text;
};

const LabelCase kLabels[] = {
    {"Label1", {8, 72}, "latitude"}, {"Label2", {8, 96}, "longitude"}, {"Label3", {8, 120}, "scroll"},
    {"Label4", {96, 128}, "deg"},    {"Label5", {96, 104}, "deg"},     {"Label6", {96, 80}, "deg"},
};

// Start() runs FormCreate without showing the window, so all of this is the state the constructor
// leaves.
TEST_F(WindowTest, StartsWithTheDesignedControlsAndLoadedDefaults) {
    TForm1& form = Start();
    // SetUp wrote both default textures into the working folder, so start-up must raise no error
    // box.
    EXPECT_TRUE(boxes_.empty());
    // The client area is two 512 by 256 pictures side by side.
    EXPECT_EQ(form.size(), QSize(1024, 256));
    // Equal minimum and maximum sizes fix the size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the border must not be dragged";
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(form.windowFlags().testFlag(hint)) << hint;
    // The caption must be the prefix followed by at least one more character.
    const std::string caption = form.Caption();
    EXPECT_EQ(caption.rfind("Orbenza 0.1 - ", 0), 0u) << caption;
    EXPECT_GT(caption.size(), std::string("Orbenza 0.1 - ").size()) << caption;
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_FALSE(form.windowIcon().isNull());

    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        const auto* control = form.findChild<QWidget*>(c.name);
        // EXPECT_NE does not stop the test, so the continue below keeps a missing control from
        // being dereferenced.
        EXPECT_NE(control, nullptr);
        if (control == nullptr) continue;
        EXPECT_EQ(control->geometry(), c.bounds);
        EXPECT_EQ(control->isVisibleTo(&form), c.visible);
        if (c.text != nullptr) {
            EXPECT_EQ(text_of(*control), c.text);
        }
        // A hidden control that could take focus would become a Tab stop the user cannot see.
        if (!c.visible) {
            EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
        }
    }
    for (const LabelCase& c : kLabels) {
        SCOPED_TRACE(c.name);
        const auto* label = form.findChild<QLabel*>(c.name);
        EXPECT_NE(label, nullptr);
        if (label == nullptr) continue;
        // The metrics come from the label's own font, which must equal the form's font anyway.
        const QFontMetrics metrics(label->font());
        EXPECT_EQ(label->text().toStdString(), c.text);
        EXPECT_EQ(label->pos(), c.position);
        // Each label is sized exactly to its text: its width is the text's horizontal advance, its
        // height one line of the font.
        EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance(c.text), metrics.height()));
        EXPECT_EQ(label->font(), form.font());
        // Without autoFillBackground the black Window colour would not be painted behind the white
        // text.
        EXPECT_TRUE(label->autoFillBackground());
        EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::black));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    EXPECT_EQ(form.OpenPictureDialog1->objectName(), "OpenPictureDialog1");
    EXPECT_EQ(form.OpenPictureDialog1->Filter, "Bitmaps (*.bmp)|*.bmp");
    EXPECT_EQ(form.OpenPictureDialog1->FileName, "");
    // Both pictures took the 64-pixel width of the default textures, which the width fields also
    // show.
    EXPECT_EQ(form.Ima_cyl->Picture.width(), kTextureWidth);
    EXPECT_EQ(form.Ima_fish->Picture.width(), kTextureWidth);
    // SetUp gave virgin2.bmp the blue value 200 and virgin1.bmp 100, so this pixel tells which
    // file landed in Ima_fish.
    EXPECT_EQ(form.Ima_fish->Picture.bitmap()->pixel(0, 0), rgb(0, 0, 200)) << "virgin2.bmp goes right";
    // Focus starts on Project, so a bare Enter after start-up runs a projection.
    EXPECT_EQ(form.focusWidget(), form.Button1);
}

TEST_F(WindowTest, StacksPicturesUnderLabelsUnderFieldsAndButtons) {
    TForm1& form = Start();
    struct Hit {
        QPoint at;
        const char* expected;
    };
    // childAt skips hidden widgets, so a point inside a hidden control reaches whatever lies
    // beneath it.
    const Hit kHits[] = {
        {{10, 74}, "Label1"},     // a label over the texture
        {{60, 75}, "BegX"},       // a field over the texture
        {{20, 230}, "Button2"},   // a button over the texture
        {{530, 230}, "Button1"},  // a button over the output picture
        {{30, 200}, "Ima_cyl"},   // hidden Edit2 lets the mouse through
        {{300, 150}, "Ima_cyl"},  // so does hidden Image1
        {{700, 200}, "Ima_fish"},
    };
    for (const Hit& h : kHits) {
        SCOPED_TRACE(::testing::Message() << "at " << h.at.x() << "," << h.at.y());
        // Among overlapping visible children childAt picks the topmost, so these hits check the
        // stacking order.
        const QWidget* hit = form.childAt(h.at);
        EXPECT_EQ(hit != nullptr ? hit->objectName().toStdString() : "(none)", h.expected);
    }
}

struct CentreCase {
    QSize screen;
    QMargins frame;
    QPoint expected;  // outer left, top
};

// The outer size is 1024 plus the left and right frame by 256 plus the top and bottom frame, and
// Left and Top are the screen's width and height minus that outer size, each halved.
const CentreCase kCentring[] = {
    // A 1030 x 281 outer window on 1280 x 1024: 371 is 743 div 2.
    {{1280, 1024}, {3, 22, 3, 3}, {125, 371}},
    // Larger than the screen: negative, no clamping.
    {{800, 600}, {3, 22, 3, 3}, {-115, 159}},
    // div rounds toward zero: -3 div 2 is -1, -1 div 2 is 0.
    {{1027, 280}, {3, 22, 3, 3}, {-1, 0}},
    // No frame reported.
    {{1024, 256}, {0, 0, 0, 0}, {0, 0}},
};

TEST_F(WindowTest, FormCreateCentresTheOuterWindowOnTheScreen) {
    for (const CentreCase& c : kCentring) {
        SCOPED_TRACE(::testing::Message()
                     << "screen " << c.screen.width() << "x" << c.screen.height() << " frame " << c.frame.left() << ","
                     << c.frame.top() << "," << c.frame.right() << "," << c.frame.bottom());
        // The hooks capture the case by reference; it outlives every call, because FormCreate
        // reads them during Start below.
        qt::Screen().SizeHook = [&c] { return c.screen; };
        qt::Screen().FrameHook = [&c](const QWidget&) { return c.frame; };
        // Each call replaces form_, so the previous case's window is destroyed once the new one
        // exists.
        TForm1& form = Start();
        EXPECT_EQ(form.Width(), 1024 + c.frame.left() + c.frame.right());
        EXPECT_EQ(form.Height(), 256 + c.frame.top() + c.frame.bottom());
        EXPECT_EQ(QPoint(form.Left(), form.Top()), c.expected);
    }
}

// --- start-up failures ---------------------------------------------------------------

struct StartFailureCase {
    // The file removed before start-up; the error box must name it.
    const char* missing;  // the box names it
    // virgin1.bmp is read first: when only virgin2.bmp is missing, the texture is already loaded
    // and the output picture stays empty.
    bool texture_loaded;
};

// One case per default file.
const StartFailureCase kStartFailures[] = {
    {"virgin1.bmp", false},
    {"virgin2.bmp", true},
};

TEST_F(WindowTest, FailingDefaultPictureShowsTheBoxBeforeTheWindowAndStopsFormCreate) {
    for (const StartFailureCase& c : kStartFailures) {
        SCOPED_TRACE(c.missing);
        // Both files are rewritten because the previous case deleted one of them.
        write_pattern("virgin1.bmp", kTextureWidth, kTextureHeight);
        write_pattern("virgin2.bmp", kTextureWidth, kTextureHeight);
        std::filesystem::remove(c.missing);
        boxes_.clear();
        // The previous case showed its window; destroying it first keeps MainWindowVisible from
        // finding that old window on screen.
        form_.reset();

        TForm1& form = Start();
        // Exactly one box: FormCreate stops after the first failure.
        EXPECT_EQ(boxes_.size(), 1u);
        if (boxes_.size() == 1) {
            // The message is the cannot-open text filled in with the file name, followed by a
            // period.
            EXPECT_EQ(boxes_[0].box.text, texts::fill_in(texts::kCannotOpenFile, c.missing) + ".");
            EXPECT_EQ(boxes_[0].box.caption, qt::Application().Title());
            // The box came up before the window was on screen.
            EXPECT_FALSE(boxes_[0].form_visible);
        }
        EXPECT_EQ(form.Ima_cyl->Picture.empty(), !c.texture_loaded);
        EXPECT_TRUE(form.Ima_fish->Picture.empty());
        // The width fields keep 4096 rather than following a 64-pixel texture, as FormCreate
        // stopped early.
        EXPECT_EQ(form.Edit1->Text(), "4096");
        EXPECT_EQ(form.Edit2->Text(), "4096");
        // The window comes up where it was designed, uncentred.
        form.show();
        // Not the centred position, since centring did not run.
        EXPECT_EQ(form.pos(), QPoint(235, 628));
    }
    // Every box above took its caption from this title, which the failures leave unchanged.
    EXPECT_EQ(qt::Application().Title(), "app_tests");
}

// --- keyboard --------------------------------------------------------------------------

TEST_F(WindowTest, TabCyclesTheVisibleStopsFromProject) {
    StartShown();
    EXPECT_EQ(FocusName(), "Button1");
    // The hidden Edit1, Edit2 and Image1 are skipped, and the order wraps back to Project.
    for (const char* next : {"Button2", "BegX", "EndX", "Edit3", "Button1"}) {
        // Press sends to the window handle, so Qt routes the key to the focused control.
        Press(Qt::Key_Tab);
        EXPECT_EQ(FocusName(), next);
    }
}

TEST_F(WindowTest, EnterAfterStartRunsAProjectionAndSavesIt) {
    TForm1& form = StartShown();
    // Grabbed before the run, to show below that the displayed pixels change.
    const QImage shown_before = form.Ima_fish->grab().toImage();
    // The checks that follow rely on the run being over by the time the key event returns.
    Press(Qt::Key_Return);

    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(std::filesystem::exists(kDefaultRunOutput));
    EXPECT_EQ(form.Caption(), "98%");  // round(63 * 100 / 64)
    // The window handed the run its fields, pictures and dialog name.
    Picture texture, output;
    texture.load_from_file("virgin1.bmp");
    output.load_from_file("virgin2.bmp");
    workflow::project_fields_and_save({"45", "180", "64", "64", "90"}, texture, output, "", {'.', nullptr},
                                      Path("expected.bmp"));
    EXPECT_TRUE(same_pixels(form.Ima_fish->Picture, output));
    Picture saved;
    saved.load_from_file(kDefaultRunOutput);
    EXPECT_TRUE(same_pixels(saved, output));
    // The new pixels show once the run is over.
    const QImage shown_after = form.Ima_fish->grab().toImage();
    EXPECT_NE(shown_after, shown_before);
    // The grab is converted to RGB32 and compared with the output picture drawn at the control's
    // 512 by 256 size.
    EXPECT_EQ(shown_after.convertToFormat(QImage::Format_RGB32), qt::picture_image(output, QSize(512, 256)));
}

TEST_F(WindowTest, EnterOrEscapeElsewhereDoNothing) {
    TForm1& form = StartShown();
    const std::string caption = form.Caption();
    // Escape while Project has focus must not close the window.
    Press(Qt::Key_Escape);
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    // ASSERT, so that the Enter below goes to the latitude field and not to a button.
    ASSERT_EQ(FocusName(), "BegX");
    Press(Qt::Key_Return);
    Press(Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Caption(), caption);
    // No output file means no run was started.
    EXPECT_FALSE(std::filesystem::exists(kDefaultRunOutput));
    EXPECT_TRUE(boxes_.empty());
}

// --- projection runs ---------------------------------------------------------------------

TEST_F(WindowTest, BadLatitudeShowsItsErrorAndChangesNothing) {
    TForm1& form = StartShown();
    const std::string caption = form.Caption();
    // SetText changes the field without moving focus, so the Enter below still reaches Project.
    form.BegX->SetText("abc");
    Press(Qt::Key_Return);

    ASSERT_EQ(boxes_.size(), 1u);
    // The message is the invalid-float text filled in with the rejected text, followed by a
    // period.
    EXPECT_EQ(boxes_[0].box.text, texts::fill_in(texts::kInvalidFloatText, "abc") + ".");
    EXPECT_EQ(boxes_[0].box.caption, qt::Application().Title());
    EXPECT_EQ(form.Caption(), caption);
    // No file named after the rejected text was saved.
    EXPECT_FALSE(std::filesystem::exists("abc-180-FE.bmp"));
    EXPECT_EQ(form.Edit1->Text(), "64");
    EXPECT_EQ(form.Edit2->Text(), "64");
    Picture untouched;
    untouched.load_from_file("virgin2.bmp");
    // The output picture still holds virgin2.bmp.
    EXPECT_TRUE(same_pixels(form.Ima_fish->Picture, untouched));
    // The window is not left busy after the failure, so a later run can start.
    EXPECT_FALSE(form.Busy());
}

// Pokes at the window the moment a run shows its first caption: a direct
// second click, input sent now, and input queued for later (clicks on
// "Project", Enter, a digit typed into the latitude field). Records every
// caption the window shows.
class PokeDuringRun : public QObject {
public:
    // Installs itself as an event filter on the form; the object must outlive the run it watches.
    explicit PokeDuringRun(TForm1& form) : form_(form) { form.installEventFilter(this); }
    std::vector<std::string> captions;

    // Only the form's title changes are recorded; returning false lets every event still reach the
    // form.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &form_ || event->type() != QEvent::WindowTitleChange) return false;
        captions.push_back(form_.Caption());
        // Pokes only once, when the first caption, "0%", appears.
        if (captions.size() == 1) Poke();
        return false;
    }

private:
    void Poke() {
        QPushButton* project = form_.Button1;
        // click() emits clicked at once, a second request made while the run is still under way.
        project->click();
        // QTest sends these events directly, so they too arrive during the run.
        QTest::mouseClick(project, Qt::LeftButton);
        QTest::keyClick(project, Qt::Key_Return);
        // The button's centre in its own coordinates; the global position is mapped from it.
        const QPointF centre = QRectF(project->rect()).center();
        // Posted events wait in the queue until events are next processed, during the run or after
        // it.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(project, new QMouseEvent(type, centre, project->mapToGlobal(centre),
                                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(project, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        // A digit typed into the latitude field; the test expects it dropped, the field still
        // reading "45".
        QCoreApplication::postEvent(form_.BegX, new QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7"));
    }

    TForm1& form_;
};

// Enter starts the run; PokeDuringRun then adds every other input at its first caption.
TEST_F(WindowTest, InputDuringARunIsDroppedAndStartsNoOtherRun) {
    TForm1& form = StartShown();
    PokeDuringRun poke(form);
    Press(Qt::Key_Return);
    // qWait processes the queued events, so every posted input is delivered before the checks.
    QTest::qWait(50);

    // One run: 0% up to 98% once; a run inside it would make the outer
    // one's percentages go back down.
    ASSERT_FALSE(poke.captions.empty());
    // One run shows "0%" once, then strictly rising percentages up to "98%".
    EXPECT_EQ(poke.captions.front(), "0%");
    EXPECT_EQ(poke.captions.back(), "98%");
    for (std::size_t i = 1; i < poke.captions.size(); ++i)
        EXPECT_LT(std::stoi(poke.captions[i - 1]), std::stoi(poke.captions[i])) << "caption " << i;
    EXPECT_EQ(std::count(poke.captions.begin(), poke.captions.end(), "0%"), 1);
    // The "7" posted to the latitude field was dropped.
    EXPECT_EQ(form.BegX->Text(), "45");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(form.Busy());

    // Once the run is over the window answers again.
    Press(Qt::Key_Return);
    // A second "0%" shows that a new run started once the first was over.
    EXPECT_EQ(std::count(poke.captions.begin(), poke.captions.end(), "0%"), 2);
}

// --- program life --------------------------------------------------------------------------

TEST_F(WindowTest, ClosingTheWindowEndsTheLoopWithExitCodeZero) {
    TForm1& form = Start();
    // A zero-delay timer fires only once the loop is running; without it, Run would never return
    // here.
    QTimer::singleShot(0, &form, [&form] { form.close(); });
    // Closing the main window ends the loop with exit code 0.
    EXPECT_EQ(qt::Application().Run(form), 0);
    EXPECT_FALSE(form.isVisible());
}

TEST(Program, WithoutADisplayPointsToTheCommandLineTool) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes every display and platform setting from the environment, so none is inherited from
    // the test process.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(ORBENZA_PROGRAM, {});
    // ASSERT, so a program that hangs fails the test instead of leaving checks on a running
    // process.
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // A non-zero exit code, with exactly one line on standard error that names orbenza-cli.
    EXPECT_NE(program.exitCode(), 0);
    const QString message = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(message.contains("orbenza-cli")) << message.toStdString();
    EXPECT_EQ(message.count('\n'), 1) << message.toStdString();
}

}  // namespace
}  // namespace orbenza::test
