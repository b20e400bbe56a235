// Feeds arbitrary bytes to the BMP reader. Besides not crashing, a file the
// reader accepts must survive a write and a read unchanged: same pixels, and
// writing the re-read bitmap gives the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bmp.h"
#include "errors.h"

namespace {

// Pictures written back and read again only up to this size, to keep the runs fast.
constexpr std::size_t kMaxRoundTripBytes = 1 << 20;
// Pixels compared one by one only on small pictures, for the same reason.
constexpr std::int64_t kMaxComparedPixels = 1 << 16;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenza;
    try {
        const Bitmap bitmap = bmp::read_bmp(std::span(data, size));
        // Run-length files can claim millions of pixels in a few bytes; writing
        // those back teaches nothing new and would slow every run down.
        if (bitmap.stored_rows().size() > kMaxRoundTripBytes) return 0;
        const std::vector<std::uint8_t> file = bmp::write_bmp(bitmap);
        const Bitmap again = bmp::read_bmp(file);
        check(again.width() == bitmap.width() && again.height() == bitmap.height());
        check(again.format().bits_per_pixel == bitmap.format().bits_per_pixel);
        check(bmp::write_bmp(again) == file);
        if (std::int64_t(bitmap.width()) * bitmap.height() <= kMaxComparedPixels) {
            for (std::int32_t y = 0; y < bitmap.height(); ++y)
                for (std::int32_t x = 0; x < bitmap.width(); ++x) check(again.pixel(x, y) == bitmap.pixel(x, y));
            // Writing back what was read keeps it, except where an index lies
            // beyond a short colour table; a second pass changes nothing.
            Bitmap copy = bitmap;
            for (std::int32_t y = 0; y < copy.height(); ++y)
                for (std::int32_t x = 0; x < copy.width(); ++x) copy.set_pixel(x, y, copy.pixel(x, y));
            const bool indexed = bitmap.format().bits_per_pixel <= 8;
            Bitmap twice = copy;
            for (std::int32_t y = 0; y < copy.height(); ++y)
                for (std::int32_t x = 0; x < copy.width(); ++x) {
                    twice.set_pixel(x, y, copy.pixel(x, y));
                    check(twice.pixel(x, y) == copy.pixel(x, y));
                    check(indexed || copy.pixel(x, y) == bitmap.pixel(x, y));
                }
        }
    } catch (const orbenza::Error&) {
        // InvalidBitmap and StreamReadError are the expected outcome of bad bytes.
    }
    return 0;
}
