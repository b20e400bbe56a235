// Whole files in and out, through the system's calls.
//
// A save never writes into the file it replaces. It writes a temporary file in
// the destination's folder, flushes it to disk, renames it over the
// destination and flushes the folder, so the name shows the old file or the
// new one, never a part of either. The temporary file is unnamed where the
// filesystem allows (it then vanishes with the process) and receives a hidden
// name only for the rename; elsewhere it is named from the start. It is locked
// while its writer holds it open, so any save that finds a hidden temporary
// it can lock knows that the writer is gone and removes it.
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "errors.h"
#include "memory.h"

namespace orbenza {
namespace {

// Writing straight to the disk: the block that memory, file positions and
// lengths must be whole multiples of (the page, which covers every disk's
// sector), and the smallest piece worth it.
constexpr std::size_t kDirectBlock = 4096;
constexpr std::size_t kDirectFrom = std::size_t{1} << 20;
// Symbolic links followed from the output name before it counts as a loop
// (the system's own limit for a path).
constexpr int kMaxLinkHops = 40;
// Temporary names: hidden, recognisable, and short whatever the destination's
// name, so that every name the folder accepts can be saved.
constexpr std::string_view kTemporaryPrefix = ".orbenza-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 16;  // hexadecimal, random
constexpr std::size_t kTemporaryNameSize = kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() + 1;
// Attempts at a temporary name not yet taken.
constexpr int kNameAttempts = 100;
// Saves in progress at once whose temporaries a signal can still remove.
constexpr std::size_t kPendingSlots = 16;

// The reason a save refuses an entry that is not a file, where the system has no word for it.
constexpr const char* kNotARegularFile = "not a regular file";

std::atomic<bool> g_unnamed_allowed{true};

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::string reason_of(int error_number) {
    return std::generic_category().message(error_number);
}

// Throws `error`, naming the file it concerns and why.
template <class E>
[[noreturn]] void fail(E error, const std::string& file, std::string reason) {
    error.set_source(file, std::move(reason));
    throw error;
}

// --- reading -------------------------------------------------------------------------------

// Reads the rest of `fd` into `f`, growing the buffer only for a file that
// grows or reports no size. False when it passes `max_bytes`.
bool read_rest(int fd, FileBytes& f, std::uint64_t max_bytes, const std::string& file_name) {
    for (;;) {
        if (f.size == f.buffer.size()) {
            if (f.size > max_bytes) return false;
            ByteBuffer larger(static_cast<std::size_t>(std::min<std::uint64_t>(f.size * 2, max_bytes + 1)));
            std::memcpy(larger.data(), f.buffer.data(), f.size);
            f.buffer = std::move(larger);
        }
        const ssize_t n = ::read(fd, f.buffer.data() + f.size, f.buffer.size() - f.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(StreamReadError(), file_name, reason_of(errno));
        if (n == 0) return true;
        f.size += static_cast<std::size_t>(n);
    }
}

// From this size on, a second thread makes the second half of the buffer's
// pages while the read fills the first.
constexpr std::uint64_t kHelpedReadFrom = std::uint64_t{64} << 20;

// Fresh pages cost the system more to make (clear) than the read costs to
// fill them, and a read makes them one by one on one processor: another
// processor makes those of the second half meanwhile. Returns the thread,
// which joins when it goes out of scope; none when the system has no thread
// to spare, as the read alone makes every page anyway.
std::jthread make_pages_ahead(ByteBuffer& buffer) {
    const std::size_t half = buffer.size() / 2 / kHugePage * kHugePage;
    std::uint8_t* second = buffer.data() + half;
    const std::size_t length = buffer.size() - half;
    try {
        return std::jthread([second, length] { ::madvise(second, length, MADV_POPULATE_WRITE); });
    } catch (const std::system_error&) {
        return {};
    }
}

// --- where a save goes -----------------------------------------------------------------------

// The folder part and the last part of a path: "a/b" gives "a" and "b", "b"
// gives "" and "b", "/b" gives "/" and "b".
std::pair<std::string, std::string> split_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// A folder, opened to list it and flush it; without read permission, only to
// work in it by name.
FileDescriptor open_folder(int at, const std::string& path) {
    const char* name = path.empty() ? "." : path.c_str();
    FileDescriptor folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder && errno == EACCES) folder = FileDescriptor(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder;
}

// The regular file a save writes: a name in a folder, existing or not.
struct Destination {
    FileDescriptor folder;
    std::string name;
    bool exists = false;
    mode_t permissions = 0;  // of the existing file
};

// Follows symbolic links from `target` to the regular file to write, or to
// the missing file a dangling link names. Refuses anything else at the name.
Destination destination_of(const std::string& target) {
    auto refuse = [&](std::string reason) { fail(CannotCreateFile(target), target, std::move(reason)); };
    auto [folder_path, name] = split_path(target);
    Destination d{open_folder(AT_FDCWD, folder_path), std::move(name)};
    for (int hop = 0;; ++hop) {
        if (!d.folder) refuse(reason_of(errno));
        if (d.name.empty() || d.name == "." || d.name == "..") refuse(reason_of(EISDIR));
        struct stat info {};
        if (::fstatat(d.folder.get(), d.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return d;
            refuse(reason_of(errno));
        }
        if (S_ISREG(info.st_mode)) {
            d.exists = true;
            d.permissions = info.st_mode & 07777;
            return d;
        }
        if (S_ISDIR(info.st_mode)) refuse(reason_of(EISDIR));
        if (!S_ISLNK(info.st_mode)) refuse(kNotARegularFile);
        if (hop == kMaxLinkHops) refuse(reason_of(ELOOP));
        std::array<char, PATH_MAX> content{};
        const ssize_t length = ::readlinkat(d.folder.get(), d.name.c_str(), content.data(), content.size());
        if (length < 0) refuse(reason_of(errno));
        if (static_cast<std::size_t>(length) == content.size()) refuse(reason_of(ENAMETOOLONG));
        const std::string link(content.data(), static_cast<std::size_t>(length));
        auto [link_folder, link_name] = split_path(link);
        // A relative link is read from the folder that holds it.
        if (!link_folder.empty()) d.folder = open_folder(link.front() == '/' ? AT_FDCWD : d.folder.get(), link_folder);
        d.name = std::move(link_name);
    }
}

// --- temporary files -------------------------------------------------------------------------

bool is_temporary_name(std::string_view name) {
    if (name.size() != kTemporaryNameSize - 1 || !name.starts_with(kTemporaryPrefix) ||
        !name.ends_with(kTemporarySuffix))
        return false;
    const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

using TemporaryName = std::array<char, kTemporaryNameSize>;

TemporaryName fresh_temporary_name() {
    thread_local std::mt19937_64 random{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
                                        static_cast<std::uint64_t>(::getpid())};
    std::uint64_t bits = random();
    TemporaryName name{};
    char* out = std::copy(kTemporaryPrefix.begin(), kTemporaryPrefix.end(), name.data());
    for (std::size_t i = 0; i < kTemporaryDigits; ++i, bits >>= 4) *out++ = "0123456789abcdef"[bits & 0xF];
    std::copy(kTemporarySuffix.begin(), kTemporarySuffix.end(), out);
    return name;
}

// Removes the hidden temporaries in `folder` that no living save holds: a
// writer keeps its temporary locked until it is renamed or removed.
void remove_abandoned_temporaries(int folder) {
    const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;  // a folder we may not list
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temporary_name(entry->d_name)) continue;
        const FileDescriptor file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

// Named temporaries of the saves in progress, for discard_unfinished_saves(),
// which may run in a signal handler: fixed slots and lock-free flags only.
struct PendingName {
    enum : int { kFree, kFilling, kNamed };
    std::atomic<int> state{kFree};
    int folder = -1;
    TemporaryName name{};
};
static_assert(std::atomic<int>::is_always_lock_free);
std::array<PendingName, kPendingSlots> g_pending;

// Holds a temporary's name in the pending list from before the name exists
// until it is gone. When every slot is taken the name is not listed: a
// signal then leaves it for a later save to remove.
class PendingRegistration {
public:
    PendingRegistration(int folder, const TemporaryName& name) {
        for (PendingName& slot : g_pending) {
            int expected = PendingName::kFree;
            if (!slot.state.compare_exchange_strong(expected, PendingName::kFilling, std::memory_order_acquire))
                continue;
            slot.folder = folder;
            slot.name = name;
            slot.state.store(PendingName::kNamed, std::memory_order_release);
            slot_ = &slot;
            return;
        }
    }
    ~PendingRegistration() {
        if (slot_) slot_->state.store(PendingName::kFree, std::memory_order_release);
    }
    PendingRegistration(const PendingRegistration&) = delete;
    PendingRegistration& operator=(const PendingRegistration&) = delete;

private:
    PendingName* slot_ = nullptr;
};

// One stretch of a piece written by one kind of call: through the system's
// file cache, or straight from memory to the disk.
struct Stretch {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
    bool direct = false;
};

// The stretches of the piece `bytes` at `offset`, in file order: the bytes
// that can go to the disk straight from memory are those of a large piece
// whose memory and file positions share their place within a block, from its
// first block boundary in the file to its last. Those blocks hold nothing of
// any other piece. The rest (a piece's first and last partial blocks, which
// it may share with its neighbours, and small or misplaced pieces) goes
// through the cache, whenever each neighbour comes.
std::array<Stretch, 3> stretches_of(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
    std::size_t head = bytes.size(), body = 0;
    if (bytes.size() >= kDirectFrom && (address - offset) % kDirectBlock == 0) {
        head = std::min(bytes.size(), std::size_t((kDirectBlock - offset % kDirectBlock) % kDirectBlock));
        body = (bytes.size() - head) / kDirectBlock * kDirectBlock;
    }
    return {{{offset, bytes.first(head), false},
             {offset + head, bytes.subspan(head, body), true},
             {offset + head + body, bytes.subspan(head + body), false}}};
}

// Turns writing past the file cache on or off; false when the file cannot.
bool set_direct(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Writes one stretch into `fd`. Large rows go straight to the disk where the
// file and the memory allow it: no copy into the file cache, whose fresh pages
// cost more than the disk's own writing, and less left for the flush. A file
// that refuses it (`direct_possible` false from then on) is written through
// the cache. The file is left writing through the cache, whatever happens.
void write_stretch(int fd, Stretch stretch, bool& direct_possible, const std::string& target) {
    bool direct = stretch.direct && direct_possible && set_direct(fd, true);
    auto stop_direct = [&] {
        if (direct) set_direct(fd, false);
        direct = false;
    };
    auto refuse = [&](int error_number) {
        stop_direct();
        fail(StreamWriteError(), target, reason_of(error_number));
    };
    while (!stretch.bytes.empty()) {
        const ssize_t n = ::pwrite(fd, stretch.bytes.data(), stretch.bytes.size(), off_t(stretch.offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && direct) {  // the file's own limits: through the cache instead
            direct_possible = false;
            stop_direct();
            continue;
        }
        if (n < 0) refuse(errno);
        if (n == 0) refuse(EIO);
        stretch.offset += std::uint64_t(n);
        stretch.bytes = stretch.bytes.subspan(std::size_t(n));
        // A short write that left the block grid ends the direct writing.
        if (direct && n % ssize_t(kDirectBlock) != 0) {
            direct_possible = false;
            stop_direct();
        }
    }
    stop_direct();
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary file of one save, in its destination's folder, locked while
// open. Its name, once it has one, is removed again unless it was renamed.
class Temporary {
public:
    // Unnamed where the filesystem can make one and the link can be made
    // through /proc; otherwise named at once.
    Temporary(int folder, const std::string& target) : folder_(folder), target_(target) {
        static const bool proc_available = ::access("/proc/self/fd", X_OK) == 0;
        if (g_unnamed_allowed && proc_available) {
            file_ = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            if (file_) {
                ::flock(file_.get(), LOCK_EX);  // nobody else can reach it yet
                return;
            }
        }
        create_named();
    }

    ~Temporary() {
        if (named_) ::unlinkat(folder_, name_.data(), 0);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return file_.get(); }

    // Puts the written file in place of `destination`.
    void rename_to(const std::string& destination) {
        if (!named_) link_in();
        if (::renameat(folder_, name_.data(), folder_, destination.c_str()) != 0)
            fail(CannotCreateFile(target_), target_, reason_of(errno));
        named_ = false;
        pending_.reset();
    }

private:
    // A fresh hidden name, opened exclusively and locked. A save that was
    // removing abandoned temporaries may have taken the lock first, or
    // removed the name before we locked it: then another name is tried.
    void create_named() {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            name_ = fresh_temporary_name();
            pending_.emplace(folder_, name_);
            FileDescriptor file(::openat(folder_, name_.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!file && errno == EEXIST) continue;
            if (!file) fail(CannotCreateFile(target_), target_, reason_of(errno));
            const bool locked = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
            if (!locked && errno == EWOULDBLOCK) continue;  // being removed
            struct stat ours {
            }, named{};
            if (::fstat(file.get(), &ours) != 0 || ::fstatat(folder_, name_.data(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_file(ours, named))
                continue;  // removed before we locked it
            file_ = std::move(file);
            named_ = true;
            return;
        }
        fail(CannotCreateFile(target_), target_, reason_of(EEXIST));
    }

    // Gives the unnamed file a hidden name, the step before the rename.
    void link_in() {
        const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            name_ = fresh_temporary_name();
            pending_.emplace(folder_, name_);
            if (::linkat(AT_FDCWD, self.c_str(), folder_, name_.data(), AT_SYMLINK_FOLLOW) == 0) {
                named_ = true;
                return;
            }
            if (errno != EEXIST) fail(CannotCreateFile(target_), target_, reason_of(errno));
        }
        fail(CannotCreateFile(target_), target_, reason_of(EEXIST));
    }

    int folder_;
    const std::string& target_;
    FileDescriptor file_;
    TemporaryName name_{};
    bool named_ = false;
    std::optional<PendingRegistration> pending_;
};

// Where the save goes, its folder cleared of abandoned temporaries.
Destination cleared_destination_of(const std::string& target) {
    Destination d = destination_of(target);
    remove_abandoned_temporaries(d.folder.get());
    return d;
}

}  // namespace

// Reads the whole file in one call when its size is known (one byte more, to see the end).
std::optional<FileBytes> read_whole_file(const std::string& file_name, std::uint64_t max_bytes) {
    // Opened without waiting, so that a FIFO without a writer cannot hang the
    // load, and then refused unless it is a regular file: a device such as
    // /dev/zero never ends. The flag changes nothing for a regular file.
    const FileDescriptor file(::open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) fail(CannotOpenFile(file_name), file_name, reason_of(errno));
    if (S_ISDIR(info.st_mode)) fail(CannotOpenFile(file_name), file_name, reason_of(EISDIR));
    if (!S_ISREG(info.st_mode)) fail(CannotOpenFile(file_name), file_name, kNotARegularFile);
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
    FileBytes f;
    f.buffer = ByteBuffer(static_cast<std::size_t>(info.st_size) + 1);
    std::jthread helper;
    if (static_cast<std::uint64_t>(info.st_size) >= kHelpedReadFrom) helper = make_pages_ahead(f.buffer);
    if (!read_rest(file.get(), f, max_bytes, file_name)) return std::nullopt;
    return f;
}

struct FileReplacement::Save {
    explicit Save(const std::string& name)
        : target(name), destination(cleared_destination_of(target)), temporary(destination.folder.get(), target) {}

    const std::string target;
    const Destination destination;
    Temporary temporary;
    bool direct_possible = true;  // false once the file refused it
    bool committed = false;
};

FileReplacement::FileReplacement(const std::string& target) : save_(std::make_unique<Save>(target)) {}

FileReplacement::~FileReplacement() = default;

void FileReplacement::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (save_->committed) throw std::logic_error("a committed save takes no more writes");
    for (const Stretch& stretch : stretches_of(offset, bytes))
        if (!stretch.bytes.empty())
            write_stretch(save_->temporary.fd(), stretch, save_->direct_possible, save_->target);
}

void FileReplacement::flush_written() {
    if (save_->committed) throw std::logic_error("a committed save takes no more writes");
    if (::fdatasync(save_->temporary.fd()) != 0) fail(StreamWriteError(), save_->target, reason_of(errno));
}

void FileReplacement::commit() {
    if (save_->committed) throw std::logic_error("a save is committed once");
    save_->committed = true;
    const Destination& d = save_->destination;
    const int fd = save_->temporary.fd();
    // Filesystems without permission bits refuse this; the save goes on all the same.
    if (d.exists) ::fchmod(fd, d.permissions);
    if (::fsync(fd) != 0) fail(StreamWriteError(), save_->target, reason_of(errno));
    save_->temporary.rename_to(d.name);
    // The new name reaches the disk with its folder. A folder opened without
    // read permission cannot be flushed; the file itself is on disk already.
    ::fsync(d.folder.get());
}

void replace_file(const std::string& target, std::span<const std::span<const std::uint8_t>> pieces) {
    FileReplacement replacement(target);
    std::uint64_t offset = 0;
    for (const auto piece : pieces) {
        replacement.write_at(offset, piece);
        offset += piece.size();
    }
    replacement.commit();
}

void discard_unfinished_saves() noexcept {
    for (PendingName& slot : g_pending)
        if (slot.state.load(std::memory_order_acquire) == PendingName::kNamed)
            ::unlinkat(slot.folder, slot.name.data(), 0);
}

void allow_unnamed_temporaries(bool allowed) {
    g_unnamed_allowed = allowed;
}

}  // namespace orbenza
