// Bitmaps with the drawing surface's pixel rules.
#include "bitmap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "errors.h"
#include "pixel_packing.h"

namespace orbenza {

PixelFormat display_format() {
    return PixelFormat{};  // 24 bits, no colour table, bottom-up
}

// An index counts as one sample. None is 0, because packed formats store indices or words rather
// than samples. The final return covers values outside the enumeration.
int sample_count(PixelFormat::Samples samples) {
    switch (samples) {
        case PixelFormat::Samples::None: return 0;
        case PixelFormat::Samples::Grey: return 1;
        case PixelFormat::Samples::GreyAlpha: return 2;
        case PixelFormat::Samples::Rgb: return 3;
        case PixelFormat::Samples::Rgba: return 4;
        case PixelFormat::Samples::Index: return 1;
    }
    return 0;
}

// Bits per pixel is the sample count times the bits, so Rgba at 16 bits gives 64. Sample rows are
// always top-down, and the constructor zeroes the masks of any format with samples.
PixelFormat sample_format(PixelFormat::Samples samples, int bits, std::vector<Colour> palette) {
    PixelFormat f;
    f.samples = samples;
    f.bits_per_sample = bits;
    f.bits_per_pixel = sample_count(samples) * bits;
    f.palette = std::move(palette);
    f.top_down = true;
    return f;
}

// --- bitmaps -------------------------------------------------------------------------

namespace {

// Largest side a core header can record: its sides are 16-bit words.
constexpr std::int32_t kMaxCoreSide = 65535;

// These are the depths a packed, BMP-style bitmap accepts.
constexpr bool valid_depth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Samples must be 8 bits, or 16 when not indexed, and bits per pixel must equal count times bits.
// Masks and core headers are refused. A palette is allowed only with indices, and it needs at
// least as many entries as palette_alpha.
bool valid_samples(const PixelFormat& f) {
    const bool index = f.samples == PixelFormat::Samples::Index;
    return (f.bits_per_sample == 8 || (f.bits_per_sample == 16 && !index)) &&
           f.bits_per_pixel == sample_count(f.samples) * f.bits_per_sample && !f.bit_fields && !f.core_header &&
           (index || f.palette.empty()) && f.palette_alpha.size() <= f.palette.size();
}

// A Colour keeps red in its low byte, green in the next and blue in the third.
Colour red_of(Colour c) {
    return c & 0xFF;
}
Colour green_of(Colour c) {
    return (c >> 8) & 0xFF;
}
Colour blue_of(Colour c) {
    return (c >> 16) & 0xFF;
}

// A colour as a 24-bit pixel's word (blue in the low byte), and back.
std::uint32_t red_blue_swapped(std::uint32_t v) {
    // Swapping bytes 0 and 2 is its own inverse, so one function serves reading and writing:
    // 0x112233 becomes 0x332211.
    return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
}

}  // namespace

// Empty storage with offset 0 makes the main constructor allocate the rows itself.
Bitmap::Bitmap(std::int32_t width, std::int32_t height, PixelFormat format)
    : Bitmap(width, height, std::move(format), ByteBuffer(), 0) {}

// Zero sides make every later pixel or set_pixel call fall outside the bounds, so the moved-out
// storage is never touched.
ByteBuffer Bitmap::take_storage() && {
    width_ = height_ = 0;
    rows_ = nullptr;
    return std::move(storage_);
}

Bitmap::Bitmap(std::int32_t width, std::int32_t height, PixelFormat format, ByteBuffer storage, std::size_t offset)
    : width_(width), height_(height), format_(std::move(format)), storage_(std::move(storage)) {
    const int bits = format_.bits_per_pixel;
    const bool samples = format_.samples != PixelFormat::Samples::None;
    // Formats with samples go through valid_samples; packed ones are checked only by depth.
    if (width < 0 || height < 0 || (samples ? !valid_samples(format_) : !valid_depth(bits)))
        throw std::invalid_argument("bitmap: bad size or bit depth");
    // At 8 bits or fewer, a table may hold up to 2^bits entries, for example 16 at 4 bits; deeper
    // formats take none.
    if (bits <= 8 ? format_.palette.size() > (std::size_t{1} << bits) : !format_.palette.empty())
        throw std::invalid_argument("bitmap: colour table does not fit the bit depth");
    if (format_.bit_fields && bits != 16 && bits != 32)
        throw std::invalid_argument("bitmap: masks need 16 or 32 bits per pixel");
    if (format_.core_header &&
        (format_.top_down || format_.bit_fields || width > kMaxCoreSide || height > kMaxCoreSide))
        throw std::invalid_argument("bitmap: a core header cannot record this format");

    // When bit_fields is false, any masks passed in are replaced: 16 bits become 5-5-5, and 32
    // bits become 8-8-8 with no alpha.
    if (!format_.bit_fields) {
        // The implied masks of uncompressed 16- and 32-bit files.
        format_.alpha_mask = 0;
        if (samples) {
            format_.red_mask = format_.green_mask = format_.blue_mask = 0;
        } else if (bits == 16) {
            format_.red_mask = 0x7C00, format_.green_mask = 0x03E0, format_.blue_mask = 0x001F;
        } else if (bits == 32) {
            format_.red_mask = 0xFF0000, format_.green_mask = 0xFF00, format_.blue_mask = 0xFF;
        } else {
            format_.red_mask = format_.green_mask = format_.blue_mask = 0;
        }
    }
    // The channels are derived only after the masks are final.
    red_ = channel_of(format_.red_mask);
    green_ = channel_of(format_.green_mask);
    blue_ = channel_of(format_.blue_mask);
    alpha_ = channel_of(format_.alpha_mask);

    // Rows padded to whole 32-bit words, as in a BMP file; rows of samples as they come.
    stride_ = samples ? static_cast<std::size_t>(width) * static_cast<std::size_t>(bits / 8)
                      : (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    // A side of 2^31 pixels of 64 bits makes rows beyond what 64 bits can count.
    if (height > 0 && stride_ > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(height))
        throw InsufficientMemory(std::numeric_limits<std::uint64_t>::max() - 0xFFFFF);
    // Three pixels of 24 bits make 72 bits, padded to (72 + 31) / 32 * 4 = 12 bytes a row, so 4
    // rows take 48 bytes.
    const std::size_t bytes = stride_ * static_cast<std::size_t>(height);
    // Storage handed in must hold every row after the offset. A nonzero offset with empty storage
    // is never allocated and fails the check below.
    if (storage_.size() == 0 && offset == 0) storage_ = ByteBuffer(bytes);
    if (offset > storage_.size() || storage_.size() - offset < bytes)
        throw std::invalid_argument("bitmap: rows beyond the storage");
    rows_ = storage_.data() + offset;

    // The (colour, index) pairs are sorted by colour for nearest_index's binary search. The stable
    // sort keeps duplicate colours in index order, so the lowest index is found first.
    for (std::size_t i = 0; i < format_.palette.size(); ++i)
        exact_.emplace_back(format_.palette[i], static_cast<std::uint8_t>(i));
    std::stable_sort(exact_.begin(), exact_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Only the stored_rows() bytes are copied, into fresh storage, so the copy's rows start at offset
// 0 whatever the source's offset was.
Bitmap::Bitmap(const Bitmap& other)
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      stride_(other.stride_),
      storage_(other.stored_rows().size()),
      rows_(storage_.data()),
      red_(other.red_),
      green_(other.green_),
      blue_(other.blue_),
      alpha_(other.alpha_),
      exact_(other.exact_) {
    if (storage_.size() != 0) std::memcpy(rows_, other.rows_, storage_.size());
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
    // Builds a complete copy, then move-assigns it; self-assignment does nothing.
    if (this != &other) *this = Bitmap(other);
    return *this;
}

// The shift is the lowest set bit, and the bits run up to the highest: 0x03E0 gives shift 5 and 5
// bits. A zero mask keeps the defaults, which from_word and to_word treat as an absent channel.
Bitmap::Channel Bitmap::channel_of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask != 0) {
        c.shift = std::countr_zero(mask);
        // From the lowest to the highest set bit; the format wants them contiguous.
        c.bits = 32 - std::countl_zero(mask) - c.shift;
    }
    return c;
}

Colour Bitmap::from_word(std::uint32_t word) const {
    // A channel reads as its top 8 bits; narrower channels leave the low bits 0.
    auto eight = [word](const Channel& c) -> Colour {
        if (c.bits == 0) return 0;
        const std::uint32_t v = (word & c.mask) >> c.shift;
        // Five bits of 31 widen to 31 << 3 = 248; ten bits of 1023 narrow to 1023 >> 2 = 255.
        return c.bits >= 8 ? (v >> (c.bits - 8)) & 0xFF : (v << (8 - c.bits)) & 0xFF;
    };
    return eight(red_) | (eight(green_) << 8) | (eight(blue_) << 16);
}

std::uint32_t Bitmap::to_word(Colour colour) const {
    // A channel keeps the top bits of the 8-bit value; alpha is written
    // opaque, in the bits no colour channel claims.
    auto put = [](const Channel& c, std::uint32_t v8) -> std::uint32_t {
        if (c.bits == 0) return 0;
        // Eight-bit 248 stored in a 5-bit channel keeps 248 >> 3 = 31, and reads back as 248.
        const std::uint32_t v = c.bits >= 8 ? v8 << (c.bits - 8) : v8 >> (8 - c.bits);
        return (v << c.shift) & c.mask;
    };
    const std::uint32_t colour_bits = red_.mask | green_.mask | blue_.mask;
    // Alpha bits that no colour mask shares are all set, so a written pixel is opaque.
    return put(red_, red_of(colour)) | put(green_, green_of(colour)) | put(blue_, blue_of(colour)) |
           (alpha_.mask & ~colour_bits);
}

Colour Bitmap::palette_colour(unsigned index) const {
    // An index beyond a short colour table shows black.
    return index < format_.palette.size() ? format_.palette[index] : 0;
}

// An exact palette colour is found by binary search. Otherwise a linear scan picks the smallest
// squared RGB distance, at most 3 × 255² = 195075. Since only a strictly smaller distance wins,
// ties go to the lowest index, and an empty palette gives 0.
std::uint8_t Bitmap::nearest_index(Colour colour) const {
    const auto it =
        std::lower_bound(exact_.begin(), exact_.end(), colour, [](const auto& e, Colour c) { return e.first < c; });
    if (it != exact_.end() && it->first == colour) return it->second;
    std::uint8_t best = 0;
    std::uint32_t best_distance = UINT32_MAX;
    for (std::size_t i = 0; i < format_.palette.size(); ++i) {
        const Colour p = format_.palette[i];
        const int dr = int(red_of(p)) - int(red_of(colour));
        const int dg = int(green_of(p)) - int(green_of(colour));
        const int db = int(blue_of(p)) - int(blue_of(colour));
        const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (distance < best_distance) best_distance = distance, best = static_cast<std::uint8_t>(i);
    }
    return best;
}

Colour Bitmap::pixel(std::int64_t x, std::int64_t y) const {
    // Outside the picture, kInvalidColour is returned rather than a colour.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return kInvalidColour;
    const std::uint8_t* p = row(static_cast<std::int32_t>(y));
    const auto i = static_cast<std::size_t>(x);
    if (format_.samples != PixelFormat::Samples::None) return sample_pixel(p, i);
    const int bits = format_.bits_per_pixel;
    const std::uint32_t value = packed_value(bits, p, i);
    // Packed depths of 8 bits or fewer hold palette indices; 24 bits are stored byte-swapped; 16
    // and 32 bits go through the masks.
    if (bits <= 8) return palette_colour(value);
    return bits == 24 ? red_blue_swapped(value) : from_word(value);
}

void Bitmap::set_pixel(std::int64_t x, std::int64_t y, Colour colour) {
    // Writes outside the picture are ignored.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (colour == kInvalidColour) colour = 0;  // the invalid colour stores black
    // The top byte is dropped, so only the three colour bytes are stored.
    colour &= 0xFFFFFF;
    std::uint8_t* p = row(static_cast<std::int32_t>(y));
    const auto i = static_cast<std::size_t>(x);
    if (format_.samples != PixelFormat::Samples::None) return set_sample_pixel(p, i, colour);
    const int bits = format_.bits_per_pixel;
    const std::uint32_t value = bits <= 8    ? nearest_index(colour)
                                : bits == 24 ? red_blue_swapped(colour)
                                             : to_word(colour);
    set_packed_value(bits, p, i, value);
}

// Samples read as their top 8 bits. A colour written to grey samples keeps
// its luma (a grey colour exactly); 8 bits widen to 16 by repeating them, so
// that white stays white; alpha is written opaque.
Colour Bitmap::sample_pixel(const std::uint8_t* row, std::size_t x) const {
    using S = PixelFormat::Samples;
    if (format_.samples == S::Index) return palette_colour(row[x]);
    const std::size_t step = format_.bits_per_sample / 8;  // bytes per sample
    const std::uint8_t* p = row + x * static_cast<std::size_t>(format_.bits_per_pixel / 8);
    // Samples are little-endian, so the top byte of a 16-bit sample sits at offset 1. For RGB16,
    // green's top byte is p[2 + 1] = p[3].
    const std::size_t top = step - 1;  // the high byte of a little-endian sample
    if (format_.samples == S::Grey || format_.samples == S::GreyAlpha) return rgb(p[top], p[top], p[top]);
    return rgb(p[top], p[step + top], p[2 * step + top]);
}

void Bitmap::set_sample_pixel(std::uint8_t* row, std::size_t x, Colour colour) {
    using S = PixelFormat::Samples;
    if (format_.samples == S::Index) {
        row[x] = nearest_index(colour);
        return;
    }
    std::uint8_t* p = row + x * static_cast<std::size_t>(format_.bits_per_pixel / 8);
    const bool wide = format_.bits_per_sample == 16;
    // Each call writes one byte, twice for 16-bit samples, so 0xAB becomes 0xABAB; p moves on to
    // the next sample.
    auto put = [&p, wide](std::uint32_t v8) {
        *p++ = static_cast<std::uint8_t>(v8);
        if (wide) *p++ = static_cast<std::uint8_t>(v8);
    };
    if (format_.samples == S::Grey || format_.samples == S::GreyAlpha) {
        put(luma(red_of(colour), green_of(colour), blue_of(colour)));
    } else {
        put(red_of(colour)), put(green_of(colour)), put(blue_of(colour));
    }
    if (format_.samples == S::GreyAlpha || format_.samples == S::Rgba) put(0xFF);
}

void Bitmap::fill(Colour colour) {
    if (width_ == 0 || height_ == 0) return;
    // The first row is converted pixel by pixel, then copied whole, padding included, to every
    // other row.
    for (std::int32_t x = 0; x < width_; ++x) set_pixel(x, 0, colour);
    for (std::int32_t y = 1; y < height_; ++y) std::memcpy(row(y), row(0), stride_);
}

// Copies the pixels from x to the end of row y, row padding included. Bitmaps of different size or
// format throw, a row outside is ignored, and x is clamped to the picture.
void Bitmap::copy_row_tail_from(const Bitmap& from, std::int32_t y, std::int32_t x) {
    if (from.width_ != width_ || from.height_ != height_ || from.format_ != format_)
        throw std::invalid_argument("bitmap: rows copied between different bitmaps");
    if (y < 0 || y >= height_) return;
    const std::size_t first_bit = static_cast<std::size_t>(std::clamp(x, 0, width_)) * format_.bits_per_pixel;
    std::size_t byte = first_bit / 8;
    const unsigned bit = first_bit % 8;
    const std::uint8_t* source = from.row(y);
    std::uint8_t* target = row(y);
    if (bit != 0) {  // a byte shared with pixels left of x: their bits are the high ones
        // With 4-bit pixels and x = 3, first_bit is 12, giving byte 1 and bit 4. The mask 0xF0
        // keeps pixel 2 and takes pixel 3 from the source.
        const auto kept = static_cast<std::uint8_t>(0xFFu << (8 - bit));
        target[byte] = static_cast<std::uint8_t>((target[byte] & kept) | (source[byte] & ~kept));
        ++byte;
    }
    // With x at the width and nothing left over, byte equals the stride and nothing is copied.
    if (byte < stride_) std::memcpy(target + byte, source + byte, stride_ - byte);
}

}  // namespace orbenza
