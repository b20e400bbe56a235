// Texture loading through the picture dialog, driven as a person would:
// type a name into the open dialog and confirm it, or cancel it.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "controls.h"
#include "picture_dialog.h"
#include "texts.h"
#include "window_fixture.h"

namespace orbenza::test {
namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

class DialogTest : public WindowTest {
protected:
    // Clicks "Texture" and, once the dialog is up, hands it to `act`, which
    // must confirm or cancel it. Returns when the dialog has closed.
    void UseDialog(TForm1& form, const std::function<void(QFileDialog&)>& act) {
        // click() blocks inside the modal dialog's own event loop, so the timer has to act from
        // within that loop. acted keeps act from running twice, for example when the timer fires
        // again while act is still inside a nested loop.
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || acted) return;
            acted = true;
            act(*dialog);
        });
        poll.start(10);
        form.Button2->click();
        // acted stays false if no QFileDialog ever became the active modal widget, for example
        // when the click opened nothing.
        EXPECT_TRUE(acted);
    }

    static void Confirm(QFileDialog& dialog, const std::string& name) {
        // The line edit is found by its object name. The dialog acts on the name typed there once
        // it is accepted.
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(name));
        static_cast<QDialog&>(dialog).accept();
    }

    // The result is null if there is no child named "preview" or if it is not a TPicturePreview.
    static qt::TPicturePreview* PreviewOf(QFileDialog& dialog) {
        return dynamic_cast<qt::TPicturePreview*>(dialog.findChild<QWidget*>("preview"));
    }
};

// Where a background load waits until the test lets it go on.
class Door {
public:
    // Run by the load. The long limit only keeps a load made on the caller's
    // own thread from hanging the test: it fails instead.
    void Pass() {
        std::unique_lock lock(mutex_);
        // waiting_ is raised and announced before the wait, so LoadWaits on the test's thread can
        // see that a load has arrived.
        ++waiting_;
        changed_.notify_all();
        // The predicate returns as soon as open_ is set, or after kPatience without it. Either way
        // waiting_ drops again, so a Waiting() call afterwards tells whether a load is still held.
        changed_.wait_for(lock, kPatience, [this] { return open_; });
        --waiting_;
    }

    // Whether a load waits here, after giving one the time to arrive.
    bool LoadWaits() {
        std::unique_lock lock(mutex_);
        // This returns true as soon as any load has arrived, and false only after the full 30
        // seconds pass with none.
        return changed_.wait_for(lock, kPatience, [this] { return waiting_ > 0; });
    }

    // Unlike LoadWaits, this answers at once and does not wait.
    bool Waiting() {
        const std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

    void Open() {
        const std::lock_guard lock(mutex_);
        // open_ stays set, so any later Pass goes straight through without waiting.
        open_ = true;
        changed_.notify_all();
    }

private:
    static constexpr std::chrono::seconds kPatience{30};
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Makes the loads of the files given (full paths) wait at their doors; the
// others load at once, all through the picture's own loading.
void HoldLoads(qt::TPicturePreview& preview, std::map<std::string, Door*> doors) {
    // The map of door pointers is copied into the hook, but the Doors themselves must outlive
    // every load that might still call Pass. Files not in the map load at once.
    preview.LoadHook = [doors](Picture& picture, const std::string& file_name) {
        if (auto door = doors.find(file_name); door != doors.end()) door->second->Pass();
        picture.load_from_file(file_name);
    };
}

// Lets every load end and the panes show what they found.
void SettleLoads() {
    // The loads are finished first so their results are already posted. Delivering the posted
    // events then lets each pane apply what its load found.
    qt::TPicturePreview::WaitForLoads();
    QCoreApplication::sendPostedEvents();
}

// Waits, running the event loop, for the pane to show its newest file.
bool Shown(qt::TPicturePreview& preview) {
    // qWaitFor keeps processing events while it polls, so a finished load can reach the pane. It
    // returns false if that has not happened after 30 seconds.
    return QTest::qWaitFor([&] { return !preview.Loading(); }, 30000);
}

TEST_F(DialogTest, ConfirmedTextureFillsBothPicturesAndBothWidthsAndNamesTheNextRun) {
    std::filesystem::create_directories("maps");
    // The pattern's pixel (0,0) is rgb(0,0,30), which both pictures must show after loading.
    write_pattern("maps/tex.bmp", 32, 16, 30);
    const std::string texture = Path("maps/tex.bmp");
    TForm1& form = Start();

    UseDialog(form, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.nameFilters(), QStringList{"Bitmaps (*.bmp)"});
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile) << "no existence check";
        EXPECT_TRUE(dialog.isSizeGripEnabled());
        EXPECT_NE(dialog.findChild<QWidget*>("preview"), nullptr);
        Confirm(dialog, texture);
    });

    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form.OpenPictureDialog1->FileName, texture);
    EXPECT_EQ(form.Ima_cyl->Picture.width(), 32);
    EXPECT_EQ(form.Ima_fish->Picture.width(), 32);
    EXPECT_EQ(form.Ima_cyl->Picture.bitmap()->pixel(0, 0), rgb(0, 0, 30));
    EXPECT_EQ(form.Ima_fish->Picture.bitmap()->pixel(0, 0), rgb(0, 0, 30));
    EXPECT_EQ(form.Edit2->Text(), "32");
    EXPECT_EQ(form.Edit1->Text(), "32");

    form.Button1->click();
    // The run's output takes the texture's stem, "tex", and lands in the texture's folder, "maps".
    EXPECT_TRUE(std::filesystem::exists("maps/tex45-180-FE.bmp"));
    EXPECT_TRUE(boxes_.empty());

    // Opened again, the dialog holds the last confirmed file; cancelling keeps it.
    UseDialog(form, [&](QFileDialog& dialog) {
        // On reopening, the name field holds only the file name and the dialog opens in the file's
        // folder, where the preview loads it again.
        EXPECT_EQ(dialog.findChild<QLineEdit*>("fileNameEdit")->text(), "tex.bmp");
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), Path("maps"));
        qt::TPicturePreview* preview = PreviewOf(dialog);
        EXPECT_TRUE(preview != nullptr && Shown(*preview) && preview->HasPicture());
        dialog.reject();
    });
    EXPECT_EQ(form.OpenPictureDialog1->FileName, texture);
}

TEST_F(DialogTest, CancellingChangesNothing) {
    TForm1& form = Start();
    UseDialog(form, [](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form.OpenPictureDialog1->FileName, "");
    EXPECT_EQ(form.Ima_cyl->Picture.width(), kTextureWidth);
    // The texture and the width field keep their start values, kTextureWidth and "64".
    EXPECT_EQ(form.Edit2->Text(), "64");
}

struct FailingLoadCase {
    const char* name;
    const char* contents;                         // nullptr: no such file
    std::string (*box_text)(const std::string&);  // what the error box says, given the file's full path
    const char* run_output;                       // what the next run saves, named after the failed file
};

// Each case's box text is built from the file's full path or its extension. The run output is
// named after the failed file's stem even though nothing was loaded from it.
const FailingLoadCase kFailingLoads[] = {
    {"missing.bmp", nullptr, [](const std::string& path) { return texts::fill_in(texts::kCannotOpenFile, path) + "."; },
     "missing45-180-FE.bmp"},
    {"broken.bmp", "not a bitmap at all", [](const std::string&) { return std::string(texts::kInvalidBitmap) + "."; },
     "broken45-180-FE.bmp"},
    {"photo.png", "whatever", [](const std::string&) { return texts::fill_in(texts::kUnknownGraphicExtension, "png"); },
     "photo45-180-FE.bmp"},
};

TEST_F(DialogTest, FailingLoadShowsTheBoxOverTheDialogKeepsTheNameAndChangesNothing) {
    for (const FailingLoadCase& c : kFailingLoads) {
        SCOPED_TRACE(c.name);
        if (c.contents != nullptr) std::ofstream(c.name) << c.contents;
        // Each case starts a fresh window and clears the boxes, so the count of one box belongs to
        // this case alone.
        boxes_.clear();
        TForm1& form = Start();
        QWidget* shown_dialog = nullptr;
        UseDialog(form, [&](QFileDialog& dialog) {
            shown_dialog = &dialog;
            Confirm(dialog, Path(c.name));
        });

        EXPECT_EQ(boxes_.size(), 1u);
        if (boxes_.size() == 1) {
            EXPECT_EQ(boxes_[0].box.text, c.box_text(Path(c.name)));
            EXPECT_EQ(boxes_[0].box.over, shown_dialog) << "the box sits over the open dialog";
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog closed all the same";
        EXPECT_EQ(form.OpenPictureDialog1->FileName, Path(c.name));
        EXPECT_EQ(form.Ima_cyl->Picture.width(), kTextureWidth);
        // The fish picture still shows the pixel it had before, so a failed load replaced nothing.
        EXPECT_EQ(form.Ima_fish->Picture.bitmap()->pixel(0, 0), rgb(0, 0, 200));
        EXPECT_EQ(form.Edit2->Text(), "64");
        EXPECT_EQ(form.Edit1->Text(), "64");

        form.Button1->click();
        EXPECT_TRUE(std::filesystem::exists(c.run_output));
    }
}

// --- preview pane ----------------------------------------------------------------------

TEST_F(WindowTest, PreviewLoadsInTheBackgroundAndShowsThePictureFittedWithItsSize) {
    write_pattern("tex.bmp", 400, 200);
    const std::string texture = Path("tex.bmp");
    qt::TPicturePreview preview;
    Door door;
    // Only this texture's load is held; any other file would load at once.
    HoldLoads(preview, {{texture, &door}});

    preview.ShowFile(QString::fromStdString(texture));
    // This is an ASSERT because every check that follows depends on the load still being held at
    // its door.
    ASSERT_TRUE(door.LoadWaits());
    // ShowFile returned while the load waits. Until it ends, the caption has no size, the box
    // shows the empty text and the full-size button stays disabled.
    EXPECT_TRUE(preview.Loading()) << "the selection returned while its load waits";
    EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption));
    EXPECT_EQ(preview.BoxText(), qtext(texts::kPreviewEmpty));
    EXPECT_FALSE(preview.FullSizeButton()->isEnabled());

    door.Open();
    SettleLoads();
    EXPECT_FALSE(preview.Loading());
    EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption) + " (400x200)");
    EXPECT_TRUE(preview.HasPicture());
    EXPECT_TRUE(preview.FullSizeButton()->isEnabled());
    EXPECT_EQ(preview.FullSizeButton()->toolTip(), qtext(texts::kPreviewFullSizeHint));

    // The box shows the picture scaled down to its width, as the window's image controls draw it.
    const auto* box = preview.findChild<QLabel*>("previewBox");
    // The expected image is side by side/2 pixels, the picture's 2:1 ratio fitted to the box's
    // content width.
    const int side = box->contentsRect().width();
    Picture loaded;
    loaded.load_from_file(texture);
    EXPECT_EQ(box->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              qt::picture_image(loaded, QSize(side, side / 2)).convertToFormat(QImage::Format_RGB32));

    // The full-size window shows the picture unscaled, at 400x200.
    QWidget* full_size = preview.ShowFullSize();
    ASSERT_NE(full_size, nullptr);
    const auto* picture = full_size->findChild<QLabel*>();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(400, 200));
    full_size->close();
}

struct MovedOnCase {
    const char* name;
    const char* second;   // selected while the first file's load waits; "" for no file
    const char* caption;  // what follows "Image :" once it loaded
    bool has_picture;
};

const MovedOnCase kMovedOn[] = {
    {"another picture", "b.bmp", " (30x10)", true},
    {"a file that is no picture", "notes.txt", "", false},
    {"no file", "", "", false},
};

TEST_F(WindowTest, PreviewShowsOnlyTheNewestSelectionWhenAnOlderLoadEndsLate) {
    write_pattern("a.bmp", 40, 20);
    write_pattern("b.bmp", 30, 10);
    std::ofstream("notes.txt") << "text";
    for (const MovedOnCase& c : kMovedOn) {
        SCOPED_TRACE(c.name);
        qt::TPicturePreview preview;
        Door first;
        // Only a.bmp is held, so the second selection can finish while the first load is still at
        // its door.
        HoldLoads(preview, {{Path("a.bmp"), &first}});
        preview.ShowFile(QString::fromStdString(Path("a.bmp")));
        ASSERT_TRUE(first.LoadWaits());

        // An empty second name stands for a null QString, which means no file is selected.
        preview.ShowFile(*c.second == '\0' ? QString() : QString::fromStdString(Path(c.second)));
        // The newest selection has to be shown before the first load is let go, so it is the older
        // load that ends late.
        ASSERT_TRUE(Shown(preview));
        EXPECT_TRUE(first.Waiting());
        first.Open();
        SettleLoads();

        EXPECT_FALSE(preview.Loading());
        EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption) + c.caption);
        EXPECT_EQ(preview.HasPicture(), c.has_picture);
        EXPECT_EQ(preview.BoxText(), c.has_picture ? QString() : qtext(texts::kPreviewEmpty));
    }
}

TEST_F(DialogTest, ClosingTheDialogDuringALoadNeitherWaitsForItNorLetsItTouchThePane) {
    write_pattern("tex.bmp", 400, 200);
    const std::string texture = Path("tex.bmp");
    TForm1& form = Start();
    Door door;
    UseDialog(form, [&](QFileDialog& dialog) {
        // If the preview is missing, the door is never reached, and the check after the dialog
        // closes fails.
        if (qt::TPicturePreview* preview = PreviewOf(dialog)) {
            HoldLoads(*preview, {{texture, &door}});
            preview->ShowFile(QString::fromStdString(texture));
            EXPECT_TRUE(door.LoadWaits());
        }
        dialog.reject();
    });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // reject() returned while the load was still held, so closing the dialog did not wait for it
    // to finish.
    EXPECT_TRUE(door.Waiting()) << "the dialog closed while the load still ran";

    door.Open();
    SettleLoads();
    // After the held load ends, no box appears and the file name is unchanged, so the late load
    // touched nothing.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form.OpenPictureDialog1->FileName, "");
}

TEST_F(WindowTest, PreviewOfNoLoadablePictureIsEmpty) {
    std::ofstream("broken.bmp") << "not a bitmap";
    std::ofstream("notes.txt") << "text";
    std::filesystem::create_directory("folder.bmp");
    write_pattern("tex.bmp", 40, 20);
    // The list covers an empty selection, a missing file, broken and non-picture contents, and a
    // folder with a picture's extension.
    for (const char* name : {"", "missing.bmp", "broken.bmp", "notes.txt", "folder.bmp"}) {
        SCOPED_TRACE(name);
        qt::TPicturePreview preview;
        // A loadable picture is shown first, so each case proves that the pane clears an earlier
        // picture rather than just staying empty.
        preview.ShowFile(QString::fromStdString(Path("tex.bmp")));
        SettleLoads();
        ASSERT_TRUE(preview.HasPicture());
        preview.ShowFile(*name == '\0' ? QString() : QString::fromStdString(Path(name)));
        SettleLoads();
        EXPECT_FALSE(preview.Loading());
        EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption));
        EXPECT_EQ(preview.BoxText(), qtext(texts::kPreviewEmpty));
        EXPECT_FALSE(preview.HasPicture());
        EXPECT_FALSE(preview.FullSizeButton()->isEnabled());
    }
}

}  // namespace
}  // namespace orbenza::test
