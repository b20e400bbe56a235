// Draws the window as it looks after start-up and one projection run with
// the default textures (run in the folder that holds them) into a PNG file.
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "application.h"
#include "form1.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_screenshot FILE.png\n", stderr);
        return 2;
    }
    orbenza::qt::TApplication application(argc, argv);
    bool failed = false;
    application.ErrorBoxHook = [&failed](const orbenza::qt::ErrorBox& box) {
        std::fprintf(stderr, "make_screenshot: %s\n", box.text.c_str());
        failed = true;
    };
    auto form = application.CreateForm<TForm1>();
    form->show();
    form->Button1->click();
    QApplication::processEvents();
    if (failed || !form->grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
    return 0;
}
