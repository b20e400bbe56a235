#include "desktop_start.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "errors.h"
#include "texts.h"

namespace orbenza::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannot_make_folder(const fs::path& folder, int error) {
    throw Error(ErrorKind::Unspecified, texts::fill_in(texts::kCannotCreateFolder, folder.string()),
                {.file = folder.string(), .reason = std::strerror(error)});
}

// mkdir -p with mode 0700 for every folder made, as the base directory rules
// ask for the data folder itself.
void make_folder(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
        const int error = errno;
        std::error_code ignored;
        if (!fs::is_directory(made, ignored)) cannot_make_folder(folder, error);
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) cannot_make_folder(folder, error ? error.value() : ENOTDIR);
}

// Copies `from` to `to` unless `to` exists. The copy is written under a
// temporary name and linked to its own only when whole, so that a start cut
// short leaves no half texture that later starts would take for the user's.
void copy_unless_there(const fs::path& from, const fs::path& to) {
    std::error_code error;
    if (fs::symlink_status(to, error).type() != fs::file_type::not_found) return;
    if (!fs::is_regular_file(from, error)) return;

    std::string hidden = ".";
    hidden.append(to.filename().string()).append(".XXXXXX");
    std::string temporary = (to.parent_path() / hidden).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        Error failure = CannotCreateFile(to.string());
        failure.set_source(to.string(), std::strerror(errno));
        throw failure;
    }
    ::close(fd);
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    int reason = error ? error.value() : 0;
    if (!error && ::link(temporary.c_str(), to.c_str()) != 0 && errno != EEXIST) {
        // A file system without hard links: a plain rename, the name checked just before.
        reason = errno;
        if (fs::symlink_status(to, error).type() == fs::file_type::not_found &&
            ::rename(temporary.c_str(), to.c_str()) == 0)
            reason = 0;
    }
    ::unlink(temporary.c_str());
    if (reason != 0) {
        Error failure = CannotCreateFile(to.string());
        failure.set_source(to.string(), std::strerror(reason));
        throw failure;
    }
}

std::string home_folder() {
    if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

}  // namespace

bool take_desktop_option(int& argc, char** argv) {
    if (argc < 2 || argv[1] != kDesktopOption) return false;
    for (int i = 1; i < argc; ++i) argv[i] = argv[i + 1];  // argv[argc] is the null pointer
    --argc;
    return true;
}

fs::path user_folder(const char* xdg_data_home, const char* home) {
    if (xdg_data_home != nullptr && fs::path(xdg_data_home).is_absolute()) return fs::path(xdg_data_home) / "orbenza";
    if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".local/share/orbenza";
    return {};
}

fs::path default_textures_folder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = (program.parent_path() / ORBENZA_DATA_FROM_PROGRAM).lexically_normal();
        if (fs::is_directory(installed, error)) return installed;
    }
    return ORBENZA_BUILD_DATA_DIR;
}

void prepare_user_folder(const fs::path& folder, const fs::path& textures) {
    make_folder(folder);
    for (const char* name : kDefaultTextures) copy_unless_there(textures / name, folder / name);
}

std::string enter_user_folder(const fs::path& textures) {
    const std::string home = home_folder();
    const fs::path folder = user_folder(::getenv("XDG_DATA_HOME"), home.c_str());
    if (folder.empty()) return texts::fill_in(texts::kCannotCreateFolder, "$XDG_DATA_HOME/orbenza");
    try {
        prepare_user_folder(folder, textures);
    } catch (const Error& e) {
        return e.what();
    }
    if (::chdir(folder.c_str()) != 0) return texts::fill_in(texts::kCannotCreateFolder, folder.string());
    return {};
}

}  // namespace orbenza::app
