// Whole files in and out: a file read into memory in one piece, and a file
// replaced as a whole, never left half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Reads the whole regular file `file_name`. Nothing when the file is longer
// than `max_bytes`, which is then not read; the caller names that error.
// Anything but a regular file (folder, FIFO, device, socket) is refused at
// once, without waiting for it. Throws CannotOpenFile or StreamReadError,
// both naming the file and the system's reason where there is one.
std::optional<FileBytes> read_whole_file(const std::string& file_name, std::uint64_t max_bytes);

// Replaces `target` by a file made of `pieces` in order; the old file is left
// as it was unless the new one was written whole and flushed to disk. A
// replaced file keeps its permission bits; other hard links to it keep the
// old content. A symbolic link is followed to the file it names, which is
// created when missing, and the link stays. A folder, FIFO, socket or device
// at the name, or a link to one or a loop of links, is refused and left
// alone. Throws CannotCreateFile or StreamWriteError, both naming `target`
// and the system's reason where there is one.
//
// The file is written beside its destination, unnamed where the filesystem
// allows, otherwise under a hidden name that a later save in that folder
// removes once the process that made it is gone.
void replace_file(const std::string& target, std::span<const std::span<const std::uint8_t>> pieces);

// An atomic replacement of `target` written piece by piece: the same
// temporary, refusals, flush, rename and folder flush as replace_file.
// Dropped without commit(), the temporary is removed and the target is left
// as it was. A save in progress is one that discard_unfinished_saves() knows.
class FileReplacement {
public:
    // Throws what replace_file throws when it cannot start.
    explicit FileReplacement(const std::string& target);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Not committed: the temporary is removed, the target untouched.
    ~FileReplacement();

    // Writes `bytes` at `offset` of the new file; what no call writes reads
    // as zeros. Pieces may come in any order, one call at a time (from any
    // thread), and are meant not to overlap. Large pieces whose memory
    // address and file offset agree modulo 4096 go to the disk straight from
    // memory for the whole blocks they alone cover; the rest, blocks shared
    // with a neighbouring piece included, goes through the file cache. Throws
    // StreamWriteError naming the target.
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    // Takes what is written so far to the disk (its data, not yet its name).
    // A save written in steps while other work goes on calls it between the
    // steps: the disk then writes out each step meanwhile, and the commit's
    // flush finds little left. Throws StreamWriteError naming the target.
    void flush_written();

    // Flushes, gives the new file the target's name, flushes the folder.
    // Throws StreamWriteError or CannotCreateFile naming the target. Once:
    // a write or a commit after it throws std::logic_error.
    void commit();

private:
    struct Save;
    std::unique_ptr<Save> save_;
};

// Removes the named temporary files of the saves in progress. Safe in a
// signal handler: a program that ends on a signal calls it first.
void discard_unfinished_saves() noexcept;

// Whether saves may write through an unnamed temporary file (default yes);
// off, they always use a hidden named one, as on filesystems without unnamed
// files. For tests.
void allow_unnamed_temporaries(bool allowed);

}  // namespace orbenza
