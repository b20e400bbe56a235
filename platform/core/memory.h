// Memory: how much the process can still take, and the zero-filled byte
// buffers that hold pictures, large ones on huge pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbenza {

// The size and alignment of a huge page.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Bytes of memory the process can still take: what the system reports as
// available (free, and reclaimable caches) plus free swap, within the limit
// of the process's control group when it has one.
std::uint64_t available_memory();

// Zero-filled bytes. Large buffers are mapped from the system on 2 MiB
// boundaries and asked for huge pages: touching a texture's worth of fresh
// 4 KiB pages one by one costs several times more than reading its file.
// Since the system hands out mappings it may not be able to fill, a large
// buffer is first checked against available_memory().
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Throws InsufficientMemory naming the size (std::bad_alloc for a small one).
    explicit ByteBuffer(std::size_t size);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // the whole mapping around data_, when mapped
    std::size_t mapping_size_ = 0;
};

}  // namespace orbenza
