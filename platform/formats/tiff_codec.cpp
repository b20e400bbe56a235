// TIFF files through libtiff, read from and written to memory
// (tiff_memory.h); with several threads the writer's strips are compressed
// side by side (tiff_strips.h). Only the first picture of a file is read.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "codecs.h"
#include "tiff_memory.h"
#include "tiff_strips.h"

namespace orbenza::formats {

namespace {

constexpr std::string_view kTiff = "TIFF";
// Strips the writer makes: about this many bytes of pixels each.
constexpr std::size_t kStripBytes = std::size_t{1} << 18;
// Filled strips held per compressing thread before they are compressed, when
// there are several: enough to share out evenly, few enough to stay in the cache.
constexpr std::size_t kHeldStrips = 4;
// Classic TIFF offsets are 32 bits: from this much pixel data on (allowing
// for LZW's growth on noise), the writer makes a BigTIFF file.
constexpr std::uint64_t kBigTiffFrom = (std::uint64_t{1} << 32) / 3 * 2 - (std::uint64_t{1} << 24);

// A picture far larger than its file can hold is refused before its memory
// is taken: a JPEG strip, cut short or smaller than it says, would otherwise
// give a whole picture from a few bytes. No compression of TIFF packs more
// than about 1400 bytes of pixels into one (LZW of a single value; Deflate
// at most 1032).
constexpr std::uint64_t kLargestCompression = 2048;
// Pictures of at most this many bytes are read whatever their file's size.
constexpr std::uint64_t kSmallPicture = std::uint64_t{4} << 20;

using Samples = PixelFormat::Samples;

// Where a block of pixels (a strip or a tile) goes in the bitmap.
struct Block {
    const std::uint8_t* data;
    std::size_t row_bytes;  // bytes of one of its rows
    std::uint32_t x0, y0, width, height;
    int plane;  // with separate planes, the sample this block holds; -1 for whole pixels
};

struct Layout {
    int bits;  // bits per sample in the file
    int samples_per_pixel;
    bool invert;    // white is zero
    bool separate;  // one plane per sample
};

// Copies a block into the bitmap: whole samples, planes or packed bits.
void place(const Block& b, const Layout& l, Bitmap& bitmap) {
    const PixelFormat& f = bitmap.format();
    const std::size_t sample_bytes = static_cast<std::size_t>(f.bits_per_sample / 8);
    const std::size_t pixel = pixel_bytes(f);
    const std::uint32_t width = std::min<std::uint32_t>(b.width, std::uint32_t(bitmap.width()) - b.x0);
    const std::uint32_t height = std::min<std::uint32_t>(b.height, std::uint32_t(bitmap.height()) - b.y0);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* from = b.data + r * b.row_bytes;
        std::uint8_t* to = bitmap.row(static_cast<std::int32_t>(b.y0 + r)) + b.x0 * pixel;
        if (l.bits < 8) {
            const unsigned mask = (1u << l.bits) - 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t bit = std::size_t(x) * unsigned(l.bits);
                unsigned v = (from[bit / 8] >> (8 - l.bits - bit % 8)) & mask;
                if (l.invert) v = mask - v;
                to[x] = f.samples == Samples::Grey ? widen_grey(v, l.bits) : std::uint8_t(v);
            }
        } else if (b.plane < 0) {
            std::memcpy(to, from, width * pixel);
        } else {
            for (std::uint32_t x = 0; x < width; ++x)
                std::memcpy(to + x * pixel + std::size_t(b.plane) * sample_bytes, from + x * sample_bytes,
                            sample_bytes);
        }
        // White is zero: the grey sample (the first of a pixel, or plane 0) is
        // inverted, alpha is not.
        if (l.invert && l.bits >= 8 && b.plane <= 0) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* grey = to + x * pixel;
                if (sample_bytes == 1) {
                    *grey = std::uint8_t(0xFF - *grey);
                } else {
                    std::uint16_t v;
                    std::memcpy(&v, grey, 2);
                    v = std::uint16_t(0xFFFF - v);
                    std::memcpy(grey, &v, 2);
                }
            }
        }
    }
}

// The 8-bit palette of a colour map (red entries, then green, then blue).
std::vector<Colour> palette_of(const std::vector<std::uint16_t>& map) {
    const std::size_t n = map.size() / 3;
    // Old writers put 8-bit values in the 16-bit entries.
    const int shift = std::all_of(map.begin(), map.end(), [](auto v) { return v < 256; }) ? 0 : 8;
    std::vector<Colour> palette;
    for (std::size_t i = 0; i < n; ++i)
        palette.push_back(rgb(std::uint8_t(map[i] >> shift), std::uint8_t(map[n + i] >> shift),
                              std::uint8_t(map[2 * n + i] >> shift)));
    return palette;
}

// The stored picture as viewers show it: Orientation (2 to 8) says where the
// stored rows and columns go; 5 to 8 swap width and height.
Bitmap oriented(const Bitmap& stored, std::uint16_t orientation) {
    const bool transpose = orientation >= ORIENTATION_LEFTTOP;
    const bool flip_columns = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                              orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    const bool flip_rows = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                           orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    const std::int32_t width = transpose ? stored.height() : stored.width();
    const std::int32_t height = transpose ? stored.width() : stored.height();
    Bitmap shown(width, height, stored.format());
    const std::size_t pixel = pixel_bytes(stored.format());
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* to = shown.row(y);
        for (std::int32_t x = 0; x < width; ++x, to += pixel) {
            std::int32_t column = transpose ? y : x, row = transpose ? x : y;
            if (flip_columns) column = stored.width() - 1 - column;
            if (flip_rows) row = stored.height() - 1 - row;
            std::memcpy(to, stored.row(row) + std::size_t(column) * pixel, pixel);
        }
    }
    return shown;
}

// Tiles may overhang the picture (a small picture in a writer's usual 256 x
// 256 tiles), but not by far: a larger tile only asks for memory the picture
// does not need.
constexpr std::uint32_t kLargestOverhangingTile = 1024;
bool tile_fits(std::uint32_t tile, std::uint32_t picture) {
    return tile <= std::max<std::uint64_t>(std::uint64_t(picture) + 15, kLargestOverhangingTile);
}

std::string field_text(TIFF* tif, ttag_t tag) {
    const char* text = nullptr;
    return TIFFGetField(tif, tag, &text) == 1 && text ? text : "";
}

// The TIFF fields kept as texts, under the PNG keywords for the same things.
constexpr std::array<std::pair<ttag_t, const char*>, 4> kTextFields{{
    {TIFFTAG_IMAGEDESCRIPTION, "Description"},
    {TIFFTAG_SOFTWARE, "Software"},
    {TIFFTAG_ARTIST, "Author"},
    {TIFFTAG_COPYRIGHT, "Copyright"},
}};

Metadata metadata_of(TIFF* tif) {
    Metadata m;
    std::uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) == 1 && profile)
        m.icc_profile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + length);
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        m.resolution = Resolution{x, y,
                                  unit == RESUNIT_INCH         ? Resolution::Unit::Inch
                                  : unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                                               : Resolution::Unit::None};
    }
    for (const auto& [tag, key] : kTextFields) {
        std::string text = field_text(tif, tag);
        if (!text.empty()) m.texts.push_back(plain_text(key, std::move(text)));
    }
    return m;
}

bool tiff_header(std::span<const std::uint8_t> file) {
    if (file.size() < 4) return false;
    const bool little = file[0] == 'I' && file[1] == 'I' && (file[2] == 42 || file[2] == 43) && file[3] == 0;
    const bool big = file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43);
    return little || big;
}

}  // namespace

Image read_tiff(std::span<const std::uint8_t> file, const ReadOptions& options) {
    if (!tiff_header(file)) throw InvalidImage(kTiff, "no TIFF header");
    MemoryFile memory{file};
    Messages messages;
    messages.warn = &options.warn;
    const auto max_alloc = static_cast<tmsize_t>(std::min<std::uint64_t>(options.max_pixel_bytes, INT64_MAX / 2));
    const TiffHandle handle = open_memory(memory, messages, "r", max_alloc);
    TIFF* tif = handle.get();
    const auto failed = [&](const char* otherwise) {
        return InvalidImage(kTiff, messages.error[0] ? messages.error : otherwise);
    };
    if (!tif) throw failed("not a TIFF file");

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, kind = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1)
        throw failed("no picture size");
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) throw failed("no photometric interpretation");
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &kind);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);

    if (!TIFFIsCODECConfigured(compression))
        throw UnsupportedImage(kTiff, "compression scheme " + std::to_string(compression));
    if (kind != SAMPLEFORMAT_UINT) throw UnsupportedImage(kTiff, "samples other than unsigned integers");
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libjpeg turns them into RGB
        photometric = PHOTOMETRIC_RGB;
    }
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colour_samples = photometric == PHOTOMETRIC_RGB ? 3 : grey || photometric == PHOTOMETRIC_PALETTE ? 1 : 0;
    if (colour_samples == 0) throw UnsupportedImage(kTiff, "photometric interpretation " + std::to_string(photometric));
    const int extra = spp - colour_samples;
    const bool alpha = extra == 1;
    if (extra < 0 || extra > 1 || (alpha && photometric == PHOTOMETRIC_PALETTE))
        throw UnsupportedImage(kTiff, std::to_string(spp) + " samples per pixel");
    bool associated = false;
    if (alpha) {
        std::uint16_t count = 0;
        const std::uint16_t* types = nullptr;
        associated = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) == 1 && count == 1 && types &&
                     types[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const bool packed = bits == 1 || bits == 2 || bits == 4;
    if (!(bits == 8 || (bits == 16 && photometric != PHOTOMETRIC_PALETTE) || (packed && colour_samples == 1 && !alpha)))
        throw UnsupportedImage(kTiff, std::to_string(bits) + " bits per sample");

    const Samples samples = photometric == PHOTOMETRIC_PALETTE ? Samples::Index
                            : grey                             ? (alpha ? Samples::GreyAlpha : Samples::Grey)
                                                               : (alpha ? Samples::Rgba : Samples::Rgb);
    PixelFormat format = sample_format(samples, bits == 16 ? 16 : 8);
    std::vector<std::uint16_t> colour_map;
    if (samples == Samples::Index) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1) throw failed("palette picture without a colour map");
        const std::size_t n = std::size_t{1} << bits;
        for (const std::uint16_t* entries : {r, g, b}) colour_map.insert(colour_map.end(), entries, entries + n);
        format.palette = palette_of(colour_map);
    }
    check_size(width, height, pixel_bytes(format), options, UnsupportedImage(kTiff, "larger than 4 GiB of pixels"));
    const std::uint64_t stored_bytes = (std::uint64_t{width} * bits * (planar == PLANARCONFIG_SEPARATE ? 1 : spp) + 7) /
                                       8 * height * (planar == PLANARCONFIG_SEPARATE ? spp : 1);
    if (std::uint64_t{width} * height * pixel_bytes(format) > kSmallPicture &&
        stored_bytes / kLargestCompression > file.size())
        throw InvalidImage(kTiff, std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels, more than a file of " + std::to_string(file.size()) +
                                      " bytes can hold");
    Bitmap bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(format));

    const Layout layout{bits, spp, photometric == PHOTOMETRIC_MINISWHITE, planar == PLANARCONFIG_SEPARATE && spp > 1};
    const int planes = layout.separate ? spp : 1;
    const std::size_t sample_bits = std::size_t(bits) * (layout.separate ? 1 : spp);
    if (TIFFIsTiled(tif)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        if (tile_width == 0 || tile_height == 0 || TIFFTileSize(tif) <= 0) throw failed("bad tile size");
        if (!tile_fits(tile_width, width) || !tile_fits(tile_height, height))
            throw InvalidImage(kTiff, "tiles of " + std::to_string(tile_width) + " x " + std::to_string(tile_height) +
                                          " pixels, far larger than the picture");
        const std::size_t tile_row_bytes = (tile_width * sample_bits + 7) / 8;
        // Only a tile's rows inside the picture are decoded.
        std::vector<std::uint8_t> tile(tile_row_bytes * std::min(tile_height, height));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < height; y += tile_height)
                for (std::uint32_t x = 0; x < width; x += tile_width) {
                    const ttile_t t = TIFFComputeTile(tif, x, y, 0, static_cast<tsample_t>(plane));
                    const std::uint32_t rows = std::min(tile_height, height - y);
                    const auto wanted = static_cast<tmsize_t>(tile_row_bytes * rows);
                    if (TIFFReadEncodedTile(tif, t, tile.data(), wanted) != wanted) throw failed("unreadable tile");
                    place(Block{tile.data(), tile_row_bytes, x, y, tile_width, rows, layout.separate ? plane : -1},
                          layout, bitmap);
                }
    } else {
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
        // Whole samples in one plane go straight into the bitmap's rows.
        const bool direct = bits >= 8 && !layout.separate && !layout.invert;
        const tmsize_t strip_bytes = TIFFStripSize(tif);
        if (strip_bytes <= 0) throw failed("bad strip size");
        const std::size_t row_bytes = (std::size_t(width) * sample_bits + 7) / 8;
        std::vector<std::uint8_t> strip(direct ? 0 : row_bytes * rows_per_strip);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < height; y += rows_per_strip) {
                const std::uint32_t rows = std::min(rows_per_strip, height - y);
                const tstrip_t s = TIFFComputeStrip(tif, y, static_cast<tsample_t>(plane));
                std::uint8_t* into = direct ? bitmap.row(static_cast<std::int32_t>(y)) : strip.data();
                const auto wanted = static_cast<tmsize_t>(row_bytes * rows);
                if (TIFFReadEncodedStrip(tif, s, into, wanted) != wanted) throw failed("unreadable strip");
                if (!direct)
                    place(Block{strip.data(), row_bytes, 0, y, width, rows, layout.separate ? plane : -1}, layout,
                          bitmap);
            }
    }

    Metadata metadata = metadata_of(tif);
    std::uint32_t xmp_length = 0;
    const void* xmp = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmp_length, &xmp) == 1 && xmp && xmp_length > 0)
        keep_xmp(metadata, std::string(static_cast<const char*>(xmp), xmp_length), options);
    if (packed) metadata.packed_bits = bits;
    metadata.tiff_compression = compression;
    metadata.tiff_predictor = predictor;
    metadata.associated_alpha = associated;
    metadata.tiff_colour_map = std::move(colour_map);
    if (orientation > ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT) bitmap = oriented(bitmap, orientation);
    return Image{std::move(bitmap), std::move(metadata)};
}

namespace {

// The compression of a written file: the texture's when the writer knows it,
// Deflate otherwise; a predictor only where it helps and is allowed.
std::pair<std::uint16_t, std::uint16_t> compression_for(const Metadata& m, const PixelFormat& f, int bits) {
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    switch (m.tiff_compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS: compression = static_cast<std::uint16_t>(m.tiff_compression); break;
        default: break;
    }
    const bool predictable = bits >= 8 && f.samples != Samples::Index &&
                             (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
                              compression == COMPRESSION_DEFLATE);
    const bool from_tiff = m.tiff_compression != 0;
    const std::uint16_t predictor =
        !predictable ? PREDICTOR_NONE
        : from_tiff  ? (m.tiff_predictor == PREDICTOR_HORIZONTAL ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE)
                     : PREDICTOR_HORIZONTAL;
    return {compression, predictor};
}

// Packs one row of 8-bit grey or index samples at `bits` per sample.
void pack_row(const std::uint8_t* from, std::uint32_t width, int bits, bool grey, std::uint8_t* to, std::size_t bytes) {
    std::memset(to, 0, bytes);
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned v = grey ? narrow_grey(from[x], bits) : from[x] & ((1u << bits) - 1);
        const std::size_t bit = std::size_t(x) * unsigned(bits);
        to[bit / 8] = std::uint8_t(to[bit / 8] | v << (8 - bits - bit % 8));
    }
}

}  // namespace

namespace {

// The fields of a written file that decide how its strips are compressed.
struct WrittenFields {
    std::uint32_t width = 0, height = 0, rows_per_strip = 1;
    int bits = 8, samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_RGB, compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    int level = kFastCompression;
    int alpha = -1;                         // the EXTRASAMPLE_ kind of the last sample, -1 for none
    std::vector<std::uint16_t> colour_map;  // palette pictures: red entries, then green, then blue
};

// The colour map of a palette picture written at `bits`: the one read with
// the texture while the palette is still the one it gives (its 16 bits kept),
// otherwise the palette's colours widened.
std::vector<std::uint16_t> colour_map_for(const PixelFormat& f, int bits, const std::vector<std::uint16_t>& read) {
    const std::size_t n = std::size_t{1} << bits;
    std::vector<std::uint16_t> map(3 * n, 0);
    const std::size_t read_n = read.size() / 3;
    if (read.size() % 3 == 0 && read_n != 0 && read_n <= n && palette_of(read) == f.palette) {
        for (std::size_t c = 0; c < 3; ++c)
            std::copy_n(read.begin() + std::ptrdiff_t(c * read_n), read_n, map.begin() + std::ptrdiff_t(c * n));
        return map;
    }
    for (std::size_t i = 0; i < f.palette.size() && i < n; ++i) {
        map[i] = std::uint16_t((f.palette[i] & 0xFF) * 257);
        map[n + i] = std::uint16_t((f.palette[i] >> 8 & 0xFF) * 257);
        map[2 * n + i] = std::uint16_t((f.palette[i] >> 16 & 0xFF) * 257);
    }
    return map;
}

std::string field_name(TIFF* tif, ttag_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    return field ? TIFFFieldName(field) : "tag " + std::to_string(tag);
}

// Sets a field the file cannot do without: libtiff's refusal fails the file.
template <class... Values>
void require(TIFF* tif, Messages& messages, ttag_t tag, Values... values) {
    if (TIFFSetField(tif, tag, values...) == 1) return;
    throw ImageWriteError(kTiff, messages.error[0] ? messages.error : "cannot set " + field_name(tif, tag));
}

// Sets a metadata field; one libtiff refuses is left out, with a warning.
template <class... Values>
bool offer(TIFF* tif, Messages& messages, ttag_t tag, Values... values) {
    if (TIFFSetField(tif, tag, values...) == 1) return true;
    messages.warning("TIFF " + field_name(tif, tag) +
                     " left out: " + (messages.error[0] ? messages.error : "refused by libtiff"));
    messages.error[0] = '\0';  // not the reason of a later failure
    return false;
}

// Gives a handle the fields of `w`, then the metadata of `m`, unless `strips_only`.
void set_fields(TIFF* tif, Messages& messages, const WrittenFields& w, const Metadata& m, bool strips_only) {
    require(tif, messages, TIFFTAG_IMAGEWIDTH, w.width);
    require(tif, messages, TIFFTAG_IMAGELENGTH, w.height);
    require(tif, messages, TIFFTAG_BITSPERSAMPLE, w.bits);
    require(tif, messages, TIFFTAG_SAMPLESPERPIXEL, w.samples);
    require(tif, messages, TIFFTAG_PHOTOMETRIC, w.photometric);
    require(tif, messages, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    require(tif, messages, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);  // rows are written as they are shown
    require(tif, messages, TIFFTAG_ROWSPERSTRIP, w.rows_per_strip);
    require(tif, messages, TIFFTAG_COMPRESSION, w.compression);
    if (w.compression == COMPRESSION_ADOBE_DEFLATE || w.compression == COMPRESSION_DEFLATE)
        require(tif, messages, TIFFTAG_ZIPQUALITY, w.level);
    if (w.predictor != PREDICTOR_NONE) require(tif, messages, TIFFTAG_PREDICTOR, w.predictor);
    if (w.alpha >= 0) {
        const auto extra = static_cast<std::uint16_t>(w.alpha);
        require(tif, messages, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!w.colour_map.empty()) {  // libtiff keeps a copy
        const std::size_t n = w.colour_map.size() / 3;
        require(tif, messages, TIFFTAG_COLORMAP, w.colour_map.data(), w.colour_map.data() + n,
                w.colour_map.data() + 2 * n);
    }
    if (strips_only) return;
    if (!m.icc_profile.empty())
        offer(tif, messages, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(m.icc_profile.size()),
              m.icc_profile.data());
    if (m.resolution) {
        const Resolution& r = *m.resolution;
        const bool metre = r.unit == Resolution::Unit::Metre;  // TIFF knows inches and centimetres
        const std::uint16_t unit = r.unit == Resolution::Unit::Inch   ? RESUNIT_INCH
                                   : r.unit == Resolution::Unit::None ? RESUNIT_NONE
                                                                      : RESUNIT_CENTIMETER;
        // A resolution goes whole or not at all.
        if (!offer(tif, messages, TIFFTAG_XRESOLUTION, metre ? r.x / 100 : r.x) ||
            !offer(tif, messages, TIFFTAG_YRESOLUTION, metre ? r.y / 100 : r.y) ||
            !offer(tif, messages, TIFFTAG_RESOLUTIONUNIT, unit)) {
            for (const ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_RESOLUTIONUNIT})
                TIFFUnsetField(tif, tag);
        }
    }
    for (const auto& [tag, key] : kTextFields) {
        const auto it =
            std::find_if(m.texts.begin(), m.texts.end(), [key = key](const TextEntry& e) { return e.key == key; });
        if (it != m.texts.end()) offer(tif, messages, tag, it->text.c_str());
    }
    if (!m.xmp.empty() && m.xmp.size() <= kMaxXmpBytes)
        offer(tif, messages, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(m.xmp.size()), m.xmp.data());
}

// Rows fill strips of our own (libtiff's predictor works in place). On one
// thread each strip is compressed and appended to `out` once full; on more,
// the strips a call fills are compressed side by side at its end and then
// appended in order, as they are.
class TiffEncoder final : public RowEncoder {
public:
    TiffEncoder(std::int32_t width, std::int32_t height, const PixelFormat& f, const Metadata& m,
                const WriteOptions& options);
    void add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) override;
    std::vector<std::uint8_t> finish() override;

private:
    ImageWriteError failed(const char* otherwise, const char* error = nullptr) const {
        if (!error) error = messages_.error;
        return ImageWriteError(kTiff, error[0] ? error : otherwise);
    }
    void strip_done();
    void compress_full_strips();

    std::vector<std::uint8_t> out_;
    MemoryFile memory_;
    std::function<void(const std::string&)> warn_;  // the options' own, kept for later warnings
    Messages messages_;
    WrittenFields fields_;
    bool pack_ = false;
    bool grey_ = false;
    std::size_t row_bytes_ = 0;
    std::vector<std::uint8_t> strip_;
    std::uint32_t strip_rows_ = 0;                   // rows in strip_ so far
    std::uint32_t rows_done_ = 0;                    // rows already in earlier strips
    std::vector<PendingStrip> full_;                 // with more threads: strips filled, not yet compressed
    std::vector<std::vector<std::uint8_t>> spare_;   // their memory, once written
    std::unique_ptr<StripCompressors> compressors_;  // with more threads
    TiffHandle handle_;                              // last: closed first, while the file it writes to still exists
};

TiffEncoder::TiffEncoder(std::int32_t width, std::int32_t height, const PixelFormat& f, const Metadata& m,
                         const WriteOptions& options)
    : warn_(options.warn), pack_(packs(f, m.packed_bits)), grey_(f.samples == Samples::Grey) {
    fields_.width = static_cast<std::uint32_t>(width);
    fields_.height = static_cast<std::uint32_t>(height);
    fields_.bits = pack_ ? m.packed_bits : f.bits_per_sample;
    fields_.samples = sample_count(f.samples);
    row_bytes_ = (std::size_t(fields_.width) * unsigned(fields_.samples) * unsigned(fields_.bits) + 7) / 8;
    fields_.rows_per_strip =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(kStripBytes / std::max<std::size_t>(row_bytes_, 1)), 1,
                                  std::max<std::uint32_t>(fields_.height, 1));
    std::tie(fields_.compression, fields_.predictor) = compression_for(m, f, fields_.bits);
    fields_.level = options.compression;
    fields_.photometric = f.samples == Samples::Index                                     ? PHOTOMETRIC_PALETTE
                          : f.samples == Samples::Grey || f.samples == Samples::GreyAlpha ? PHOTOMETRIC_MINISBLACK
                                                                                          : PHOTOMETRIC_RGB;
    if (f.samples == Samples::GreyAlpha || f.samples == Samples::Rgba)
        fields_.alpha = m.associated_alpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    if (f.samples == Samples::Index) fields_.colour_map = colour_map_for(f, fields_.bits, m.tiff_colour_map);
    messages_.warn = &warn_;
    const std::uint32_t strips = (fields_.height + fields_.rows_per_strip - 1) / fields_.rows_per_strip;
    const auto threads = std::clamp<std::int64_t>(options.threads, 1, std::max<std::uint32_t>(strips, 1));

    const std::uint64_t pixels = picture_bytes(width, height, f);
    out_.reserve(pixels / 2 + kStripBytes);  // a compressed file's usual size at most
    memory_.out = &out_;
    handle_ = open_memory(memory_, messages_, pixels >= kBigTiffFrom ? "w8" : "w", 0);
    TIFF* tif = handle_.get();
    if (!tif) throw failed("cannot start the file");
    set_fields(tif, messages_, fields_, m, false);
    strip_.resize(row_bytes_ * fields_.rows_per_strip);
    if (threads > 1)
        compressors_ = std::make_unique<StripCompressors>(
            static_cast<int>(threads),
            [this](TIFF* member, Messages& said) { set_fields(member, said, fields_, {}, true); });
}

void TiffEncoder::add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) {
    for (std::int32_t y = first; y < first + count; ++y) {
        std::uint8_t* to = strip_.data() + strip_rows_ * row_bytes_;
        if (pack_)
            pack_row(rows.row(y), fields_.width, fields_.bits, grey_, to, row_bytes_);
        else if (row_bytes_ != 0)  // rows of no pixels have no memory to copy from
            std::memcpy(to, rows.row(y), row_bytes_);
        // A strip is full at its rows, the last one at the picture's end.
        if (++strip_rows_ < fields_.rows_per_strip && rows_done_ + strip_rows_ < fields_.height) continue;
        strip_done();
    }
    compress_full_strips();
}

void TiffEncoder::strip_done() {
    const tstrip_t s = rows_done_ / fields_.rows_per_strip;
    const std::size_t bytes = row_bytes_ * strip_rows_;
    rows_done_ += strip_rows_;
    strip_rows_ = 0;
    if (!compressors_) {
        if (TIFFWriteEncodedStrip(handle_.get(), s, strip_.data(), static_cast<tmsize_t>(bytes)) < 0)
            throw failed("cannot write a strip");
        return;
    }
    std::vector<std::uint8_t> next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    } else {
        next.resize(strip_.size());
    }
    full_.push_back(PendingStrip{std::exchange(strip_, std::move(next)), s, bytes, {}});
    if (full_.size() >= kHeldStrips * std::size_t(compressors_->size())) compress_full_strips();
}

void TiffEncoder::compress_full_strips() {
    if (full_.empty()) return;
    if (const char* error = compressors_->compress(full_)) throw failed("cannot write a strip", error);
    for (PendingStrip& strip : full_) {
        if (TIFFWriteRawStrip(handle_.get(), strip.index, strip.compressed.data(),
                              static_cast<tmsize_t>(strip.compressed.size())) < 0)
            throw failed("cannot write a strip");
        spare_.push_back(std::move(strip.rows));
    }
    full_.clear();
}

std::vector<std::uint8_t> TiffEncoder::finish() {
    if (!TIFFWriteDirectory(handle_.get())) throw failed("cannot write the directory");
    handle_.reset();
    return std::move(out_);
}

}  // namespace

std::unique_ptr<RowEncoder> start_tiff(std::int32_t width, std::int32_t height, const PixelFormat& format,
                                       const Metadata& metadata, const WriteOptions& options) {
    return std::make_unique<TiffEncoder>(width, height, format, metadata, options);
}

}  // namespace orbenza::formats
