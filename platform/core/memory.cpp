// Available memory from the system's reports, and byte buffers.
#include "memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "errors.h"

namespace orbenza {

namespace {

// From this size on a buffer is mapped rather than taken from the heap.
constexpr std::size_t kMappedBufferSize = std::size_t{1} << 20;

// Stands for no limit, so std::min in available_memory lets any real figure win over it.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// A "Name:   123 kB" line of /proc/meminfo, in bytes; nothing when missing.
std::uint64_t meminfo_bytes(const std::string& text, const std::string& name) {
    // Searching for "\nName:" keeps a name from matching the tail of a longer one;
    // available_memory prepends a newline so the first line matches too.
    std::string key = "\n";
    key.append(name).append(":");
    const auto at = text.find(key);
    if (at == std::string::npos) return 0;
    // Skips the newline, name and colon; stoull skips the spaces and stops at " kB". Example:
    // "\nSwapFree:   2048 kB" gives 2048 × 1024 = 2097152. A line without digits throws, which
    // available_memory catches.
    return std::stoull(text.substr(at + name.size() + 2)) * 1024;
}

std::string file_text(const std::string& name) {
    // An unreadable file yields an empty string, which every caller here treats as no limit.
    std::ifstream in(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Room left under the memory limit of the process's control group (version 2).
std::uint64_t control_group_room() {
    const std::string groups = file_text("/proc/self/cgroup");
    // Only the version-2 "0::<path>" line is used; without it no group limit applies.
    const auto at = groups.find("0::");
    if (at == std::string::npos) return kUnlimited;
    std::string path = groups.substr(at + 3);
    path = path.substr(0, path.find('\n'));
    std::string folder = "/sys/fs/cgroup";
    // The root group "/" is the mount point itself.
    if (path != "/") folder += path;
    const std::string max = file_text(folder + "/memory.max");
    // A memory.max of "max" means the group sets no limit.
    if (max.empty() || max.rfind("max", 0) == 0) return kUnlimited;
    try {
        const std::uint64_t limit = std::stoull(max);
        const std::uint64_t used = std::stoull(file_text(folder + "/memory.current"));
        // Usage above the limit gives zero room instead of wrapping around.
        return limit > used ? limit - used : 0;
    } catch (const std::exception&) {
        return kUnlimited;
    }
}

}  // namespace

std::uint64_t available_memory() {
    std::string info = "\n";
    info += file_text("/proc/meminfo");
    std::uint64_t room = kUnlimited;
    try {
        // Without a MemAvailable line the report is ignored, and only the group's room counts.
        if (info.find("\nMemAvailable:") != std::string::npos)
            room = meminfo_bytes(info, "MemAvailable") + meminfo_bytes(info, "SwapFree");
    } catch (const std::exception&) {
        // an unreadable report limits nothing
    }
    return std::min(room, control_group_room());
}

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedBufferSize) {
        // The trailing () zero-fills the heap array; anonymous mappings below come zero-filled
        // too.
        data_ = new std::uint8_t[size]();
        return;
    }
    // Example: 3 MiB rounds up to 4 MiB. The next checks catch sizes whose rounding or extra page
    // would wrap.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < size || rounded + kHugePage < rounded || size > available_memory()) throw InsufficientMemory(size);
    mapping_size_ = rounded + kHugePage;  // room to slide to a 2 MiB boundary
    mapping_ = ::mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw InsufficientMemory(size);
    }
    // Rounds the mapping's start up to a 2 MiB boundary; the extra huge page mapped leaves room
    // for all rounded bytes after it.
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping_) + kHugePage - 1) / kHugePage * kHugePage;
    data_ = reinterpret_cast<std::uint8_t*>(start);
    ::madvise(data_, rounded, MADV_HUGEPAGE);  // a hint: without huge pages all still works
}

// Allocates anew at the same size, so the copy never shares memory with the original.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    // Builds the copy before moving it in, so a failed allocation leaves this buffer unchanged.
    if (this != &other) *this = ByteBuffer(other);
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        // Frees this buffer's own memory first; the source is left empty.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

void ByteBuffer::release() noexcept {
    // A mapped buffer is freed through its whole mapping, since data_ may lie inside it.
    if (mapping_)
        ::munmap(mapping_, mapping_size_);
    else
        delete[] data_;
    data_ = nullptr, size_ = 0, mapping_ = nullptr, mapping_size_ = 0;
}

}  // namespace orbenza
