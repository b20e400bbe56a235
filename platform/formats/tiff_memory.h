// TIFF files in memory through libtiff: the I/O procedures, and the
// messages libtiff reports for one file. Shared by the TIFF reader, writer
// and strip compressors.
//
// Libtiff reports errors and warnings through handlers; ours keep the last
// error for the exception and pass warnings on only when asked, so nothing
// reaches the terminal by itself.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orbenza::formats {

// The file in memory, as libtiff's I/O procedures see it.
struct MemoryFile {
    std::span<const std::uint8_t> in;          // reading
    std::vector<std::uint8_t>* out = nullptr;  // writing
    std::uint64_t at = 0;
    std::uint64_t size() const { return out ? out->size() : in.size(); }
};

// Libtiff's messages for one file.
struct Messages {
    const std::function<void(const std::string&)>* warn = nullptr;  // may be empty
    char error[256] = {};

    void warning(const std::string& text) const {
        if (!warn || !*warn) return;
        try {
            (*warn)(text);
        } catch (...) {  // a warning lost is better than an exception through libtiff
        }
    }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A handle on `file`, whose errors and warnings go to `messages` (both must
// outlive it); `max_alloc` bounds libtiff's single allocations when positive.
// Nothing when libtiff refuses the file.
TiffHandle open_memory(MemoryFile& file, Messages& messages, const char* mode, tmsize_t max_alloc);

// A handle freed without writing the directory that TIFFClose would add.
struct TiffFreer {
    void operator()(TIFF* tif) const { TIFFCleanup(tif); }
};

}  // namespace orbenza::formats
