// The readers and writers behind image.h, one pair per format. The writers
// take a bitmap already in the format's own pixel format (image.h format_for).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace orbenza::formats {

// A format's part of ImageEncoder: the file's header when made, then rows
// that ImageEncoder has already checked (width, format, order, count).
class RowEncoder {
public:
    virtual ~RowEncoder() = default;
    virtual void add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) = 0;
    // Called once, after the picture's last row.
    virtual std::vector<std::uint8_t> finish() = 0;
};

Image read_png(std::span<const std::uint8_t> file, const ReadOptions& options);
std::unique_ptr<RowEncoder> start_png(std::int32_t width, std::int32_t height, const PixelFormat& format,
                                      const Metadata& metadata, const WriteOptions& options);

Image read_tiff(std::span<const std::uint8_t> file, const ReadOptions& options);
std::unique_ptr<RowEncoder> start_tiff(std::int32_t width, std::int32_t height, const PixelFormat& format,
                                       const Metadata& metadata, const WriteOptions& options);

Image read_jpeg(std::span<const std::uint8_t> file, const ReadOptions& options);
std::vector<std::uint8_t> write_jpeg(const Bitmap& bitmap, const Metadata& metadata, const WriteOptions& options);

// Bytes of a pixel, and of a row without padding.
inline std::size_t pixel_bytes(const PixelFormat& f) {
    return static_cast<std::size_t>(f.bits_per_pixel / 8);
}

// Bytes of a width x height picture's pixels, rows unpadded (what a bitmap
// of it holds); sizes too large to count give UINT64_MAX.
inline std::uint64_t picture_bytes(std::int32_t width, std::int32_t height, const PixelFormat& f) {
    const std::uint64_t row = std::uint64_t(std::max(width, 0)) * pixel_bytes(f);
    const auto rows = std::uint64_t(std::max(height, 0));
    return row != 0 && rows > UINT64_MAX / row ? UINT64_MAX : row * rows;
}

// Whether rows of `format` written as packed grey or index samples of
// `packed_bits` (1, 2 or 4; anything else: whole bytes) keep every value.
inline bool packs(const PixelFormat& f, int packed_bits) {
    const bool packable =
        (f.samples == PixelFormat::Samples::Grey && f.bits_per_sample == 8) || f.samples == PixelFormat::Samples::Index;
    return packable && (packed_bits == 1 || packed_bits == 2 || packed_bits == 4) &&
           (f.samples != PixelFormat::Samples::Index || f.palette.size() <= (std::size_t{1} << packed_bits));
}

// Throws `fail` unless a width x height picture of `bytes_per_pixel` bytes
// fits the reader's bound.
template <class Fail>
void check_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, const ReadOptions& options,
                Fail fail) {
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) throw fail;
    if (width * bytes_per_pixel > options.max_pixel_bytes / height) throw fail;
}

// Keeps `packet` as the picture's XMP unless it is larger than a reader
// keeps, which is left out with a warning.
inline void keep_xmp(Metadata& m, std::string packet, const ReadOptions& options) {
    if (packet.size() <= kMaxXmpBytes) {
        m.xmp = std::move(packet);
    } else if (options.warn) {
        options.warn("XMP packet of " + std::to_string(packet.size()) + " bytes left out (larger than " +
                     std::to_string(kMaxXmpBytes) + ")");
    }
}

// The PNG keyword of the text chunk that holds XMP.
inline constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";

inline TextEntry plain_text(std::string key, std::string text) {
    TextEntry e;
    e.key = std::move(key);
    e.text = std::move(text);
    return e;
}

// A grey sample of `bits` (1, 2 or 4) scaled to 8 bits, and back.
inline std::uint8_t widen_grey(unsigned v, int bits) {
    return static_cast<std::uint8_t>(v * (255u / ((1u << bits) - 1)));
}
inline std::uint8_t narrow_grey(unsigned v8, int bits) {
    const unsigned step = 255u / ((1u << bits) - 1);
    return static_cast<std::uint8_t>((v8 + step / 2) / step);
}

}  // namespace orbenza::formats
