// The main window: the texture on the left, the re-projected picture on the
// right, the angle fields and the two buttons on top of them.
#pragma once

#include <string>

#include "controls.h"
#include "form.h"
#include "picture_dialog.h"

class TForm1 : public orbenza::qt::TForm {
public:
    TForm1();

    // Controls, named as in the form designer. The form owns them.
    orbenza::qt::TImage* Ima_fish;  // the output picture
    orbenza::qt::TImage* Ima_cyl;   // the texture picture
    orbenza::qt::TImage* Image1;    // hidden, never used
    orbenza::qt::TLabel* Label1;
    orbenza::qt::TLabel* Label2;
    orbenza::qt::TLabel* Label3;
    orbenza::qt::TLabel* Label4;
    orbenza::qt::TLabel* Label5;
    orbenza::qt::TLabel* Label6;
    orbenza::qt::TButton* Button1;  // "Project"
    orbenza::qt::TButton* Button2;  // "Texture"
    orbenza::qt::TEdit* Edit1;      // hidden: output width
    orbenza::qt::TEdit* Edit2;      // hidden: texture width
    orbenza::qt::TEdit* BegX;       // latitude, degrees
    orbenza::qt::TEdit* EndX;       // longitude, degrees
    orbenza::qt::TEdit* Edit3;      // scroll, degrees
    orbenza::qt::TOpenPictureDialog* OpenPictureDialog1;

    // --- event handlers ---
    void FormCreate() override;
    void Button1Click();
    void Button2Click();
    void OpenPictureDialog1CanClose(bool& CanClose);

private:
    void CreateControls();  // the form definition (form1_definition.cpp)
    void LoadPicture(orbenza::qt::TImage& image, const std::string& file_name);
    void UpdateWidthFields();
};
