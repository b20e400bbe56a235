// Orbenza: the window program.
#include <cstdio>
#include <string>

#include "application.h"
#include "desktop_start.h"
#include "form1.h"

int main(int argc, char** argv) {
    // The desktop entry starts the window in the user's own folder; from a
    // terminal it works in the folder it is started in.
    const bool from_desktop = orbenza::app::take_desktop_option(argc, argv);
    if (!orbenza::qt::has_display()) {
        std::fputs("orbenza: no display to open a window on; use orbenza-cli to project textures.\n", stderr);
        return 1;
    }
    const std::string failure =
        from_desktop ? orbenza::app::enter_user_folder(orbenza::app::default_textures_folder()) : std::string();
    orbenza::qt::TApplication application(argc, argv);
    // The window still opens, in the folder it was started in, as from a terminal.
    if (!failure.empty()) application.ShowException(failure);
    auto form = application.CreateForm<TForm1>();
    return application.Run(*form);
}
