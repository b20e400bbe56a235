// Feeds arbitrary bytes to one of the PNG, TIFF and JPEG readers (the
// format is chosen at build time: ORBENZA_FUZZ_FORMAT). Besides not crashing
// and not ending the process through a library, a picture the reader accepts
// must survive our writer: written and read again, a lossless format gives
// the same pixels, a JPEG file a picture of the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "errors.h"
#include "image.h"

namespace {

using orbenza::formats::FileFormat;
constexpr FileFormat kFormat = FileFormat::ORBENZA_FUZZ_FORMAT;
// Compressed files can claim huge pictures in a few bytes: read at most this much.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{64} << 20;
// Pictures written back and read again only up to this size, to keep the runs fast.
constexpr std::size_t kMaxRoundTripBytes = std::size_t{1} << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenza;
    formats::ReadOptions options;
    options.max_pixel_bytes = kMaxPixelBytes;
    try {
        const formats::Image image = formats::read_image(kFormat, std::span(data, size), options);
        const Bitmap& bitmap = image.bitmap;
        if (bitmap.stored_rows().size() > kMaxRoundTripBytes) return 0;
        check(formats::format_for(kFormat, bitmap.format()) == bitmap.format());
        const std::vector<std::uint8_t> file = formats::write_image(kFormat, bitmap, image.metadata);
        const formats::Image again = formats::read_image(kFormat, file, options);
        check(again.bitmap.width() == bitmap.width() && again.bitmap.height() == bitmap.height());
        if (kFormat == FileFormat::Jpeg) return 0;
        check(again.bitmap.format() == bitmap.format());
        for (std::int32_t y = 0; y < bitmap.height(); ++y)
            check(std::memcmp(again.bitmap.row(y), bitmap.row(y), bitmap.stride()) == 0);
    } catch (const orbenza::Error&) {
        // InvalidImage and UnsupportedImage are the expected outcome of bad bytes.
    }
    return 0;
}
