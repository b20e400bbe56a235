// Reads a picture of any format (told by its first bytes) and writes it in
// every other format, converted as the command line converts it, then reads
// each file back. Besides not crashing: a BMP, PNG or TIFF file gives back
// exactly the pixels written, with the colours of the picture read first
// (a colour holds the top 8 bits of each channel, which every conversion to
// these formats keeps); a JPEG file gives back a picture of the same size in
// the format written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>

#include "bmp.h"
#include "errors.h"
#include "image.h"

namespace {

using orbenza::Bitmap;
using orbenza::PixelFormat;
using orbenza::formats::FileFormat;

// Compressed files can claim huge pictures in a few bytes: read at most this much.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{64} << 20;
// Pictures written in other formats only up to this size, to keep the runs fast.
constexpr std::size_t kMaxRoundTripBytes = std::size_t{1} << 20;
// Colours compared pixel by pixel only on small pictures, for the same reason.
constexpr std::int64_t kMaxComparedPixels = std::int64_t{1} << 16;

void check(bool condition) {
    if (!condition) std::abort();
}

std::optional<FileFormat> sniff(std::span<const std::uint8_t> data) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
    };
    if (starts({'B', 'M'})) return FileFormat::Bmp;
    if (starts({137, 'P', 'N', 'G'})) return FileFormat::Png;
    if (starts({'I', 'I'}) || starts({'M', 'M'})) return FileFormat::Tiff;
    if (starts({0xFF, 0xD8})) return FileFormat::Jpeg;
    return std::nullopt;
}

// Whether pixel (x, y) is an index beyond its colour table, which shows black
// and is written as the entry nearest to black.
bool beyond_table(const Bitmap& b, std::int32_t x, std::int32_t y) {
    const PixelFormat& f = b.format();
    const bool indexed =
        f.samples == PixelFormat::Samples::Index || (f.samples == PixelFormat::Samples::None && f.bits_per_pixel <= 8);
    if (!indexed) return false;
    const int bits = f.samples == PixelFormat::Samples::Index ? 8 : f.bits_per_pixel;
    const std::size_t bit = std::size_t(x) * std::size_t(bits);
    const unsigned index = (b.row(y)[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
    return index >= f.palette.size();
}

orbenza::formats::Image read(FileFormat format, std::span<const std::uint8_t> file) {
    if (format == FileFormat::Bmp) return {orbenza::bmp::read_bmp(file), {}};
    orbenza::formats::ReadOptions options;
    options.max_pixel_bytes = kMaxPixelBytes;
    return orbenza::formats::read_image(format, file, options);
}

void round_trip(FileFormat to, const Bitmap& picture, const orbenza::formats::Metadata& metadata) {
    using namespace orbenza;
    const std::optional<Bitmap> converted = formats::conversion_for(to, picture);
    const Bitmap& written = converted ? *converted : picture;
    check(formats::format_for(to, written.format()) == written.format());
    std::vector<std::uint8_t> file;
    try {
        file = to == FileFormat::Bmp ? bmp::write_bmp(written) : formats::write_image(to, written, metadata);
    } catch (const Error&) {
        return;  // beyond what the format holds (JPEG's 65535 pixels, PNG's million)
    }
    const Bitmap again = [&] {
        try {
            return read(to, file).bitmap;
        } catch (const Error&) {
            std::abort();  // our own file refused
        }
    }();
    check(again.width() == written.width() && again.height() == written.height());
    // JPEG is lossy; PNG alpha is unassociated, so premultiplied colours come back divided by alpha.
    if (to == FileFormat::Jpeg || (to == FileFormat::Png && metadata.associated_alpha)) {
        check(again.format() == written.format());
        return;
    }
    if (to == FileFormat::Bmp) {
        check(again.format().bits_per_pixel == written.format().bits_per_pixel);
        check(bmp::write_bmp(again) == file);
    } else {
        PixelFormat format = again.format();
        // A TIFF colour map holds an entry for every index: a shorter palette comes back filled up.
        if (to == FileFormat::Tiff && format.palette.size() > written.format().palette.size())
            format.palette.resize(written.format().palette.size());
        check(format == written.format());
        const std::size_t bytes = std::size_t(written.width()) * std::size_t(written.format().bits_per_pixel / 8);
        for (std::int32_t y = 0; y < written.height(); ++y)
            check(std::memcmp(again.row(y), written.row(y), bytes) == 0);
    }
    if (std::int64_t(picture.width()) * picture.height() > kMaxComparedPixels) return;
    for (std::int32_t y = 0; y < picture.height(); ++y)
        for (std::int32_t x = 0; x < picture.width(); ++x)
            check(beyond_table(picture, x, y) || again.pixel(x, y) == picture.pixel(x, y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenza;
    const std::span<const std::uint8_t> file(data, size);
    const std::optional<FileFormat> from = sniff(file);
    if (!from) return 0;
    std::optional<formats::Image> image;
    try {
        image = read(*from, file);
    } catch (const Error&) {
        return 0;  // the expected outcome of bad bytes
    }
    if (image->bitmap.stored_rows().size() > kMaxRoundTripBytes) return 0;
    // A BMP file may hold no pixels; PNG and JPEG refuse to write such a
    // picture, and the TIFF reader refuses the file the TIFF writer makes of it.
    if (image->bitmap.width() == 0 || image->bitmap.height() == 0) return 0;
    for (const FileFormat to : {FileFormat::Bmp, FileFormat::Png, FileFormat::Tiff, FileFormat::Jpeg})
        if (to != *from) round_trip(to, image->bitmap, image->metadata);
    return 0;
}
