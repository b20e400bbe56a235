// Orbenza: the window program.
#include <cstdio>

#include "application.h"
#include "form1.h"

int main(int argc, char** argv) {
    if (!orbenza::qt::has_display()) {
        std::fputs("orbenza: no display to open a window on; use orbenza-cli to project textures.\n", stderr);
        return 1;
    }
    orbenza::qt::TApplication application(argc, argv);
    auto form = application.CreateForm<TForm1>();
    return application.Run(*form);
}
