// The studio's file work: cancelled saves and merges leave nothing, Save As
// follows the extension, the merge preview saves the command line's merge,
// the editor's saves bring the preview, drops open, and unsaved work is
// asked about.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor_watch.h"
#include "merge_preview.h"
#include "output_names.h"
#include "picture_files.h"
#include "pictures.h"
#include "round_trip_files.h"
#include "scratch_folder.h"
#include "studio_testing.h"
#include "studio_window.h"

namespace orbenza::test {
namespace {

using studio::SaveChoice;
using studio::StudioWindow;

// A window whose questions, dialogs and editor are scripted.
class ScriptedWindow : public StudioWindow {
public:
    using StudioWindow::StudioWindow;
    // Each message the window would have shown as an error, in order; most tests end by expecting
    // none.
    std::vector<QString> errors;
    // Each question the window asked, recorded before its answer is given, so tests can count them
    // even when the answer stops the action.
    std::vector<QString> questions;
    std::deque<bool> answers;  // given in order; "no" once used up
    // Returned by every ask_file_name call whatever its prompt, so one test picks the painting
    // Ctrl+M merges by setting it first.
    QString file_to_choose;
    // Handed back as is by every ask_save_choice call; a test fills it before pressing
    // Ctrl+Shift+S.
    std::optional<SaveChoice> save_choice;
    // File names the window asked to edit, in order; no editor program is started, so the tests
    // play its saves themselves.
    std::vector<QString> edited;
    std::function<void()> while_asking;  // as the question waits for its answer

protected:
    void show_error(const QString& message) override { errors.push_back(message); }
    bool ask(const QString& question) override {
        questions.push_back(question);
        // The hook runs after the question is recorded and before an answer is taken, so it sees
        // the window in the middle of asking.
        if (while_asking) while_asking();
        // With the queue empty every question is answered "no", so a test that queues nothing
        // still finishes instead of blocking.
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString ask_file_name(const QString&) override { return file_to_choose; }
    std::optional<SaveChoice> ask_save_choice(const QString&) override { return save_choice; }
    void launch_editor(const QString& file_name) override { edited.push_back(file_name); }
};

// Only the folder's direct entries, by file name, in a sorted set: before and after listings
// compare without regard to order, and a subfolder such as "cli" counts as one name.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The projection of `texture` with `angles`, a block of it painted red.
void paint_projection(const std::string& texture, const workflow::Angles& angles, const std::string& painted) {
    workflow::LoadedTexture loaded = workflow::load_texture(texture, {});
    // A side file beside `painted` that keeps its extension last, e.g. "painted.png" gives
    // "painted.png.plain.png", so both files end in the same extension.
    const std::string plain = painted + ".plain" + std::filesystem::path(painted).extension().string();
    workflow::project_to_file(loaded, angles, plain, {});
    workflow::LoadedTexture projection = workflow::load_texture(plain, {});
    // The block covers x 10 to 29 and y 4 to 11, 160 pixels, so the projection must be at least 30
    // wide and 12 high.
    Bitmap& pixels = *projection.texture.bitmap();
    for (std::int32_t y = 4; y < 12; ++y)
        for (std::int32_t x = 10; x < 30; ++x) pixels.set_pixel(x, y, 0x0000FF);
    write_picture(projection.texture, painted);
    // The side file is removed so the folder holds only what the test wrote when it takes its
    // listing of files.
    std::filesystem::remove(plain);
}

class FileActionsTest : public ::testing::Test {
protected:
    // Shortcuts reach the active window only.
    void Show(StudioWindow& window) {
        window.show();
        // A fatal assertion inside a helper returns from the helper only; the calling test goes on
        // unless it checks for the failure.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void Open(StudioWindow& window, const std::string& file_name) {
        // The spy is made before the call, so a texture_opened sent during the call or later is
        // counted; wait fails if none comes in time.
        QSignalSpy opened(&window, &StudioWindow::texture_opened);
        window.open_texture(QString::fromStdString(file_name));
        ASSERT_TRUE(opened.wait(kWait)) << file_name;
    }

    // Shows the window with `texture` open and hands its projection at the
    // default angles to the scripted editor with Ctrl+E, which saves it first.
    void OpenAndEdit(ScriptedWindow& window, const std::string& texture) {
        Show(window);
        Open(window, texture);
        // The spy exists before Ctrl+E is pressed, so the save the shortcut starts cannot be
        // missed.
        QSignalSpy saved(&window, &StudioWindow::saved);
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(saved.wait(kWait));
    }

    // Shared by all of a test's steps; tests whose cases need an empty folder each make their own
    // ScratchFolder instead.
    ScratchFolder folder_{"studio-files"};
};

TEST_F(FileActionsTest, ACancelledSaveOrMergeLeavesNoFile) {
    struct Case {
        const char* texture;
        bool merge;
        bool older_output;  // a file of that name is there before
    };
    const Case cases[] = {
        {"earth.bmp", false, false},  // written in bands
        {"earth.jpg", false, false},  // made whole, then written
        {"earth.png", false, true},
        {"earth.png", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.texture) + (c.merge ? " merged" : " saved"));
        const ScratchFolder folder("studio-cancel");
        const std::string texture = folder / c.texture;
        write_picture(gradient_picture(2048, 1024), texture);
        const std::string painted = folder / "painted.png";
        // Only merge cases need a painting, made at the same angles the default output name uses
        // below.
        if (c.merge) paint_projection(texture, workflow::angles_of("45", "180", "90"), painted);
        // A merge's output sits beside the texture with "-merged" added; a save's takes the
        // default name built from the angles.
        const std::string output = c.merge ? workflow::name_beside(texture, "-merged")
                                           : workflow::default_output_name(texture, "45", "180", "90");
        // Written before the listing, so the older file is part of `before` and must still be
        // there, unchanged, afterwards.
        if (c.older_output) std::ofstream(output) << "older";
        const std::set<std::string> before = files_in(folder.path());

        ScriptedWindow window;
        Open(window, texture);
        QSignalSpy cancelled(&window, &StudioWindow::cancelled);
        QSignalSpy saved(&window, &StudioWindow::saved);
        QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
        if (c.merge)
            window.merge_painting(QString::fromStdString(painted));
        else
            window.save_projection();
        // Called right after starting, before the event loop has run, so the job cannot have
        // reported its end yet.
        window.cancel_work();
        ASSERT_TRUE(cancelled.wait(kWait));
        // A short pause lets any late saved or merge_previewed signal arrive before the counts are
        // checked to be zero.
        QTest::qWait(100);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_EQ(previewed.count(), 0);
        EXPECT_EQ(files_in(folder.path()), before);
        if (c.older_output) {
            EXPECT_EQ(read_file(output), "older");
        }
        EXPECT_TRUE(window.errors.empty());
    }
}

// A window closed while its merge is being made, or once it is made but
// before the window heard of it, leaves no hidden file behind.
TEST_F(FileActionsTest, AWindowClosedDuringAMergeLeavesNoFile) {
    // With `made` false the window is destroyed as soon as the merge starts; with true the worker
    // has a second to finish while no events are processed.
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "merge made" : "merge being made");
        const ScratchFolder folder("studio-gone");
        const std::string texture = folder / "earth.png";
        write_picture(gradient_picture(512, 256), texture);
        const std::string painted = folder / "painted.png";
        paint_projection(texture, workflow::angles_of("45", "180", "90"), painted);
        const std::set<std::string> before = files_in(folder.path());
        {
            ScriptedWindow window;
            Open(window, texture);
            window.merge_painting(QString::fromStdString(painted));
            // The worker makes it while this thread, which brings the window its news, sleeps.
            if (made) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Taken after the inner block, so the window's destructor has already run.
        EXPECT_EQ(files_in(folder.path()), before);
    }
}

// A merge that ends while closing is asked about waits for the answer: its
// preview would take the keys meant for the question. Staying opens it;
// closing leaves no file.
TEST_F(FileActionsTest, AMergeEndingWhileClosingIsAskedWaitsForTheAnswer) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(512, 256), texture);
    const std::string painted = folder_ / "painted.png";
    paint_projection(texture, workflow::angles_of("45", "180", "90"), painted);
    const std::set<std::string> before = files_in(folder_.path());
    for (const bool stay : {true, false}) {
        SCOPED_TRACE(stay ? "stays" : "closes");
        ScriptedWindow window;
        Open(window, texture);
        QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
        window.merge_painting(QString::fromStdString(painted));
        // True means close: staying answers "no" to the close question.
        window.answers = {!stay};
        // Runs while close() waits on its question: the merge is waited for to end, and its
        // preview must neither show nor be signalled meanwhile.
        window.while_asking = [&] {
            const auto* progress = window.findChild<QProgressBar*>();
            // Fails the hook only, returning from the lambda; close() still goes on with the
            // queued answer.
            ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isHidden(); }, kWait));  // the merge ended
            EXPECT_FALSE(window.merge_preview()->isVisible());
            EXPECT_EQ(previewed.count(), 0);
        };
        window.close();
        // One question only: the finished merge must not cause a second one.
        ASSERT_EQ(window.questions.size(), 1u);
        if (stay) {
            // Having stayed, the held-back result now opens its preview exactly once.
            EXPECT_EQ(previewed.count(), 1);
            EXPECT_TRUE(window.merge_preview()->isVisible());
        } else {
            EXPECT_EQ(files_in(folder_.path()), before);
        }
    }
}

TEST_F(FileActionsTest, ACancelledLoadKeepsTheTextureShown) {
    const std::string first = folder_ / "first.png";
    const std::string second = folder_ / "second.bmp";
    write_picture(gradient_picture(64, 32), first);
    write_picture(gradient_picture(256, 128, 7), second);
    ScriptedWindow window;
    Open(window, first);
    // Copied before the second load so it can be compared once that load is cancelled.
    const QImage shown = window.texture_image();
    QSignalSpy opened(&window, &StudioWindow::texture_opened);
    QSignalSpy cancelled(&window, &StudioWindow::cancelled);
    window.open_texture(QString::fromStdString(second));
    window.cancel_work();  // before the load's end can reach the window
    // Checked with no wait: the cancelled signal is expected during cancel_work itself.
    EXPECT_EQ(cancelled.count(), 1);
    // Time for a load that finished anyway to reach the window, had it not been dropped.
    QTest::qWait(500);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(window.texture_name().toStdString(), first);
    EXPECT_EQ(window.texture_image(), shown);
    Open(window, second);  // and the next open works
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(FileActionsTest, SaveAsFollowsTheExtensionWithTheChosenCompressionOrQuality) {
    struct Case {
        const char* name;
        int compression;
        int quality;
    };
    // Both settings are set in every case; the extension decides which the written file depends
    // on. "out.TIFF" checks an upper-case extension.
    const Case cases[] = {
        {"out.png", 9, 90}, {"out.tif", 0, 90},  {"out.TIFF", 6, 90},
        {"out.jpg", 1, 40}, {"out.jpeg", 1, 95}, {"out.bmp", 1, 90},
    };
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(96, 48), texture);
    ScriptedWindow window;
    Show(window);
    Open(window, texture);
    // Set once for every case; the expected runs use 180 and 90, the other fields' values at
    // opening.
    window.latitude_field()->setText("30");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = folder_ / c.name;
        window.save_choice = SaveChoice{QString::fromStdString(output), {}};
        window.save_choice->write.compression = c.compression;
        window.save_choice->write.quality = c.quality;
        QSignalSpy saved(&window, &StudioWindow::saved);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(saved.wait(kWait));

        // A name of its own so the reference run never writes over the window's output.
        const std::string expected = folder_ / (std::string("expected-") + c.name);
        workflow::LoadedTexture loaded = workflow::load_texture(texture, {});
        workflow::SaveSettings settings;
        settings.write.compression = c.compression;
        settings.write.quality = c.quality;
        // The recording holds the texture name and the angles as typed, so it must match the
        // window's for the files to be equal byte for byte.
        settings.record = workflow::Recording{texture, "30", "180", "90"};
        workflow::project_to_file(loaded, workflow::angles_of("30", "180", "90"), expected, settings);
        // Compared with == so a failure does not print both files' bytes.
        EXPECT_TRUE(read_file(output) == read_file(expected));
    }
    // Each case writes a new name, so no overwrite question is ever due.
    EXPECT_TRUE(window.questions.empty());
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(FileActionsTest, TheTextureIsWrittenOverOnlyWhenNamedInSaveAsAndConfirmed) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(64, 32), texture);
    const std::string original = read_file(texture);
    ScriptedWindow window;
    Show(window);
    Open(window, texture);

    // Ctrl+S refuses a default name that is the texture under another name.
    std::filesystem::create_symlink(texture, workflow::default_output_name(texture, "45", "180", "90"));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(200);
    // One error, naming the link the default name points through, and the texture's bytes stay as
    // they were.
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_TRUE(
        window.errors[0].startsWith(QString::fromStdString(workflow::default_output_name(texture, "45", "180", "90"))));
    EXPECT_EQ(read_file(texture), original);

    struct Case {
        bool answer;
        bool replaced;
    };
    // Declined first: a confirmed replace first would leave the declined case comparing against a
    // changed file.
    const Case cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? "confirmed" : "declined");
        window.questions.clear();
        window.answers = {c.answer};
        window.save_projection_to({QString::fromStdString(texture), {}});
        QSignalSpy saved(&window, &StudioWindow::saved);
        // The declined case waits only 300 ms for a save that must not come.
        EXPECT_EQ(saved.wait(c.replaced ? kWait : 300), c.replaced);
        EXPECT_EQ(window.questions.size(), 1u);
        EXPECT_EQ(read_file(texture) != original, c.replaced);
    }
}

TEST_F(FileActionsTest, TheMergePreviewSavesWhatTheCommandLineMergesAndUndoGoesBack) {
    struct Case {
        const char* texture;
        const char* painted;
    };
    // The second case mixes file types between texture and painting.
    const Case cases[] = {{"earth.png", "painted.png"}, {"earth.bmp", "painted.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        const ScratchFolder folder("studio-merge");
        const std::string texture = folder / c.texture;
        write_picture(gradient_picture(128, 64), texture);
        const std::string painted = folder / c.painted;
        paint_projection(texture, workflow::angles_of("30", "20", "90"), painted);

        // orbenza-cli, in a folder of its own: its output has the same name.
        const std::string cli_texture = folder / (std::string("cli/") + c.texture);
        std::filesystem::create_directory(folder / "cli");
        std::filesystem::copy_file(texture, cli_texture);
        // Latitude and longitude match the fields typed below; the scroll is left at its default
        // on both sides. Paths are single-quoted for the shell, output discarded.
        const std::string command = std::string(ORBENZA_CLI) + " -q --latitude 30 --longitude 20 --merge '" + painted +
                                    "' '" + cli_texture + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);

        ScriptedWindow window;
        Show(window);
        Open(window, texture);
        const QImage texture_shown = window.texture_image();
        window.latitude_field()->setText("30");
        window.longitude_field()->setText("20");
        QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
        // Answers the file dialog Ctrl+M opens to pick the painting.
        window.file_to_choose = QString::fromStdString(painted);
        QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
        ASSERT_TRUE(previewed.wait(kWait));
        studio::MergePreview& preview = *window.merge_preview();
        EXPECT_TRUE(preview.isVisible());
        // Prints the preview's whole numbers text on failure.
        EXPECT_TRUE(preview.numbers().contains(QStringLiteral("Conflicts: 0"))) << preview.numbers().toStdString();
        EXPECT_EQ(preview.shown_image().size(), texture_shown.size());
        // Toggled twice: the view flips to the other image and back, and the two must differ.
        preview.before_after()->click();
        const QImage before = preview.shown_image();
        preview.before_after()->click();
        EXPECT_NE(before, preview.shown_image());

        QSignalSpy merged(&window, &StudioWindow::merged);
        QTest::keyClick(&preview, Qt::Key_Return);
        // Counted without waiting: the merge is expected to finish while Return is handled.
        ASSERT_EQ(merged.count(), 1);
        const std::string output = workflow::name_beside(texture, "-merged");
        EXPECT_EQ(merged.at(0).at(0).toString().toStdString(), output);
        // The command line wrote its output beside its copy in cli/, under the same file name.
        EXPECT_TRUE(read_file(output) == read_file(workflow::name_beside(cli_texture, "-merged")));
        EXPECT_EQ(window.texture_name().toStdString(), output);
        EXPECT_NE(window.texture_image(), texture_shown);

        // Undo restores both the name and the image; redo goes back to the merged file.
        window.undo_stack()->undo();
        EXPECT_EQ(window.texture_name().toStdString(), texture);
        EXPECT_EQ(window.texture_image(), texture_shown);
        window.undo_stack()->redo();
        EXPECT_EQ(window.texture_name().toStdString(), output);

        // Escape drops a preview and everything it wrote.
        const std::set<std::string> files = files_in(folder.path());
        window.merge_painting(QString::fromStdString(painted));
        // The same spy still works: wait needs one more signal than it already holds.
        ASSERT_TRUE(previewed.wait(kWait));
        QTest::keyClick(&preview, Qt::Key_Escape);
        EXPECT_FALSE(preview.isVisible());
        EXPECT_EQ(files_in(folder.path()), files);
        EXPECT_TRUE(window.errors.empty());
    }
}

TEST_F(FileActionsTest, APaintingMostlyUnlikeTheProjectionIsAQuestionNotAnError) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(64, 32), texture);
    const std::string unlike = folder_ / "unlike.png";
    write_picture(gradient_picture(64, 32, 250), unlike);
    struct Case {
        bool answer;
        bool previewed;
    };
    const Case cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? "merged all the same" : "not merged");
        ScriptedWindow window;
        Open(window, texture);
        const std::set<std::string> before = files_in(folder_.path());
        window.answers = {c.answer};
        QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
        window.merge_painting(QString::fromStdString(unlike));
        // The declined case gives the preview a second to come, which it must not.
        EXPECT_EQ(previewed.wait(c.previewed ? kWait : 1000), c.previewed);
        ASSERT_EQ(window.questions.size(), 1u);
        // The question begins with the painting's path and ": ".
        EXPECT_TRUE(window.questions[0].startsWith(QString::fromStdString(unlike + ": ")))
            << window.questions[0].toStdString();
        EXPECT_TRUE(window.errors.empty());
        if (!c.previewed) {
            EXPECT_EQ(files_in(folder_.path()), before);
        }
    }
}

TEST_F(FileActionsTest, EachSaveOfTheEditorBringsTheMergePreview) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(128, 64), texture);
    ScriptedWindow window;
    OpenAndEdit(window, texture);
    // The file Ctrl+E saved at the default angles and handed to the editor.
    const std::string projection = workflow::default_output_name(texture, "45", "180", "90");
    ASSERT_EQ(window.edited.size(), 1u);
    EXPECT_EQ(window.edited[0].toStdString(), projection);

    QSignalSpy saved(&window, &StudioWindow::saved);
    QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
    // A second round checks the window still notices saves once the file was replaced by a rename.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        // As editors save: a new file renamed over the old one.
        const std::string written = folder_ / "editor-temporary.png";
        paint_projection(texture, workflow::angles_of("45", "180", "90"), written);
        std::filesystem::rename(written, projection);
        ASSERT_TRUE(previewed.wait(kWait));
        EXPECT_TRUE(window.merge_preview()->isVisible());
        // Escape closes the preview before the next save arrives.
        QTest::keyClick(window.merge_preview(), Qt::Key_Escape);
    }
    // The projection saved already is opened again without being saved.
    window.activateWindow();  // the offscreen platform does not give it back
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The projection exists already, so this second Ctrl+E only hands it to the editor again.
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(window.edited.size(), 2u);
    EXPECT_EQ(saved.count(), 0);  // only the first Ctrl+E saved
    EXPECT_TRUE(window.errors.empty());
}

// A save of the editor that comes while a job runs is merged once it ends.
TEST_F(FileActionsTest, AnEditorSaveDuringAJobIsMergedAfterIt) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(1024, 512), texture);
    ScriptedWindow window;
    OpenAndEdit(window, texture);
    const std::string projection = workflow::default_output_name(texture, "45", "180", "90");
    const std::string painted = folder_ / "painted.png";
    paint_projection(texture, workflow::angles_of("45", "180", "90"), painted);

    QSignalSpy unprojected(&window, &StudioWindow::unprojected);
    QSignalSpy previewed(&window, &StudioWindow::merge_previewed);
    // Starts a job, which is still running when the signal below is sent.
    window.unproject(QString::fromStdString(projection));
    // The editor's save, as the watch tells it, while the unprojection runs.
    emit window.findChild<studio::EditorWatch*>()->changed(QString::fromStdString(painted));
    ASSERT_TRUE(unprojected.wait(kWait));
    // The unprojection ends first; the preview of the held save follows it.
    ASSERT_TRUE(previewed.wait(kWait));
    // The preview's numbers name the painting that was merged.
    EXPECT_TRUE(window.merge_preview()->numbers().contains(QString::fromStdString(painted)))
        << window.merge_preview()->numbers().toStdString();
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(FileActionsTest, ADroppedFileOpens) {
    const std::string texture = folder_ / "dropped.png";
    write_picture(gradient_picture(64, 32), texture);
    ScriptedWindow window;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(texture))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // The drag must be accepted at entry for the drop to be delivered to the window.
    EXPECT_TRUE(enter.isAccepted());
    QSignalSpy opened(&window, &StudioWindow::texture_opened);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    ASSERT_TRUE(opened.wait(kWait));
    EXPECT_EQ(window.texture_name().toStdString(), texture);
}

TEST_F(FileActionsTest, ClosingWithUnsavedWorkAsksFirst) {
    const std::string texture = folder_ / "earth.png";
    write_picture(gradient_picture(64, 32), texture);
    struct Case {
        const char* latitude;  // typed after opening
        bool save;
        bool asked;
    };
    // "45" is the opening latitude, so nothing is unsaved; "10" changes it and is asked about
    // unless saved first.
    const Case cases[] = {{"45", false, false}, {"10", false, true}, {"10", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latitude) + (c.save ? " saved" : ""));
        ScriptedWindow window;
        window.show();
        Open(window, texture);
        window.latitude_field()->setText(c.latitude);
        if (c.save) {
            QSignalSpy saved(&window, &StudioWindow::saved);
            window.save_projection();
            ASSERT_TRUE(saved.wait(kWait));
        }
        // With no queued answer the question gets "no", so close() refuses exactly when the window
        // asked.
        EXPECT_EQ(window.close(), !c.asked);  // "no" to the question
        EXPECT_EQ(window.questions.size(), c.asked ? 1u : 0u);
    }
}

}  // namespace
}  // namespace orbenza::test
