// Texture loading through the picture dialog, driven as a person would:
// type a name into the open dialog and confirm it, or cancel it.
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>

#include "picture_dialog.h"
#include "texts.h"
#include "window_fixture.h"

namespace orbenza::test {
namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

class DialogTest : public WindowTest {
protected:
    // Clicks "Texture" and, once the dialog is up, hands it to `act`, which
    // must confirm or cancel it. Returns when the dialog has closed.
    void UseDialog(TForm1& form, const std::function<void(QFileDialog&)>& act) {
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
        EXPECT_TRUE(acted);
    }

    static void Confirm(QFileDialog& dialog, const std::string& name) {
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(name));
        static_cast<QDialog&>(dialog).accept();
    }
};

TEST_F(DialogTest, ConfirmedTextureFillsBothPicturesAndBothWidthsAndNamesTheNextRun) {
    std::filesystem::create_directories("maps");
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
    EXPECT_TRUE(std::filesystem::exists("maps/tex45-180-FE.bmp"));
    EXPECT_TRUE(boxes_.empty());

    // Opened again, the dialog holds the last confirmed file; cancelling keeps it.
    UseDialog(form, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("fileNameEdit")->text(), "tex.bmp");
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), Path("maps"));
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
    EXPECT_EQ(form.Edit2->Text(), "64");
}

struct FailingLoadCase {
    const char* name;
    const char* contents;                         // nullptr: no such file
    std::string (*box_text)(const std::string&);  // what the error box says, given the file's full path
    const char* run_output;                       // what the next run saves, named after the failed file
};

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
        EXPECT_EQ(form.Ima_fish->Picture.bitmap()->pixel(0, 0), rgb(0, 0, 200));
        EXPECT_EQ(form.Edit2->Text(), "64");
        EXPECT_EQ(form.Edit1->Text(), "64");

        form.Button1->click();
        EXPECT_TRUE(std::filesystem::exists(c.run_output));
    }
}

// --- preview pane ----------------------------------------------------------------------

TEST_F(WindowTest, PreviewShowsALoadablePictureWithItsSize) {
    write_pattern("tex.bmp", 40, 20);
    qt::TPicturePreview preview;
    preview.ShowFile(QString::fromStdString(Path("tex.bmp")));
    EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption) + " (40x20)");
    EXPECT_TRUE(preview.HasPicture());
    EXPECT_TRUE(preview.FullSizeButton()->isEnabled());
    EXPECT_EQ(preview.FullSizeButton()->toolTip(), qtext(texts::kPreviewFullSizeHint));

    QWidget* full_size = preview.ShowFullSize();
    ASSERT_NE(full_size, nullptr);
    const auto* picture = full_size->findChild<QLabel*>();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(40, 20));
    full_size->close();
}

TEST_F(WindowTest, PreviewOfNoLoadablePictureIsEmpty) {
    std::ofstream("broken.bmp") << "not a bitmap";
    std::ofstream("notes.txt") << "text";
    for (const char* name : {"", "missing.bmp", "broken.bmp", "notes.txt"}) {
        SCOPED_TRACE(name);
        qt::TPicturePreview preview;
        write_pattern("tex.bmp", 40, 20);
        preview.ShowFile(QString::fromStdString(Path("tex.bmp")));
        preview.ShowFile(*name == '\0' ? QString() : QString::fromStdString(Path(name)));
        EXPECT_EQ(preview.CaptionText(), qtext(texts::kPreviewCaption));
        EXPECT_EQ(preview.BoxText(), qtext(texts::kPreviewEmpty));
        EXPECT_FALSE(preview.HasPicture());
        EXPECT_FALSE(preview.FullSizeButton()->isEnabled());
    }
}

}  // namespace
}  // namespace orbenza::test
