/*
 * Connects libtiff to a file held in memory. open_memory hands libtiff a MemoryFile as its client
 * handle, along with read, write, seek, size and map procedures; each procedure casts the handle
 * back and moves the shared cursor `at`. A MemoryFile with `out` set is written into that vector;
 * otherwise its `in` span is read, and may also be mapped directly. Errors for the handle are
 * copied into the Messages buffer and warnings go to its callback. The process-wide handlers are
 * cleared once, so nothing reaches standard error.
 */
#include "tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace orbenza::formats {

namespace {

MemoryFile& file_of(thandle_t h) {
    return *static_cast<MemoryFile*>(h);
}

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t n) {
    MemoryFile& f = file_of(h);
    // Reading is refused on a file opened for writing, and a cursor at or past the end returns 0
    // as the end of data.
    if (f.out || n < 0 || f.at >= f.in.size()) return 0;
    // For example, a 10-byte input with at=8 and n=5 copies min(5, 2) = 2 bytes and leaves at at
    // 10.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(n), f.in.size() - f.at));
    std::memcpy(buffer, f.in.data() + f.at, count);
    f.at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t h, void* buffer, tmsize_t n) {
    MemoryFile& f = file_of(h);
    // A file without `out` is read-only, so any write reports -1, libtiff's failure value.
    if (!f.out || n < 0) return -1;
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        const std::uint64_t end = f.at + std::uint64_t(n);
        if (f.at == f.out->size()) {
            f.out->insert(f.out->end(), bytes, bytes + n);  // the usual case: strips appended, not zeroed first
        } else {
            // After a seek, the write overwrites in place; resize zero-fills any gap, e.g. size
            // 100, at 120, n 10 grows it to 130 with bytes 100..119 zero.
            if (end > f.out->size()) f.out->resize(static_cast<std::size_t>(end));
            std::memcpy(f.out->data() + f.at, bytes, static_cast<std::size_t>(n));
        }
    } catch (...) {
        return -1;  // out of memory: libtiff reports the failed write
    }
    f.at += std::uint64_t(n);
    return n;
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = file_of(h);
    // Any whence other than SEEK_CUR or SEEK_END counts as SEEK_SET; the new position is not
    // checked against the size.
    const std::uint64_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.size() : 0;
    f.at = base + offset;
    return f.at;
}

int close_proc(thandle_t) {
    return 0;
}
toff_t size_proc(thandle_t h) {
    return file_of(h).size();
}

// A file being read is already in memory: libtiff may take strips straight from it.
int map_proc(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = file_of(h);
    // Returning 0 tells libtiff that a file being written cannot be mapped.
    if (f.out) return 0;
    *base = const_cast<std::uint8_t*>(f.in.data());
    *size = f.in.size();
    return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

std::string formatted(const char* format, va_list ap) {
    char text[256];
    // Text longer than 255 characters is cut; vsnprintf still ends it with a null.
    std::vsnprintf(text, sizeof text, format, ap);
    return text;
}

int on_error(TIFF*, void* user, const char*, const char* format, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    // Each error overwrites the buffer, so only the last one is kept.
    std::vsnprintf(m->error, sizeof m->error, format, ap);
    return 1;  // handled: the process-wide handler stays silent
}

int on_warning(TIFF*, void* user, const char*, const char* format, va_list ap) {
    static_cast<const Messages*>(user)->warning(formatted(format, ap));
    return 1;
}

// Messages about no file in particular would go to standard error: silenced once.
void silence_process_wide_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct OptionsFreer {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

TiffHandle open_memory(MemoryFile& file, Messages& messages, const char* mode, tmsize_t max_alloc) {
    silence_process_wide_handlers();
    // The options are freed when this function returns, whether or not libtiff accepted the file.
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &messages);
    // Zero or a negative value leaves libtiff's own allocation limit in place.
    if (max_alloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), max_alloc);
    // An empty handle means libtiff refused the file; "picture" is only the name libtiff puts into
    // its messages.
    return TiffHandle(TIFFClientOpenExt("picture", mode, &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                        map_proc, unmap_proc, options.get()));
}

}  // namespace orbenza::formats
