// A start from the desktop's menu: the window runs in a folder of the user's
// own, so that it finds its default textures and saves where the user can
// write and find the result, not in whatever folder the menu started it in.
// Started without the option, the window keeps the folder it was started in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orbenza::app {

// The option the desktop entry starts the window with.
inline constexpr std::string_view kDesktopOption = "--desktop";

// The textures the window loads at start, from its current folder.
inline constexpr const char* kDefaultTextures[] = {"virgin1.bmp", "virgin2.bmp"};

// Removes the desktop option when it is the first argument, and says whether it was there.
bool take_desktop_option(int& argc, char** argv);

// $XDG_DATA_HOME/orbenza, or `home`/.local/share/orbenza where XDG_DATA_HOME is
// unset, empty or relative (the base directory rules ignore a relative one).
// Empty when neither names an absolute folder.
std::filesystem::path user_folder(const char* xdg_data_home, const char* home);

// The installed default textures: share/orbenza beside the program's own
// folder, else (a program run from the build tree) the build tree's run folder.
std::filesystem::path default_textures_folder();

// Makes `folder` where it is missing (missing parents too, private to the user)
// and copies into it each default texture from `textures` that it lacks. A file
// of that name already there is never replaced. A texture missing from
// `textures` is left out: the window says so when it loads it. Throws
// orbenza::Error, worded as the window words it, when the folder cannot be made
// or a copy cannot be written.
void prepare_user_folder(const std::filesystem::path& folder, const std::filesystem::path& textures);

// Everything a desktop start does before the window: prepares the user's
// folder with the default textures of `textures` (default_textures_folder()
// for the program) and makes it the current folder. Returns the error box's text when
// that fails, and the current folder is then the one the program started in.
std::string enter_user_folder(const std::filesystem::path& textures);

}  // namespace orbenza::app
