// Whole files in and out: a file read into memory in one piece, and a file
// replaced as a whole, never left half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bitmap.h"

namespace orbenza {

// The whole file: its bytes and how many there are.
struct FileBytes {
    ByteBuffer buffer;  // may be longer than the file
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {buffer.data(), size}; }
};

// Reads the whole file `file_name`. Nothing when the file is longer than
// `max_bytes`, which is then not read; the caller names that error.
// Throws CannotOpenFile (also for a folder) or StreamReadError.
std::optional<FileBytes> read_whole_file(const std::string& file_name, std::uint64_t max_bytes);

// Replaces `target` by a file made of `pieces` in order. A symbolic link is
// followed to the file it names, so the link stays. The old file is left as
// it was unless the new one was written whole; a replaced file keeps its
// permissions. Throws CannotCreateFile naming `target`, or StreamWriteError.
void replace_file(const std::string& target, std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace orbenza
