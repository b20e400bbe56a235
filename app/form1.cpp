// The main window's event handlers.
#include "form1.h"

#include "application.h"
#include "convert.h"
#include "screen.h"
#include "window_run.h"

using namespace orbenza;
using namespace orbenza::qt;

// --- start-up -------------------------------------------------------------------------

void TForm1::FormCreate() {
    LoadPicture(*Ima_cyl, "virgin1.bmp");
    LoadPicture(*Ima_fish, "virgin2.bmp");
    UpdateWidthFields();
    // Centred on the primary screen, frame included; no clamping, so a window
    // larger than the screen hangs over its edges.
    SetTop((Screen().Height() - Height()) / 2);
    SetLeft((Screen().Width() - Width()) / 2);
}

// --- handlers -------------------------------------------------------------------------

void TForm1::Button1Click() {
    RunBusy([this] {
        const workflow::RunFields fields{
            .latitude = BegX->Text(),
            .longitude = EndX->Text(),
            .texture_width = Edit2->Text(),
            .output_width = Edit1->Text(),
            .scroll = Edit3->Text(),
        };
        const workflow::RunContext context{
            .decimal_separator = locale_decimal_separator(),
            .set_caption = [this](const std::string& caption) { SetCaption(caption); },
        };
        // Pixels written before a failure stay, so the pictures repaint
        // however the run ends (an empty one may also have become white).
        struct RepaintWhenDone {
            TForm1& form;
            ~RepaintWhenDone() {
                form.Ima_cyl->Changed();
                form.Ima_fish->Changed();
            }
        } repaint{*this};
        workflow::project_fields_and_save(fields, Ima_cyl->Picture, Ima_fish->Picture, OpenPictureDialog1->FileName,
                                          context);
    });
}

void TForm1::Button2Click() {
    // Whether the user confirmed or cancelled does not matter: the work is
    // done when a name is confirmed.
    OpenPictureDialog1->Execute();
}

void TForm1::OpenPictureDialog1CanClose(bool& /*CanClose*/) {
    const std::string file_name = OpenPictureDialog1->FileName;
    LoadPicture(*Ima_cyl, file_name);
    // The same file again: shared with the texture rather than read twice.
    Ima_fish->Picture.assign(Ima_cyl->Picture);
    Ima_fish->Changed();
    UpdateWidthFields();
}

// --- helpers --------------------------------------------------------------------------

void TForm1::LoadPicture(TImage& image, const std::string& file_name) {
    image.Picture.load_from_file(file_name);
    image.Changed();
}

void TForm1::UpdateWidthFields() {
    // Both widths follow the texture; the output picture's own size is never used.
    const std::string width = int_to_text(Ima_cyl->Picture.width());
    Edit2->SetText(width);
    Edit1->SetText(width);
}
