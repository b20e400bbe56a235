#include "pixel_copy.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "pixel_packing.h"

namespace orbenza::projection {

namespace {

// Test pixels that confirm a bit mapping beyond the single-bit ones: enough
// that a channel rule we did not foresee would show.
constexpr int kCheckWords = 64;

// Rows ahead whose texture pixels are asked for while a row is copied. A
// column of sources crosses the texture in an order no hardware prefetcher
// guesses, and a large texture lies mostly beyond the caches; the sources are
// known in advance, so each pixel is asked for this many rows before it is read.
constexpr std::int64_t kPrefetchRows = 8;

bool inside(const PixelCopier::Rows& in, const SourcePixel& s) {
    return static_cast<std::uint32_t>(s.x) < in.width && static_cast<std::uint32_t>(s.y) < in.height;
}

// Calls pixel(i, x, source) for output rows [0, rows) and columns [x_begin,
// x_end) that lie in the output, row by row, the source of (x, i) being
// sources[(x - x_begin) * column_stride + i]. The texture's pixels have
// `InBits` bits.
template <int InBits, class Pixel>
inline void for_each_source(const PixelCopier::Rows& in, const PixelCopier::Rows& out, std::int32_t x_begin,
                            std::int32_t x_end, std::int32_t rows, const SourcePixel* sources,
                            std::size_t column_stride, Pixel pixel) {
    const std::int64_t x_stop = std::min<std::int64_t>(x_end, out.width);
    const std::int64_t i_stop = std::min<std::int64_t>(rows, out.height);
    const auto row = [&](std::int64_t i, auto prefetching) {
        const SourcePixel* s = sources + i;
        for (std::int64_t x = x_begin; x < x_stop; ++x, s += column_stride) {
            if constexpr (decltype(prefetching)::value) {
                const SourcePixel& ahead = s[kPrefetchRows];
                if (inside(in, ahead))
                    __builtin_prefetch(in.first + ahead.y * in.step + std::ptrdiff_t{ahead.x} * InBits / 8);
            }
            pixel(i, x, *s);
        }
    };
    std::int64_t i = 0;
    for (; i < i_stop - kPrefetchRows; ++i) row(i, std::true_type{});
    for (; i < i_stop; ++i) row(i, std::false_type{});
}

PixelCopier::Rows rows_of(const Bitmap& bitmap) {
    PixelCopier::Rows r;
    if (bitmap.width() <= 0 || bitmap.height() <= 0) return r;  // every position lies outside
    r.first = const_cast<std::uint8_t*>(bitmap.row(0));
    const auto stride = static_cast<std::ptrdiff_t>(bitmap.stride());
    r.step = bitmap.format().top_down ? stride : -stride;
    r.width = static_cast<std::uint32_t>(bitmap.width());
    r.height = static_cast<std::uint32_t>(bitmap.height());
    return r;
}

// One pixel of each picture's format, to see what the rules do with a value.
class Probe {
public:
    Probe(const Bitmap& texture, const Bitmap& output) : in_(1, 1, texture.format()), out_(1, 1, output.format()) {}

    // What a write of the source pixel value `v` stores in the output.
    std::uint32_t moved(std::uint32_t v) {
        set_packed_value(in_.format().bits_per_pixel, in_.row(0), 0, v);
        return stored(in_.pixel(0, 0));
    }
    // What a write of `colour` stores.
    std::uint32_t stored(Colour colour) {
        out_.set_pixel(0, 0, colour);
        return packed_value(out_.format().bits_per_pixel, out_.row(0), 0);
    }
    // The same, as the bytes of a pixel of whole samples.
    std::array<std::uint8_t, 8> stored_bytes(Colour colour) {
        out_.set_pixel(0, 0, colour);
        std::array<std::uint8_t, 8> bytes{};
        std::memcpy(bytes.data(), out_.row(0), static_cast<std::size_t>(out_.format().bits_per_pixel / 8));
        return bytes;
    }

private:
    Bitmap in_;
    Bitmap out_;
};

bool bmp_packing(const PixelFormat& f) {
    return f.samples == PixelFormat::Samples::None;
}

bool same_channels(const PixelFormat& a, const PixelFormat& b) {
    return bmp_packing(a) && bmp_packing(b) && a.bits_per_pixel == b.bits_per_pixel && a.red_mask == b.red_mask &&
           a.green_mask == b.green_mask && a.blue_mask == b.blue_mask && a.alpha_mask == b.alpha_mask;
}

}  // namespace

PixelCopier::PixelCopier(const Bitmap& texture, Bitmap& output, bool force_rules)
    : texture_(&texture),
      output_(&output),
      aliased_(&texture == &output),
      in_(rows_of(texture)),
      out_(rows_of(output)) {
    const int in_bits = texture.format().bits_per_pixel;
    const int out_bits = output.format().bits_per_pixel;
    Probe probe(texture, output);
    black_ = probe.stored(kInvalidColour);

    if (force_rules) {
        path_ = Path::Rules;
    } else if (!bmp_packing(texture.format()) && texture.format() == output.format()) {
        whole_black_ = probe.stored_bytes(kInvalidColour);
        path_ = Path::Whole;
    } else if (in_bits <= 8) {
        for (std::uint32_t v = 0; v < (1u << in_bits); ++v) table_[v] = probe.moved(v);
        path_ = Path::Table;
    } else if (in_bits >= 16 && same_channels(texture.format(), output.format())) {
        // Each output bit is a constant or the same source bit: find out which.
        const std::uint32_t all = in_bits == 32 ? 0xFFFFFFFFu : (1u << in_bits) - 1;
        fill_ = probe.moved(0);
        bool separable = true;
        for (int bit = 0; bit < in_bits && separable; ++bit) {
            const std::uint32_t one = 1u << bit;
            const std::uint32_t v = probe.moved(one);
            if (v == (fill_ | one) && !(fill_ & one))
                keep_ |= one;
            else if (v != fill_)
                separable = false;
        }
        // ... and make sure that holds for whole pixels, not only single bits.
        std::uint32_t word = 0x9E3779B9u;
        for (int n = 0; n <= kCheckWords && separable; ++n) {
            const std::uint32_t v = (n == kCheckWords ? all : word) & all;
            separable = probe.moved(v) == ((v & keep_) | fill_);
            word ^= word << 13, word ^= word >> 17, word ^= word << 5;
        }
        if (separable) path_ = Path::Bits;
    }
    copy_block_ = block_copy_for(path_, in_bits, out_bits);
    // Bits that all pass unchanged, of whole bytes: each pixel is its source's
    // bytes, moved whole (a source outside the texture gives the bytes of the
    // invalid colour's value, little-endian as the rows pack it).
    if (path_ == Path::Bits) {
        const std::uint32_t all_bits = in_bits == 32 ? 0xFFFFFFFFu : (1u << in_bits) - 1;
        if (keep_ == all_bits && fill_ == 0) {
            for (int n = 0; n < in_bits / 8; ++n)
                whole_black_[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(black_ >> (8 * n));
            copy_block_ = block_copy_for(Path::Whole, in_bits, out_bits);
        }
    }
}

void PixelCopier::copy(std::int32_t x_begin, std::int32_t x_end, std::int32_t rows, const SourcePixel* sources,
                       std::size_t column_stride) const {
    copy_block_(*this, x_begin, x_end, rows, sources, column_stride);
}

template <int InBits, int OutBits, bool Table>
void PixelCopier::copy_bits(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                            const SourcePixel* sources, std::size_t column_stride) {
    const Rows in = copier.in_;
    const Rows out = copier.out_;
    const std::uint32_t keep = copier.keep_, fill = copier.fill_, black = copier.black_;
    const std::uint32_t* table = copier.table_.data();
    for_each_source<InBits>(in, out, x_begin, x_end, rows, sources, column_stride,
                            [&](std::int64_t i, std::int64_t x, const SourcePixel& s) {
                                std::uint32_t v = black;
                                if (inside(in, s)) {
                                    const std::uint32_t bits =
                                        packed_value<InBits>(in.first + s.y * in.step, static_cast<std::size_t>(s.x));
                                    v = Table ? table[bits] : (bits & keep) | fill;
                                }
                                set_packed_value<OutBits>(out.first + i * out.step, static_cast<std::size_t>(x), v);
                            });
}

template <int Bytes>
void PixelCopier::copy_whole(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                             const SourcePixel* sources, std::size_t column_stride) {
    const Rows in = copier.in_;
    const Rows out = copier.out_;
    const std::uint8_t* black = copier.whole_black_.data();
    for_each_source<Bytes * 8>(in, out, x_begin, x_end, rows, sources, column_stride,
                               [&](std::int64_t i, std::int64_t x, const SourcePixel& s) {
                                   const std::uint8_t* from = black;
                                   if (inside(in, s)) from = in.first + s.y * in.step + std::ptrdiff_t{s.x} * Bytes;
                                   std::memcpy(out.first + i * out.step + x * Bytes, from, Bytes);
                               });
}

void PixelCopier::copy_rules(const PixelCopier& copier, std::int32_t x_begin, std::int32_t x_end, std::int32_t rows,
                             const SourcePixel* sources, std::size_t column_stride) {
    const Bitmap& texture = *copier.texture_;
    Bitmap& output = *copier.output_;
    const std::int64_t x_stop = std::min<std::int64_t>(x_end, output.width());
    const std::int64_t i_stop = std::min<std::int64_t>(rows, output.height());
    for (std::int64_t i = 0; i < i_stop; ++i) {
        const SourcePixel* s = sources + i;
        for (std::int64_t x = x_begin; x < x_stop; ++x, s += column_stride)
            output.set_pixel(x, i, texture.pixel(s->x, s->y));
    }
}

PixelCopier::BlockCopy PixelCopier::block_copy_for(Path path, int in_bits, int out_bits) {
    if (path == Path::Whole) {
        switch (in_bits / 8) {
            case 1: return &copy_whole<1>;
            case 2: return &copy_whole<2>;
            case 3: return &copy_whole<3>;
            case 4: return &copy_whole<4>;
            case 6: return &copy_whole<6>;
            default: return &copy_whole<8>;
        }
    } else if (path == Path::Bits) {
        switch (in_bits) {
            case 16: return &copy_bits<16, 16, false>;
            case 24: return &copy_bits<24, 24, false>;
            case 32: return &copy_bits<32, 32, false>;
            default: break;
        }
    } else if (path == Path::Table) {
        const auto for_output = [out_bits](auto in) -> BlockCopy {
            constexpr int kIn = decltype(in)::value;
            switch (out_bits) {
                case 1: return &copy_bits<kIn, 1, true>;
                case 4: return &copy_bits<kIn, 4, true>;
                case 8: return &copy_bits<kIn, 8, true>;
                case 16: return &copy_bits<kIn, 16, true>;
                case 24: return &copy_bits<kIn, 24, true>;
                default: return &copy_bits<kIn, 32, true>;
            }
        };
        switch (in_bits) {
            case 1: return for_output(std::integral_constant<int, 1>{});
            case 4: return for_output(std::integral_constant<int, 4>{});
            default: return for_output(std::integral_constant<int, 8>{});
        }
    }
    return &copy_rules;
}

}  // namespace orbenza::projection
