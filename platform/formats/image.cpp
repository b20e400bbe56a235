#include "image.h"

#include <jconfig.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "codecs.h"
#include "file_names.h"
#include "pixel_packing.h"

namespace orbenza::formats {

namespace {

using Samples = PixelFormat::Samples;

// The opacity in a BMP pixel word's alpha bits, at 8 bits: 8 bits or more
// keep their top 8, fewer stretch over 0 to 255 (one bit gives 0 or 255).
std::uint8_t alpha_of(std::uint32_t word, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const int bits = 32 - std::countl_zero(mask) - shift;
    const std::uint32_t v = (word & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
}

// Copies the alpha of each BMP pixel of `bitmap` (16- or 32-bit words with an
// alpha mask) into the fourth sample of `rgba`.
void copy_bmp_alpha(const Bitmap& bitmap, Bitmap& rgba) {
    const std::uint32_t mask = bitmap.format().alpha_mask;
    const int bits = bitmap.format().bits_per_pixel;
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* words = bitmap.row(y);
        std::uint8_t* pixel = rgba.row(y);
        for (std::int32_t x = 0; x < bitmap.width(); ++x, pixel += 4)
            pixel[3] = alpha_of(packed_value(bits, words, static_cast<std::size_t>(x)), mask);
    }
}

// Divides the colour samples of premultiplied pixels by their alpha (the
// last sample), rounded and kept within the samples' range; a transparent
// pixel keeps its colour.
template <class Sample>
void unpremultiply_row(std::uint8_t* row, std::size_t pixels, int samples) {
    constexpr std::uint32_t top = std::numeric_limits<Sample>::max();
    for (std::size_t i = 0; i < pixels; ++i) {
        Sample pixel[4];
        std::memcpy(pixel, row + i * sizeof pixel[0] * std::size_t(samples), sizeof pixel[0] * std::size_t(samples));
        const std::uint32_t a = pixel[samples - 1];
        if (a == 0) continue;
        for (int s = 0; s < samples - 1; ++s)
            pixel[s] = static_cast<Sample>(std::min<std::uint32_t>(top, (pixel[s] * top + a / 2) / a));
        std::memcpy(row + i * sizeof pixel[0] * std::size_t(samples), pixel, sizeof pixel[0] * std::size_t(samples));
    }
}

#define ORBENZA_TEXT_OF(x) #x
#define ORBENZA_TEXT(x) ORBENZA_TEXT_OF(x)

}  // namespace

std::optional<FileFormat> format_of_name(std::string_view file_name) {
    // The window's rule. A "\" or ":" after the dot is no folder separator
    // here, but no extension named below holds one: the formats found are
    // those of a rule that looks for "/" alone.
    const std::string extension = ascii_lower(extension_of(file_name));
    if (extension == "bmp") return FileFormat::Bmp;
    if (extension == "png") return FileFormat::Png;
    if (extension == "tif" || extension == "tiff") return FileFormat::Tiff;
    if (extension == "jpg" || extension == "jpeg") return FileFormat::Jpeg;
    return std::nullopt;
}

std::string_view format_label(FileFormat format) {
    switch (format) {
        case FileFormat::Bmp: return "BMP";
        case FileFormat::Png: return "PNG";
        case FileFormat::Tiff: return "TIFF";
        case FileFormat::Jpeg: return "JPEG";
    }
    return "";
}

Image read_image(FileFormat format, std::span<const std::uint8_t> file, const ReadOptions& options) {
    switch (format) {
        case FileFormat::Png: return read_png(file, options);
        case FileFormat::Tiff: return read_tiff(file, options);
        case FileFormat::Jpeg: return read_jpeg(file, options);
        case FileFormat::Bmp: break;
    }
    throw std::invalid_argument("read_image: BMP files are read by the picture");
}

// The conversions, from the texture's pixel format to what the output file holds:
// - BMP: a colour-table picture keeps its table at 8 bits per pixel; every other
//   picture becomes 24-bit true colour (the top 8 bits of each channel, grey as
//   equal red, green and blue, alpha dropped).
// - PNG: whole samples as they are; a BMP picture becomes an 8-bit palette
//   picture (with a colour table), 8-bit RGBA when its pixels have an alpha
//   mask, or 8-bit RGB.
// - TIFF: as PNG, except that a palette with transparency becomes 8-bit RGBA.
//   Associated alpha (Metadata::associated_alpha) stays so in TIFF; PNG gets
//   the colours divided by alpha as it goes in (ImageEncoder), BMP and JPEG
//   drop alpha and keep the samples as they are: the picture over black.
// - JPEG: 8-bit grey for grey pictures, 8-bit RGB for all others (top 8 bits,
//   palette colours looked up, alpha dropped).
PixelFormat format_for(FileFormat format, const PixelFormat& from) {
    const bool bmp_packing = from.samples == Samples::None;
    switch (format) {
        case FileFormat::Bmp:
            if (bmp_packing) return from;
            if (from.samples == Samples::Index) {
                PixelFormat f;
                f.bits_per_pixel = 8;
                f.palette = from.palette;
                return f;
            }
            return display_format();
        case FileFormat::Png:
        case FileFormat::Tiff:
            if (bmp_packing) {
                if (from.bits_per_pixel <= 8 && !from.palette.empty())
                    return sample_format(Samples::Index, 8, from.palette);
                return sample_format(from.alpha_mask != 0 ? Samples::Rgba : Samples::Rgb, 8);
            }
            if (format == FileFormat::Tiff && from.samples == Samples::Index && !from.palette_alpha.empty())
                return sample_format(Samples::Rgba, 8);
            return from;
        case FileFormat::Jpeg:
            return sample_format(
                from.samples == Samples::Grey || from.samples == Samples::GreyAlpha ? Samples::Grey : Samples::Rgb, 8);
    }
    return from;
}

std::optional<Bitmap> conversion_for(FileFormat format, const Bitmap& bitmap) {
    const PixelFormat& from = bitmap.format();
    const PixelFormat to = format_for(format, from);
    if (to == from) return std::nullopt;
    Bitmap converted(bitmap.width(), bitmap.height(), to);
    const bool palette_alpha = from.samples == Samples::Index && to.samples == Samples::Rgba;
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        for (std::int32_t x = 0; x < bitmap.width(); ++x) converted.set_pixel(x, y, bitmap.pixel(x, y));
        if (palette_alpha) {
            // The index's opacity goes with its colour.
            const std::uint8_t* index = bitmap.row(y);
            std::uint8_t* pixel = converted.row(y);
            for (std::int32_t x = 0; x < bitmap.width(); ++x)
                pixel[4 * x + 3] = index[x] < from.palette_alpha.size() ? from.palette_alpha[index[x]] : 0xFF;
        }
    }
    if (from.samples == Samples::None && to.samples == Samples::Rgba) copy_bmp_alpha(bitmap, converted);
    return converted;
}

std::vector<std::uint8_t> write_image(FileFormat format, const Bitmap& bitmap, const Metadata& metadata,
                                      const WriteOptions& options) {
    if (ImageEncoder::streams(format)) {
        ImageEncoder encoder(format, bitmap.width(), bitmap.height(), bitmap.format(), metadata, options);
        encoder.add_rows(bitmap, 0, bitmap.height());
        return encoder.finish();
    }
    if (format == FileFormat::Bmp || format_for(format, bitmap.format()) != bitmap.format())
        throw std::invalid_argument("write_image: convert the bitmap first");
    return write_jpeg(bitmap, metadata, options);
}

bool ImageEncoder::streams(FileFormat format) {
    return format == FileFormat::Png || format == FileFormat::Tiff;
}

ImageEncoder::ImageEncoder(FileFormat format, std::int32_t width, std::int32_t height, const PixelFormat& pixel_format,
                           const Metadata& metadata, const WriteOptions& options)
    : width_(width), height_(height), format_(pixel_format) {
    if (!streams(format)) throw std::invalid_argument("ImageEncoder: only PNG and TIFF are written row by row");
    if (format_for(format, pixel_format) != pixel_format)
        throw std::invalid_argument("write_image: convert the bitmap first");
    if (width < 0 || height < 0) throw std::invalid_argument("ImageEncoder: negative picture size");
    codec_ = format == FileFormat::Png ? start_png(width, height, pixel_format, metadata, options)
                                       : start_tiff(width, height, pixel_format, metadata, options);
    unpremultiply_ = format == FileFormat::Png && metadata.associated_alpha &&
                     (pixel_format.samples == Samples::GreyAlpha || pixel_format.samples == Samples::Rgba);
}

ImageEncoder::~ImageEncoder() = default;

void ImageEncoder::add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) {
    if (done_) throw std::logic_error("ImageEncoder: rows added after the end or an error");
    if (rows.width() != width_ || rows.format() != format_)
        throw std::invalid_argument("ImageEncoder: rows of another width or pixel format");
    if (first < 0 || count < 0 || count > rows.height() - first)
        throw std::out_of_range("ImageEncoder: rows outside the bitmap given");
    if (count > height_ - next_row_) throw std::logic_error("ImageEncoder: more rows than the picture has");
    if (count == 0) return;
    done_ = true;  // until the rows are in: an error leaves the encoder unusable
    if (unpremultiply_) {
        Bitmap band(width_, count, format_);
        const std::size_t bytes = picture_bytes(width_, 1, format_);
        const int samples = sample_count(format_.samples);
        for (std::int32_t r = 0; r < count && bytes != 0; ++r) {
            std::memcpy(band.row(r), rows.row(first + r), bytes);
            if (format_.bits_per_sample == 16)
                unpremultiply_row<std::uint16_t>(band.row(r), std::size_t(width_), samples);
            else
                unpremultiply_row<std::uint8_t>(band.row(r), std::size_t(width_), samples);
        }
        codec_->add_rows(band, 0, count);
    } else {
        codec_->add_rows(rows, first, count);
    }
    done_ = false;
    next_row_ += count;
}

std::vector<std::uint8_t> ImageEncoder::finish() {
    if (done_) throw std::logic_error("ImageEncoder: finished twice, or after an error");
    if (next_row_ != height_) throw std::logic_error("ImageEncoder: finished before the picture's last row");
    done_ = true;
    return codec_->finish();
}

std::string library_versions() {
    std::string tiff = TIFFGetVersion();  // "LIBTIFF, Version 4.5.0\nCopyright ..."
    const auto version = tiff.find("Version ");
    const auto end = tiff.find('\n');
    tiff = version == std::string::npos ? tiff.substr(0, end) : tiff.substr(version + 8, end - version - 8);
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libtiff " + tiff + ", libjpeg-turbo " +
           ORBENZA_TEXT(LIBJPEG_TURBO_VERSION);
}

}  // namespace orbenza::formats
