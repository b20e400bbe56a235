// A desktop start: the option, the user's folder, its first and later starts,
// and the window working in it.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_start.h"
#include "errors.h"
#include "texts.h"
#include "window_fixture.h"

namespace orbenza::test {
namespace {

namespace fs = std::filesystem;

// The file is opened in binary mode so the text lands byte for byte. The unnamed stream closes at
// the end of the statement, so a read straight after it sees the whole text.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Only the folder's direct entries are listed, by bare file name. The set makes a comparison
// independent of the order the directory yields them in; a missing folder throws from the
// iterator.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Sets an environment variable for one scope (unset: nullptr), then puts back what was there.
class EnvironmentVariable {
public:
    // An old value is kept only when the variable is set, so a variable set to an empty string
    // comes back set and empty, and an unset one comes back unset.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // name_ keeps the caller's pointer rather than a copy, so the name must outlive this object;
    // the string literals used here do.
    ~EnvironmentVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // Copies are deleted so that two objects never restore the same variable, which would put back
    // a stale value.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct OptionCase {
    const char* name;
    std::vector<const char*> arguments;
    bool taken;
    std::vector<std::string> left;  // the arguments Qt is given afterwards
};

// The option counts only as the exact word in argv[1]. When taken, it is removed and the later
// arguments move down one place; in every other case argv is left untouched.
const OptionCase kOptions[] = {
    {"alone", {"orbenza", "--desktop"}, true, {"orbenza"}},
    {"before Qt's options",
     {"orbenza", "--desktop", "-platform", "offscreen"},
     true,
     {"orbenza", "-platform", "offscreen"}},
    {"none", {"orbenza"}, false, {"orbenza"}},
    {"not first",
     {"orbenza", "-platform", "offscreen", "--desktop"},
     false,
     {"orbenza", "-platform", "offscreen", "--desktop"}},
    {"a longer word", {"orbenza", "--desktops"}, false, {"orbenza", "--desktops"}},
};

TEST(DesktopStart, TakesTheOptionOnlyAsTheFirstArgument) {
    for (const OptionCase& c : kOptions) {
        SCOPED_TRACE(c.name);
        // take_desktop_option works on a writable char** the way main receives one, so storage
        // owns modifiable copies and argv ends with a null pointer after the last argument.
        std::vector<std::string> storage(c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());

        EXPECT_EQ(app::take_desktop_option(argc, argv.data()), c.taken);
        ASSERT_EQ(argc, static_cast<int>(c.left.size()));
        // Only the first argc entries are compared, and the entry after them must still be the
        // terminating null once an argument has been removed.
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), c.left);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

struct FolderCase {
    const char* name;
    const char* xdg_data_home;
    const char* home;
    const char* folder;
};

// XDG_DATA_HOME is used only when it is an absolute path. Otherwise the folder is HOME plus
// ".local/share/orbenza", and with no absolute candidate at all the result is an empty path.
const FolderCase kFolders[] = {
    {"XDG_DATA_HOME", "/data/u", "/home/u", "/data/u/orbenza"},
    {"unset", nullptr, "/home/u", "/home/u/.local/share/orbenza"},
    {"empty", "", "/home/u", "/home/u/.local/share/orbenza"},
    {"relative, so ignored", "data", "/home/u", "/home/u/.local/share/orbenza"},
    {"no absolute folder at all", "data", "home", ""},
    {"no home", nullptr, nullptr, ""},
};

TEST(DesktopStart, UserFolderFollowsTheBaseDirectoryRules) {
    for (const FolderCase& c : kFolders) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::user_folder(c.xdg_data_home, c.home), fs::path(c.folder));
    }
}

// user_ sits three levels below scratch_, none of which exist, so a first start has to create
// every level itself.
class PreparedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(installed_);
        write_text(installed_ / "virgin1.bmp", "installed texture");
        write_text(installed_ / "virgin2.bmp", "installed output");
    }

    ScratchFolder scratch_{"orbenza-desktop-start"};
    fs::path installed_ = scratch_.path() / "share";
    fs::path user_ = scratch_.path() / "home/.local/share/orbenza";
};

TEST_F(PreparedFolder, FirstStartMakesAPrivateFolderWithCopiesOfTheTextures) {
    app::prepare_user_folder(user_, installed_);

    EXPECT_EQ(names_in(user_), (std::set<std::string>{"virgin1.bmp", "virgin2.bmp"}));  // no temporary left
    EXPECT_EQ(read_file(user_ / "virgin1.bmp"), "installed texture");
    EXPECT_EQ(read_file(user_ / "virgin2.bmp"), "installed output");
    // Every level the start creates, not only the last one, must be private to the user.
    for (const fs::path& made : {user_, user_.parent_path(), scratch_.path() / "home"}) {
        SCOPED_TRACE(made.string());
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a plain 0700 folder compares equal.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
}

// Presence is checked by name, not by following links. A user's symlink, even a dangling one,
// counts as present and is left alone. Only a name that is truly gone gets a fresh copy.
TEST_F(PreparedFolder, LaterStartsKeepTheUsersFilesAndOnlyCopyMissingOnes) {
    app::prepare_user_folder(user_, installed_);
    write_text(user_ / "virgin1.bmp", "painted by the user");
    fs::remove(user_ / "virgin2.bmp");
    fs::create_symlink("nowhere.bmp", user_ / "virgin2.bmp");  // the user's, dangling or not

    app::prepare_user_folder(user_, installed_);
    EXPECT_EQ(read_file(user_ / "virgin1.bmp"), "painted by the user");
    EXPECT_TRUE(fs::is_symlink(user_ / "virgin2.bmp"));

    fs::remove(user_ / "virgin2.bmp");
    app::prepare_user_folder(user_, installed_);
    EXPECT_EQ(read_file(user_ / "virgin2.bmp"), "installed output");
    EXPECT_EQ(names_in(user_), (std::set<std::string>{"virgin1.bmp", "virgin2.bmp"}));
}

TEST_F(PreparedFolder, ATextureMissingFromTheInstallationIsLeftToTheWindow) {
    fs::remove(installed_ / "virgin2.bmp");
    app::prepare_user_folder(user_, installed_);
    EXPECT_EQ(names_in(user_), (std::set<std::string>{"virgin1.bmp"}));
}

// A regular file where the folder should go blocks both that folder and any folder below it. The
// error names the folder that was asked for, not the file in the way.
TEST_F(PreparedFolder, AFolderThatCannotBeMadeIsNamedInTheWindowsWords) {
    fs::create_directories(user_.parent_path());
    write_text(user_, "a file where the folder goes");
    for (const fs::path& folder : {user_, user_ / "below"}) {
        SCOPED_TRACE(folder.string());
        try {
            app::prepare_user_folder(folder, installed_);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), texts::fill_in(texts::kCannotCreateFolder, folder.string()));
        }
    }
}

// The window started as the desktop starts it: in the user's folder, loading
// and saving there; a folder that cannot be made leaves it where it started.
class DesktopWindowTest : public WindowTest {
protected:
    // This matches XDG_DATA_HOME pointing at folder_/data, which the tests below set.
    fs::path user() const { return folder_.path() / "data/orbenza"; }
};

TEST_F(DesktopWindowTest, RunsInTheUsersFolder) {
    const EnvironmentVariable data("XDG_DATA_HOME", (folder_.path() / "data").c_str());
    // An empty string means success, and the call also changes the process's current directory.
    EXPECT_EQ(app::enter_user_folder(folder_.path()), "");
    EXPECT_EQ(fs::current_path(), user());

    TForm1& form = StartShown();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form.Ima_cyl->Picture.width(), kTextureWidth);
    Press(Qt::Key_Return);
    // The run started by Return saves into the current directory, which is now the user's folder
    // and no longer the start folder.
    EXPECT_TRUE(fs::exists(user() / "45-180-FE.bmp"));
    EXPECT_FALSE(fs::exists(folder_.path() / "45-180-FE.bmp"));
}

TEST_F(DesktopWindowTest, AFailureLeavesTheStartFolder) {
    fs::create_directories(folder_.path() / "data");
    write_text(user(), "a file where the folder goes");
    const EnvironmentVariable data("XDG_DATA_HOME", (folder_.path() / "data").c_str());
    // On failure the message comes back as the return value, not as an exception, and the current
    // directory stays where it was.
    EXPECT_EQ(app::enter_user_folder(folder_.path()), texts::fill_in(texts::kCannotCreateFolder, user().string()));
    EXPECT_EQ(fs::current_path(), folder_.path());
}

}  // namespace
}  // namespace orbenza::test
