// Whole files in and out, through the system's calls.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "errors.h"

namespace orbenza {
namespace {

// Write calls take at most this many pieces at once (the system's iovec limit).
constexpr int kMaxIovecs = 1024;

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A name for the temporary file beside `target`, unlikely to be taken.
std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(seed) + "-" +
           std::to_string(counter++);
}

void write_all(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
    std::vector<iovec> rest;
    rest.reserve(pieces.size());
    for (const auto piece : pieces) rest.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    std::size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, kMaxIovecs));
        const ssize_t n = ::writev(fd, rest.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StreamWriteError();
        auto written = static_cast<std::size_t>(n);
        while (first < rest.size() && written >= rest[first].iov_len) written -= rest[first++].iov_len;
        if (written > 0) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + written;
            rest[first].iov_len -= written;
        }
    }
}

// The file a save writes: a symbolic link is followed to the file it names,
// so that saving through the link keeps the link.
std::string link_destination(const std::string& target) {
    std::error_code ignored;
    if (!std::filesystem::is_symlink(target, ignored)) return target;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ignored);
    return ignored || resolved.empty() ? target : resolved.string();
}

}  // namespace

// Reads the whole file in one call when its size is known (one byte more, to
// see the end), growing the buffer only for files that grow or have no size.
std::optional<FileBytes> read_whole_file(const std::string& file_name, std::uint64_t max_bytes) {
    FileDescriptor file(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode))
        throw CannotOpenFile(file_name);
    const bool sized = S_ISREG(info.st_mode);
    if (sized && static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
    FileBytes f;
    f.buffer = ByteBuffer(sized ? static_cast<std::size_t>(info.st_size) + 1 : 1 << 16);
    for (;;) {
        if (f.size == f.buffer.size()) {
            if (f.size > max_bytes) return std::nullopt;
            ByteBuffer larger(static_cast<std::size_t>(std::min<std::uint64_t>(f.size * 2, max_bytes + 1)));
            std::memcpy(larger.data(), f.buffer.data(), f.size);
            f.buffer = std::move(larger);
        }
        const ssize_t n = ::read(file.fd, f.buffer.data() + f.size, f.buffer.size() - f.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw StreamReadError();
        if (n == 0) return f;
        f.size += static_cast<std::size_t>(n);
    }
}

// Replaces `target` as a whole: the pieces go to a temporary file in the
// same folder, which is flushed to disk and then renamed over the target, so
// a failed save leaves the old file as it was and no half-written one.
void replace_file(const std::string& target, std::span<const std::span<const std::uint8_t>> pieces) {
    const std::string destination = link_destination(target);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(destination);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw CannotCreateFile(target);
    FileDescriptor file(fd);
    try {
        struct stat old {};
        // A replaced file keeps its permissions.
        if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
        write_all(fd, pieces);
        if (::fsync(fd) != 0) throw StreamWriteError();
        file.fd = -1;
        if (::close(fd) != 0) throw StreamWriteError();
        if (::rename(temporary.c_str(), destination.c_str()) != 0) throw CannotCreateFile(target);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace orbenza
