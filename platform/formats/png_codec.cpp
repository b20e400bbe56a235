// PNG files through libpng.
//
// Libpng reports an error by jumping back to where setjmp was called, past
// every frame in between. All libpng calls that may fail therefore run inside
// guarded(), whose steps create nothing that needs destroying; whatever must
// be freed (rows, palette, texts) is made before and freed after.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "codecs.h"

namespace orbenza::formats {

namespace {

constexpr std::string_view kPng = "PNG";
constexpr std::array<std::uint8_t, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};
// Longest chunk kept besides the image data: room for the largest colour
// profiles, far beyond any text a painter writes.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{32} << 20;
// Most bytes deflate makes of one: four 258-byte matches, each in two 1-bit codes.
constexpr std::uint64_t kMaxInflation = 1032;
// Largest pixels per metre a pHYs chunk holds (PNG's four-byte integers are below 2^31).
constexpr double kMaxPixelsPerMetre = PNG_UINT_31_MAX;
// Deflate buffer of the writer: image data chunks of this size.
constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 18;
// Name written for a colour profile that came without one (the chunk needs one).
constexpr const char* kDefaultProfileName = "ICC profile";

// What libpng's callbacks reach.
struct Session {
    std::span<const std::uint8_t> file;  // reading: the file, and where reading is
    std::size_t at = 0;
    std::vector<std::uint8_t>* out = nullptr;  // writing
    const ReadOptions* options = nullptr;
    bool out_of_memory = false;  // an allocation failed: the error is ours, not the file's
    char error[200] = {};        // libpng's last error message
};

Session& session_of(png_structp png) {
    return *static_cast<Session*>(png_get_error_ptr(png));
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    std::snprintf(session_of(png).error, sizeof session_of(png).error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
    const Session& s = session_of(png);
    if (!s.options || !s.options->warn) return;
    try {
        s.options->warn(message);
    } catch (...) {  // a warning lost is better than an exception through libpng
    }
}

// Libpng's own allocations: while reading, none beyond the reader's bound
// (libpng then reports that it is out of memory); a failure is noted, so that
// the writer can tell memory running out from libpng's other errors.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
    auto* s = static_cast<Session*>(png_get_mem_ptr(png));
    if (s && s->options && size > s->options->max_pixel_bytes) return nullptr;
    png_voidp p = std::malloc(size);
    if (!p && s) s->out_of_memory = true;
    return p;
}
void release(png_structp, png_voidp p) {
    std::free(p);
}

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
    Session& s = session_of(png);
    if (n > s.file.size() - s.at) png_error(png, "the file ends too soon");
    std::memcpy(out, s.file.data() + s.at, n);
    s.at += n;
}

void write_bytes(png_structp png, png_bytep data, std::size_t n) {
    Session& s = session_of(png);
    bool stored = true;
    try {
        s.out->insert(s.out->end(), data, data + n);
    } catch (...) {  // the file outgrew the memory
        stored = false;
    }
    if (stored) return;
    s.out_of_memory = true;
    png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

struct Phys {
    png_uint_32 x, y;
    int unit;
};

// The pHYs chunk of a resolution, nothing when its pixels per metre do not
// round to 1 .. 2^31 - 1 (a TIFF's resolution may be any fraction): like
// JPEG's density, a resolution the format cannot hold is left out rather
// than written as another one.
std::optional<Phys> phys_of(const Resolution& r) {
    const double per_metre = r.unit == Resolution::Unit::Inch         ? 1 / 0.0254
                             : r.unit == Resolution::Unit::Centimetre ? 100
                                                                      : 1;
    const double x = r.x * per_metre + 0.5, y = r.y * per_metre + 0.5;
    if (!(x >= 1 && y >= 1 && x < kMaxPixelsPerMetre + 1 && y < kMaxPixelsPerMetre + 1)) return std::nullopt;
    return Phys{static_cast<png_uint_32>(x), static_cast<png_uint_32>(y),
                r.unit == Resolution::Unit::None ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER};
}

// Runs libpng calls; false when one of them reported an error. `steps` must
// not create anything that needs destroying: the error jumps over it.
template <class Steps>
bool guarded(png_structp png, Steps&& steps) {
    if (setjmp(png_jmpbuf(png))) return false;
    steps();
    return true;
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

using Samples = PixelFormat::Samples;

Samples samples_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: return Samples::Grey;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return Samples::GreyAlpha;
        case PNG_COLOR_TYPE_RGB: return Samples::Rgb;
        case PNG_COLOR_TYPE_RGB_ALPHA: return Samples::Rgba;
        default: return Samples::Index;
    }
}

int colour_type_of(Samples samples) {
    switch (samples) {
        case Samples::Grey: return PNG_COLOR_TYPE_GRAY;
        case Samples::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case Samples::Rgb: return PNG_COLOR_TYPE_RGB;
        case Samples::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
        default: return PNG_COLOR_TYPE_PALETTE;
    }
}

TextEntry::Kind text_kind(int compression) {
    if (compression == PNG_TEXT_COMPRESSION_zTXt) return TextEntry::Kind::Compressed;
    if (compression == PNG_TEXT_COMPRESSION_NONE) return TextEntry::Kind::Plain;
    return TextEntry::Kind::International;
}

// Everything but the pixels, once the whole file was read.
Metadata metadata_of(png_structp png, png_infop info) {
    Metadata m;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile) {
        m.icc_name = name ? name : "";
        m.icc_profile.assign(profile, profile + length);
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) m.srgb_intent = intent;
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma)) m.gamma = static_cast<std::uint32_t>(gamma);
    std::array<png_fixed_point, 8> c{};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        m.chrm.emplace();
        std::transform(c.begin(), c.end(), m.chrm->begin(), [](png_fixed_point v) { return std::uint32_t(v); });
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit))
        m.resolution = Resolution{double(x), double(y),
                                  unit == PNG_RESOLUTION_METER ? Resolution::Unit::Metre : Resolution::Unit::None};
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        TextEntry e;
        e.key = t.key;
        e.kind = text_kind(t.compression);
        const bool international = e.kind == TextEntry::Kind::International;
        e.text.assign(t.text ? t.text : "", international ? t.itxt_length : t.text_length);
        if (international) {
            e.language = t.lang ? t.lang : "";
            e.translated_key = t.lang_key ? t.lang_key : "";
        }
        m.texts.push_back(std::move(e));
    }
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif) && exif) m.exif.assign(exif, exif + exif_length);
    return m;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks as libpng will read them, up to IEND, and gives the bytes
// of image data they hold. Libpng takes the memory a chunk claims before
// reading it, and only warns about a chunk beyond png_set_chunk_malloc_max
// (its check is a benign error, which stays a warning for damaged profiles and
// texts): a chunk running past the end of the file is refused here, so that
// no claim exceeds the file's own size.
std::uint64_t image_data_bytes(std::span<const std::uint8_t> file) {
    std::uint64_t image_data = 0;
    for (std::size_t at = kSignature.size(); file.size() - at >= 8;) {
        const std::uint32_t length = be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (length > PNG_UINT_31_MAX) break;  // libpng names the fault
        // A chunk that claims more than the file holds is a truncated file
        // (libpng would allocate the claim before finding that out).
        if (length + std::uint64_t{12} > file.size() - at) throw InvalidImage(kPng, "the file ends too soon");
        if (type == "IDAT") image_data += length;
        if (type == "IEND") break;
        at += 12 + std::size_t{length};
    }
    return image_data;
}

// Bytes the image data inflates to: each row of each interlace pass is a
// filter byte and its packed pixels. Saturates at `limit` + 1.
std::uint64_t filtered_bytes(png_uint_32 width, png_uint_32 height, int pixel_bits, bool interlaced,
                             std::uint64_t limit) {
    std::uint64_t total = 0;
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const std::uint64_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const std::uint64_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (columns == 0 || rows == 0) continue;
        const std::uint64_t row = 1 + (columns * std::uint64_t(pixel_bits) + 7) / 8;
        if (rows > (limit - total) / row) return limit + 1;
        total += rows * row;
    }
    return total;
}

}  // namespace

Image read_png(std::span<const std::uint8_t> file, const ReadOptions& options) {
    if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
        throw InvalidImage(kPng, "no PNG signature");
    Session s;
    s.file = file;
    s.options = &options;
    ReadStructs r;
    r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning, &s, allocate, release);
    if (!r.png || !(r.info = png_create_info_struct(r.png))) throw std::bad_alloc();

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_colorp plte = nullptr;
    int plte_count = 0;
    png_bytep trns = nullptr;
    int trns_count = 0;
    png_color_16p key = nullptr;
    int channels = 0;
    const std::uint64_t image_data = image_data_bytes(file);
    const bool read_header = guarded(r.png, [&] {
        png_set_read_fn(r.png, &s, read_bytes);
        png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // our own bound comes below
        png_set_chunk_malloc_max(r.png, kMaxChunkBytes);
        png_set_benign_errors(r.png, 1);  // a bad profile or text chunk is dropped with a warning
        png_read_info(r.png, r.info);
        png_get_IHDR(r.png, r.info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
        png_get_PLTE(r.png, r.info, &plte, &plte_count);
        png_get_tRNS(r.png, r.info, &trns, &trns_count, &key);
        channels = png_get_channels(r.png, r.info);
    });
    if (!read_header) throw InvalidImage(kPng, s.error);
    // Libpng makes its row buffers next: a few bytes must not claim a picture
    // their image data cannot hold.
    const std::uint64_t most = image_data * kMaxInflation;
    if (filtered_bytes(width, height, channels * depth, interlace != PNG_INTERLACE_NONE, most) > most)
        throw InvalidImage(kPng, "the image data cannot hold a " + std::to_string(width) + " x " +
                                     std::to_string(height) + " picture");

    std::size_t row_bytes = 0;
    int passes = 1;
    const bool started = guarded(r.png, [&] {
        if (depth < 8 && colour_type == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(r.png);
        else if (depth < 8)
            png_set_packing(r.png);
        if (depth == 16) png_set_swap(r.png);
        passes = png_set_interlace_handling(r.png);
        png_read_update_info(r.png, r.info);
        row_bytes = png_get_rowbytes(r.png, r.info);
    });
    if (!started) throw InvalidImage(kPng, s.error);

    const Samples samples = samples_of(colour_type);
    PixelFormat format = sample_format(samples, depth == 16 ? 16 : 8);
    Metadata metadata;
    if (depth < 8) metadata.packed_bits = depth;
    if (samples == Samples::Index) {
        if (!plte) throw InvalidImage(kPng, "palette picture without a palette");
        for (int i = 0; i < plte_count; ++i) format.palette.push_back(rgb(plte[i].red, plte[i].green, plte[i].blue));
        if (trns) format.palette_alpha.assign(trns, trns + std::min(trns_count, plte_count));
    }
    check_size(width, height, pixel_bytes(format), options, UnsupportedImage(kPng, "larger than 4 GiB of pixels"));
    if (row_bytes != width * pixel_bytes(format)) throw UnsupportedImage(kPng, "unexpected row layout");
    if (key && samples == Samples::Grey) metadata.colour_key = std::array<std::uint16_t, 3>{key->gray, 0, 0};
    if (key && samples == Samples::Rgb)
        metadata.colour_key = std::array<std::uint16_t, 3>{key->red, key->green, key->blue};

    Bitmap bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(format));
    // Row by row, into the bitmap itself: no table of rows as long as the
    // picture claims to be. Interlace passes each add their pixels to the rows.
    if (!guarded(r.png, [&] {
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < height; ++y)
                    png_read_row(r.png, bitmap.row(static_cast<std::int32_t>(y)), nullptr);
            png_read_end(r.png, r.info);
        }))
        throw InvalidImage(kPng, s.error);
    Metadata found = metadata_of(r.png, r.info);
    // The XMP chunk is the picture's XMP, not one of its texts; the first one counts.
    const auto is_xmp = [](const TextEntry& e) { return e.key == kXmpKeyword; };
    const auto xmp = std::find_if(found.texts.begin(), found.texts.end(), is_xmp);
    if (xmp != found.texts.end()) {
        std::string packet = std::move(xmp->text);
        std::erase_if(found.texts, is_xmp);
        keep_xmp(found, std::move(packet), options);
    }
    found.packed_bits = metadata.packed_bits;
    found.colour_key = metadata.colour_key;
    return Image{std::move(bitmap), std::move(found)};
}

namespace {

// Rows go to libpng as they come; libpng compresses them into `out` as its
// deflate buffer fills.
class PngEncoder final : public RowEncoder {
public:
    PngEncoder(std::int32_t width, std::int32_t height, const PixelFormat& f, const Metadata& m,
               const WriteOptions& options);
    void add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) override;
    std::vector<std::uint8_t> finish() override;

private:
    // Libpng's error: out of memory, or the reason it gives.
    [[noreturn]] void fail() const;

    std::uint64_t pixel_bytes_ = 0;  // the picture's, named when memory runs out
    std::vector<std::uint8_t> out_;
    Session session_;
    std::vector<std::uint8_t> narrow_;  // a row of grey samples brought down to their packed bits
    int depth_ = 8;
    WriteStructs structs_;  // last: destroyed first, while what it points to still exists
};

// Memory running out anywhere in here is the program's message naming the
// picture's size, as for a bitmap too large to make.
PngEncoder::PngEncoder(std::int32_t width, std::int32_t height, const PixelFormat& f, const Metadata& m,
                       const WriteOptions& options) try
    : pixel_bytes_(picture_bytes(width, height, f)) {
    const Samples samples = f.samples;
    // Grey and index samples go back to the bits they were packed at.
    const bool pack = packs(f, m.packed_bits);
    depth_ = pack ? m.packed_bits : f.bits_per_sample;

    // Everything the steps below hand to libpng, made beforehand (libpng keeps copies).
    std::vector<png_color> plte;
    for (const Colour c : f.palette)
        plte.push_back(png_color{std::uint8_t(c & 0xFF), std::uint8_t(c >> 8 & 0xFF), std::uint8_t(c >> 16 & 0xFF)});
    std::vector<std::uint8_t> trns(f.palette_alpha);
    png_color_16 key{};
    const bool keyed = m.colour_key && (samples == Samples::Grey || samples == Samples::Rgb);
    if (keyed) {
        const auto& k = *m.colour_key;
        if (samples == Samples::Grey)
            key.gray = k[0];
        else
            key.red = k[0], key.green = k[1], key.blue = k[2];
    }
    std::vector<png_text> texts;
    const bool xmp = !m.xmp.empty() && m.xmp.size() <= kMaxXmpBytes;
    for (const TextEntry& e : m.texts) {
        if (xmp && e.key == kXmpKeyword) continue;  // the picture's own XMP goes instead
        png_text t{};
        t.key = const_cast<char*>(e.key.c_str());
        t.text = const_cast<char*>(e.text.c_str());
        if (e.kind == TextEntry::Kind::International) {
            t.compression = PNG_ITXT_COMPRESSION_NONE;
            t.itxt_length = e.text.size();
            t.lang = const_cast<char*>(e.language.c_str());
            t.lang_key = const_cast<char*>(e.translated_key.c_str());
        } else {
            t.compression =
                e.kind == TextEntry::Kind::Compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
            t.text_length = e.text.size();
        }
        texts.push_back(t);
    }
    if (xmp) {
        png_text t{};
        t.compression = PNG_ITXT_COMPRESSION_NONE;  // uncompressed, so that tools that look for the packet find it
        t.key = const_cast<char*>(kXmpKeyword);
        t.text = const_cast<char*>(m.xmp.c_str());
        t.itxt_length = m.xmp.size();
        t.lang = const_cast<char*>("");
        t.lang_key = const_cast<char*>("");
        texts.push_back(t);
    }
    std::vector<std::uint8_t> exif(m.exif);
    const std::optional<Phys> phys = m.resolution ? phys_of(*m.resolution) : std::nullopt;
    narrow_.resize(pack && samples == Samples::Grey ? std::size_t(width) : 0);
    out_.reserve(std::min<std::uint64_t>(pixel_bytes_ / 2 + kWriteBufferBytes, out_.max_size()));

    session_.out = &out_;
    WriteStructs& w = structs_;
    w.png =
        png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &session_, on_error, on_warning, &session_, allocate, release);
    if (!w.png || !(w.info = png_create_info_struct(w.png))) throw std::bad_alloc();
    const bool written = guarded(w.png, [&] {
        png_set_write_fn(w.png, &session_, write_bytes, flush_nothing);
        png_set_benign_errors(w.png, 1);            // a profile libpng finds odd is left out, with a warning
        png_set_check_for_invalid_index(w.png, 0);  // indices beyond the palette travel as they came
        png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth_,
                     colour_type_of(samples), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (samples == Samples::Index) {
            png_set_PLTE(w.png, w.info, plte.data(), static_cast<int>(plte.size()));
            if (!trns.empty()) png_set_tRNS(w.png, w.info, trns.data(), static_cast<int>(trns.size()), nullptr);
        }
        if (keyed) png_set_tRNS(w.png, w.info, nullptr, 0, &key);
        if (!m.icc_profile.empty())
            png_set_iCCP(w.png, w.info, m.icc_name.empty() ? kDefaultProfileName : m.icc_name.c_str(),
                         PNG_COMPRESSION_TYPE_BASE, m.icc_profile.data(),
                         static_cast<png_uint_32>(m.icc_profile.size()));
        if (m.srgb_intent) png_set_sRGB(w.png, w.info, *m.srgb_intent);
        if (m.gamma) png_set_gAMA_fixed(w.png, w.info, static_cast<png_fixed_point>(*m.gamma));
        if (m.chrm) {
            const auto& c = *m.chrm;
            png_set_cHRM_fixed(w.png, w.info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        }
        if (phys) png_set_pHYs(w.png, w.info, phys->x, phys->y, phys->unit);
        if (!texts.empty()) png_set_text(w.png, w.info, texts.data(), static_cast<int>(texts.size()));
        if (!exif.empty()) png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()), exif.data());
        png_set_compression_level(w.png, options.compression);
        png_set_compression_buffer_size(w.png, kWriteBufferBytes);
        // Fast levels filter each row one way; slower ones let libpng pick per row.
        png_set_filter(w.png, PNG_FILTER_TYPE_BASE,
                       options.compression <= kFastCompression ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
        png_write_info(w.png, w.info);
        if (depth_ == 16) png_set_swap(w.png);
        if (depth_ < 8) png_set_packing(w.png);
    });
    if (!written) fail();
} catch (const std::bad_alloc&) {
    throw InsufficientMemory(picture_bytes(width, height, f));
}

void PngEncoder::fail() const {
    if (session_.out_of_memory) throw InsufficientMemory(pixel_bytes_);
    throw ImageWriteError(kPng, session_.error);
}

void PngEncoder::add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count) {
    const bool written = guarded(structs_.png, [&] {
        for (std::int32_t y = first; y < first + count; ++y) {
            const std::uint8_t* row = rows.row(y);
            if (!narrow_.empty()) {
                for (std::size_t x = 0; x < narrow_.size(); ++x) narrow_[x] = narrow_grey(row[x], depth_);
                row = narrow_.data();
            }
            png_write_row(structs_.png, row);
        }
    });
    if (!written) fail();
}

std::vector<std::uint8_t> PngEncoder::finish() {
    if (!guarded(structs_.png, [&] { png_write_end(structs_.png, structs_.info); })) fail();
    return std::move(out_);
}

}  // namespace

std::unique_ptr<RowEncoder> start_png(std::int32_t width, std::int32_t height, const PixelFormat& format,
                                      const Metadata& metadata, const WriteOptions& options) {
    return std::make_unique<PngEncoder>(width, height, format, metadata, options);
}

}  // namespace orbenza::formats
