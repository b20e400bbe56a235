// Whole-file reads and atomic saves against what a folder may hold at the
// name: links, folders, FIFOs, sockets, devices, leftovers of killed saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "bmp.h"
#include "errors.h"
#include "file_io.h"
#include "picture.h"
#include "scratch_folder.h"
#include "texts.h"

namespace orbenza {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "old content";
const std::string kNew = "new content, longer than the old";
const char* const kNotARegularFile = "not a regular file";

class FileIo : public ::testing::Test {
public:  // the table rows' set-up uses these
    std::string path(const std::string& name) const { return dir_ / name; }

    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
        return names;
    }

    // A socket bound at `name`, as a server leaves it.
    void make_socket(const std::string& name) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path(name).c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd);
    }

    static void save(const std::string& target, const std::string& text) {
        const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        replace_file(target, std::span(&piece, 1));
    }

protected:
    test::ScratchFolder dir_{"orbenza-file-io"};
};

fs::file_type type_of(const std::string& path) {
    return fs::symlink_status(path).type();
}

// --- saving -----------------------------------------------------------------------------------

struct SaveCase {
    const char* what;
    std::function<void(FileIo&)> make;  // puts something at or around "out.bmp"
    const char* error_reason;           // nullptr: saved
    std::string written;                // the entry that receives the new content
};

TEST_F(FileIo, SaveTable) {
    const std::string kLongName(255, 'n');  // the longest name a folder takes
    const SaveCase kCases[] = {
        // saved
        {"nothing there", [](FileIo&) {}, nullptr, "out.bmp"},
        {"a file", [](FileIo& t) { t.write("out.bmp", kOld); }, nullptr, "out.bmp"},
        {"the longest name", [](FileIo&) {}, nullptr, kLongName},
        {"link to a file",
         [](FileIo& t) { t.write("real.bmp", kOld), fs::create_symlink("real.bmp", t.path("out.bmp")); }, nullptr,
         "real.bmp"},
        {"dangling link", [](FileIo& t) { fs::create_symlink("real.bmp", t.path("out.bmp")); }, nullptr, "real.bmp"},
        {"dangling link into a folder, through a link",
         [](FileIo& t) {
             fs::create_directory(t.path("sub"));
             fs::create_symlink("sub/last.bmp", t.path("mid.bmp"));
             fs::create_symlink(t.path("mid.bmp"), t.path("out.bmp"));
         },
         nullptr, "sub/last.bmp"},
        // refused, left alone
        {"link loop",
         [](FileIo& t) {
             fs::create_symlink("loop.bmp", t.path("out.bmp")), fs::create_symlink("out.bmp", t.path("loop.bmp"));
         },
         std::strerror(ELOOP), ""},
        {"link to itself", [](FileIo& t) { fs::create_symlink("out.bmp", t.path("out.bmp")); }, std::strerror(ELOOP),
         ""},
        {"folder", [](FileIo& t) { fs::create_directory(t.path("out.bmp")); }, std::strerror(EISDIR), ""},
        {"link to a folder",
         [](FileIo& t) { fs::create_directory(t.path("sub")), fs::create_symlink("sub", t.path("out.bmp")); },
         std::strerror(EISDIR), ""},
        {"FIFO", [](FileIo& t) { ASSERT_EQ(::mkfifo(t.path("out.bmp").c_str(), 0644), 0); }, kNotARegularFile, ""},
        {"socket", [](FileIo& t) { t.make_socket("out.bmp"); }, kNotARegularFile, ""},
        {"missing folder", [](FileIo& t) { fs::create_symlink("none/real.bmp", t.path("out.bmp")); },
         std::strerror(ENOENT), ""},
    };
    for (const bool unnamed : {true, false}) {
        allow_unnamed_temporaries(unnamed);
        for (const SaveCase& c : kCases) {
            const std::string what = std::string(c.what) + (unnamed ? " (unnamed temporary)" : " (named temporary)");
            fs::remove_all(dir_.path());
            fs::create_directory(dir_.path());
            c.make(*this);
            const std::set<std::string> before = entries();
            const auto type_before = type_of(path("out.bmp"));
            const std::string target = c.written == kLongName ? path(kLongName) : path("out.bmp");
            try {
                save(target, kNew);
                EXPECT_EQ(c.error_reason, nullptr) << what << ": saved";
                EXPECT_EQ(read(c.written), kNew) << what;
                EXPECT_EQ(type_of(target),
                          type_before == fs::file_type::not_found ? fs::file_type::regular : type_before)
                    << what << ": a link stays a link";
            } catch (const CannotCreateFile& e) {
                ASSERT_NE(c.error_reason, nullptr) << what << ": " << e.what() << ": " << e.reason();
                EXPECT_EQ(e.what(), texts::fill_in(texts::kCannotCreateFile, target)) << what;
                EXPECT_EQ(e.file(), target) << what;
                EXPECT_EQ(e.reason(), c.error_reason) << what;
                EXPECT_EQ(type_of(path("out.bmp")), type_before) << what << ": left as it was";
                EXPECT_EQ(entries(), before) << what;
            }
            std::set<std::string> expected = before;
            if (!c.error_reason) expected.insert(c.written.substr(0, c.written.find('/')));
            EXPECT_EQ(entries(), expected) << what << ": nothing else in the folder";
        }
    }
    allow_unnamed_temporaries(true);
}

// Large pieces go to the disk straight from memory where their place in a
// page matches their place in the file, and through the cache elsewhere: the
// file holds every byte in order whatever the pieces' sizes and places.
TEST_F(FileIo, LargeSavesHoldEveryByteWhereverThePiecesLie) {
    struct Piece {
        std::size_t at;  // in the memory below, which starts on a page
        std::size_t size;
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
    };
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const Case kCases[] = {
        {"headers, then rows at their place in the file's pages", {{0, 54}, {54, 2 * kMiB + 777}}},
        {"headers, then rows elsewhere in a page", {{0, 54}, {4096, 2 * kMiB + 777}}},
        {"whole pages only", {{0, 2 * kMiB}}},
        {"two large pieces, the second starting mid-page", {{0, kMiB + 100}, {kMiB + 100, kMiB + 5000}}},
        {"a large piece shorter than its first page boundary needs", {{4000, kMiB}}},
        {"small pieces only", {{10, 3}, {0, 4097}}},
    };
    ByteBuffer memory(4 * kMiB);
    for (std::size_t i = 0; i < memory.size(); ++i) memory.data()[i] = std::uint8_t(i * 7 + i / 4096);
    for (const bool unnamed : {true, false}) {
        allow_unnamed_temporaries(unnamed);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", named temporary"));
            std::vector<std::span<const std::uint8_t>> pieces;
            std::string expected;
            for (const Piece& p : c.pieces) {
                pieces.emplace_back(memory.data() + p.at, p.size);
                expected.append(reinterpret_cast<const char*>(memory.data() + p.at), p.size);
            }
            write("out.bmp", kOld);
            replace_file(path("out.bmp"), pieces);
            EXPECT_TRUE(read("out.bmp") == expected);
            EXPECT_EQ(entries(), std::set<std::string>{"out.bmp"});
        }
    }
    allow_unnamed_temporaries(true);
}

// The device row with a node of our own: only where nodes can be made.
TEST_F(FileIo, DeviceAtTheNameIsLeftAlone) {
    if (::mknod(path("out.bmp").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here";
    try {
        save(path("out.bmp"), kNew);
        ADD_FAILURE() << "saved over a device";
    } catch (const CannotCreateFile& e) {
        EXPECT_EQ(e.reason(), kNotARegularFile);
    }
    EXPECT_EQ(type_of(path("out.bmp")), fs::file_type::character);
}

TEST_F(FileIo, ReplacedFileKeepsItsPermissionsAndHardLinksKeepTheOld) {
    write("out.bmp", kOld);
    ::chmod(path("out.bmp").c_str(), 0640);
    fs::create_hard_link(path("out.bmp"), path("other.bmp"));
    save(path("out.bmp"), kNew);
    EXPECT_EQ(fs::status(path("out.bmp")).permissions(), fs::perms(0640));
    EXPECT_EQ(read("out.bmp"), kNew);
    EXPECT_EQ(read("other.bmp"), kOld);
}

// A save removes the hidden temporaries that killed saves left, unless their
// writer still holds them (a lock held by a live save).
TEST_F(FileIo, SaveRemovesAbandonedTemporaries) {
    const std::string abandoned = ".orbenza-save-0123456789abcdef.tmp";
    const std::string held = ".orbenza-save-fedcba9876543210.tmp";
    const std::string unlike = ".orbenza-save-mine.tmp";  // not a name saves make
    for (const std::string& name : {abandoned, held, unlike}) write(name, kOld);
    const int holder = ::open(path(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    save(path("out.bmp"), kNew);
    ::close(holder);
    EXPECT_EQ(entries(), (std::set<std::string>{held, unlike, "out.bmp"}));
}

// --- saving piece by piece ------------------------------------------------------------------

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Memory that starts on a page, each byte telling its place.
ByteBuffer numbered_bytes(std::size_t size) {
    ByteBuffer memory(size);
    for (std::size_t i = 0; i < size; ++i) memory.data()[i] = std::uint8_t(i * 7 + i / 4096);
    return memory;
}

// Headers, then bands of rows whose boundaries fall inside blocks: however
// the bands come (bottom-up bands come last piece first), and whether their
// memory lies at their place in the file's pages (straight to the disk) or
// not (through the cache), the file holds every byte where it belongs.
TEST_F(FileIo, PiecesInAnyOrderMakeTheWholeFile) {
    const std::vector<std::size_t> kSizes = {54, kMiB + 1000, kMiB + 3000, 7, kMiB + 5, 2 * kMiB};
    struct Order {
        const char* what;
        std::vector<std::size_t> pieces;  // indices into kSizes
        bool flushed = false;             // flush_written after each piece
    };
    const Order kOrders[] = {
        {"in order", {0, 1, 2, 3, 4, 5}},
        {"last first", {5, 4, 3, 2, 1, 0}},
        {"shuffled", {2, 5, 0, 4, 1, 3}},
        {"shuffled, flushed between the pieces", {2, 5, 0, 4, 1, 3}, true},
    };
    std::vector<std::size_t> offsets{0};
    for (const std::size_t size : kSizes) offsets.push_back(offsets.back() + size);
    const ByteBuffer memory = numbered_bytes(offsets.back() + 4096);
    for (const std::size_t shift : {std::size_t{0}, std::size_t{8}}) {
        const std::string expected(reinterpret_cast<const char*>(memory.data() + shift), offsets.back());
        for (const Order& order : kOrders) {
            SCOPED_TRACE(std::string(order.what) + (shift ? ", rows elsewhere in a page" : ", rows at their place"));
            write("out.bmp", kOld);
            FileReplacement replacement(path("out.bmp"));
            for (const std::size_t i : order.pieces) {
                replacement.write_at(offsets[i], std::span(memory.data() + shift + offsets[i], kSizes[i]));
                if (order.flushed) replacement.flush_written();
            }
            EXPECT_EQ(read("out.bmp"), kOld) << "not before the commit";
            replacement.commit();
            EXPECT_TRUE(read("out.bmp") == expected);
            EXPECT_EQ(entries(), std::set<std::string>{"out.bmp"});
            EXPECT_THROW(replacement.flush_written(), std::logic_error);
        }
    }
}

// The size limit a write fails beyond, for one test's scope (it holds for
// root too).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    sighandler_t previous_handler_;
    rlimit previous_{};
};

// A save that ends without its commit (dropped, after a failed write, or cut
// short by a signal) leaves the old file byte for byte and nothing else; a
// failed write names the target.
TEST_F(FileIo, UncommittedSavesLeaveTheOldFile) {
    const ByteBuffer memory = numbered_bytes(4 * kMiB);
    auto piece = [&](std::size_t at, std::size_t size) { return std::span(memory.data() + at, size); };
    enum class End { Dropped, FailedWrite, Signal };
    struct Case {
        const char* what;
        End end;
    };
    const Case kCases[] = {
        {"dropped after some pieces", End::Dropped},
        {"a large piece failing after a small one", End::FailedWrite},
        {"the program stopped by a signal", End::Signal},
    };
    for (const bool unnamed : {true, false}) {
        allow_unnamed_temporaries(unnamed);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", named temporary"));
            write("out.bmp", kOld);
            {
                FileReplacement replacement(path("out.bmp"));
                replacement.write_at(3 * kMiB, piece(3 * kMiB, kMiB));
                EXPECT_EQ(entries().size(), unnamed ? 1u : 2u) << "the temporary, named or not";
                if (c.end == End::FailedWrite) {
                    const FileSizeLimit limit(3 * kMiB);
                    replacement.write_at(0, piece(0, 54));
                    try {
                        replacement.write_at(2 * kMiB, piece(2 * kMiB, 2 * kMiB));
                        ADD_FAILURE() << "no error";
                    } catch (const StreamWriteError& e) {
                        EXPECT_EQ(e.what(), texts::kStreamWriteError);
                        EXPECT_EQ(e.file(), path("out.bmp"));
                        EXPECT_EQ(e.reason(), std::strerror(EFBIG));
                    }
                }
                if (c.end == End::Signal) {
                    discard_unfinished_saves();  // as the program's signal handler does
                    EXPECT_EQ(entries(), std::set<std::string>{"out.bmp"});
                }
            }
            EXPECT_EQ(read("out.bmp"), kOld);
            EXPECT_EQ(entries(), std::set<std::string>{"out.bmp"});
        }
    }
    allow_unnamed_temporaries(true);
}

// --- reading ----------------------------------------------------------------------------------

// Only regular files are read: anything else is refused at once, without
// waiting for a writer or reading an endless device.
TEST_F(FileIo, LoadTable) {
    struct Case {
        const char* what;
        std::function<void(FileIo&)> make;  // puts something at "in.bmp"
        const char* reason;
    };
    const Case kCases[] = {
        {"FIFO without a writer", [](FileIo& t) { ASSERT_EQ(::mkfifo(t.path("in.bmp").c_str(), 0644), 0); },
         kNotARegularFile},
        {"endless device", [](FileIo& t) { fs::create_symlink("/dev/zero", t.path("in.bmp")); }, kNotARegularFile},
        {"socket", [](FileIo& t) { t.make_socket("in.bmp"); }, std::strerror(ENXIO)},  // the system refuses to open it
        {"folder", [](FileIo& t) { fs::create_directory(t.path("in.bmp")); }, std::strerror(EISDIR)},
        {"nothing", [](FileIo&) {}, std::strerror(ENOENT)},
    };
    ::alarm(30);  // a load that waits ends the test program instead of hanging it
    for (const Case& c : kCases) {
        fs::remove_all(path("in.bmp"));
        c.make(*this);
        Picture p;
        try {
            p.load_from_file(path("in.bmp"));
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const CannotOpenFile& e) {
            EXPECT_EQ(e.what(), texts::fill_in(texts::kCannotOpenFile, path("in.bmp"))) << c.what;
            EXPECT_EQ(e.file(), path("in.bmp")) << c.what;
            EXPECT_EQ(e.reason(), c.reason) << c.what;
        }
    }
    ::alarm(0);
}

// A loaded picture is its own copy: whatever happens to its file afterwards
// (rewritten in place, cut short, emptied, removed) its pixels stay those
// loaded, and drawing on it leaves the file alone (a picture that kept a
// mapping of its file would fail each of these). Large enough to be read the
// way large textures are.
TEST_F(FileIo, LoadedPictureIsIndependentOfItsFile) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    auto cut_to = [](off_t size) { return [size](const std::string& file) { ::truncate(file.c_str(), size); }; };
    const Case kCases[] = {
        {"rewritten in place",
         [](const std::string& file) {
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(100);
             out << std::string(1 << 20, '\x5A');
         }},
        {"cut to half", cut_to(800000)},
        {"emptied", cut_to(0)},
        {"removed", [](const std::string& file) { fs::remove(file); }},
    };
    Bitmap gradient(700, 600, display_format());
    for (std::int32_t y = 0; y < gradient.height(); ++y)
        for (std::int32_t x = 0; x < gradient.width(); ++x)
            gradient.set_pixel(x, y, rgb(std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)));
    const std::vector<std::uint8_t> file_bytes = bmp::write_bmp(gradient);
    ASSERT_GT(file_bytes.size(), std::size_t{1} << 20);
    const std::string file = path("in.bmp");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file_bytes.data()), std::streamsize(file_bytes.size()));
        Picture picture;
        picture.load_from_file(file);
        c.change(file);
        const Bitmap& loaded = *std::as_const(picture).bitmap();
        EXPECT_TRUE(std::equal(loaded.stored_rows().begin(), loaded.stored_rows().end(), gradient.stored_rows().begin(),
                               gradient.stored_rows().end()));
        if (!fs::exists(file)) continue;
        const std::string before = read("in.bmp");
        picture.canvas().fill(rgb(1, 2, 3));
        EXPECT_EQ(read("in.bmp"), before);
    }
}

}  // namespace
}  // namespace orbenza
