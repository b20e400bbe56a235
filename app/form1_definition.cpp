// The form definition of the main window: every control's name, place, size,
// text, tab order and visibility. Controls are created bottom to top, so the
// pictures lie under the labels and the labels under the fields and buttons.
#include "form1.h"

#include <QIcon>

#include "icon.h"

using namespace orbenza::qt;

namespace {

constexpr QSize kClientSize(1024, 256);
constexpr QPoint kDesignedPosition(235, 628);  // until FormCreate centres the window
constexpr const char* kCaption = "Orbenza 0.1 - equirectangular pole re-projection";

}  // namespace

TForm1::TForm1() : TForm(kClientSize, kDesignedPosition) {
    CreateControls();
    setWindowTitle(kCaption);
    setWindowIcon(orbenza_icon());
    OpenPictureDialog1->OnCanClose = [this](bool& CanClose) { OpenPictureDialog1CanClose(CanClose); };
    Button1->OnClick = [this] { Button1Click(); };
    Button2->OnClick = [this] { Button2Click(); };
}

void TForm1::CreateControls() {
    Ima_fish = new TImage(this, "Ima_fish", {512, 0, 512, 256});
    Ima_cyl = new TImage(this, "Ima_cyl", {0, 0, 512, 256});
    Image1 = new TImage(this, "Image1", {152, 104, 352, 142});

    Label1 = new TLabel(this, "Label1", {8, 72}, "latitude");
    Label2 = new TLabel(this, "Label2", {8, 96}, "longitude");
    Label3 = new TLabel(this, "Label3", {8, 120}, "scroll");
    Label4 = new TLabel(this, "Label4", {96, 128}, "deg");
    Label5 = new TLabel(this, "Label5", {96, 104}, "deg");
    Label6 = new TLabel(this, "Label6", {96, 80}, "deg");

    Button1 = new TButton(this, "Button1", {520, 216, 65, 33}, "Project");
    Button2 = new TButton(this, "Button2", {8, 216, 65, 33}, "Texture");
    Edit1 = new TEdit(this, "Edit1", {520, 192, 81, 21}, "4096");
    Edit2 = new TEdit(this, "Edit2", {8, 192, 81, 21}, "4096");
    BegX = new TEdit(this, "BegX", {56, 72, 33, 21}, "45");
    EndX = new TEdit(this, "EndX", {56, 96, 33, 21}, "180");
    Edit3 = new TEdit(this, "Edit3", {56, 120, 33, 21}, "90");

    OpenPictureDialog1 = new TOpenPictureDialog(this, "OpenPictureDialog1");
    OpenPictureDialog1->Filter = "Bitmaps (*.bmp)|*.bmp";

    // Hidden controls take neither mouse nor keyboard.
    for (QWidget* hidden :
         {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2)}) {
        hidden->setVisible(false);
        hidden->setFocusPolicy(Qt::NoFocus);
    }

    // Tab order 0 to 6; hidden fields keep their places but are skipped.
    QWidget* const tab_order[] = {Button1, Button2, Edit1, Edit2, BegX, EndX, Edit3};
    for (std::size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
    // The first visible tab stop has the focus when the window comes up.
    Button1->setFocus();
}
