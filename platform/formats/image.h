// Pictures in the file formats painters keep them in, for the command line:
// PNG, TIFF and JPEG beside BMP, each with what the file says besides its
// pixels (colour profile, resolution, texts).
//
// Readers work on the whole file held in memory, writers give the whole file
// in memory, so the same code serves files, tests and the fuzzers. No reader
// or writer lets a library end the process or print: every failure is one of
// the errors below, with the library's reason.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "errors.h"

namespace orbenza::formats {

enum class FileFormat { Bmp, Png, Tiff, Jpeg };

// The format an extension names ("bmp", "png", "tif", "tiff", "jpg", "jpeg",
// without regard to case), nothing for any other name.
std::optional<FileFormat> format_of_name(std::string_view file_name);

// "PNG", "TIFF", ...: how messages name a format.
std::string_view format_label(FileFormat format);

// Largest picture read: 4 GiB less 1 MiB of pixels, as for BMP files.
inline constexpr std::uint64_t kMaxPixelBytes = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 20);

// One text of a picture: a PNG text chunk, or a TIFF or JPEG field under the
// PNG keyword for the same thing ("Description", "Software", "Author",
// "Copyright", "Comment").
struct TextEntry {
    std::string key;
    std::string text;            // UTF-8 in iTXt chunks, Latin-1 elsewhere
    std::string language;        // iTXt only
    std::string translated_key;  // iTXt only
    enum class Kind : std::uint8_t { Plain, Compressed, International } kind = Kind::Plain;
    friend bool operator==(const TextEntry&, const TextEntry&) = default;
};

struct Resolution {
    enum class Unit : std::uint8_t { None, Inch, Centimetre, Metre };
    double x = 0;  // pixels per unit (with Unit::None, only their ratio means something)
    double y = 0;
    Unit unit = Unit::None;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// What a picture's file says besides its pixels, carried from the texture's
// file into the output's. Each writer writes what its format can hold.
struct Metadata {
    std::vector<std::uint8_t> icc_profile;  // empty when none
    std::string icc_name;                   // PNG iCCP's profile name
    std::optional<Resolution> resolution;
    std::vector<TextEntry> texts;
    std::vector<std::uint8_t> exif;  // the Exif block (TIFF header onwards): JPEG APP1, PNG eXIf
    // The XMP packet as its bytes (UTF-8 XML): PNG's iTXt "XML:com.adobe.xmp",
    // TIFF's XMLPacket field (700), JPEG's APP1 after the XMP header. Readers
    // leave out a packet larger than kMaxXmpBytes, with a warning; JPEG holds
    // one of at most one segment (kMaxJpegXmpBytes).
    std::string xmp;

    // PNG colour chunks, written only to PNG files.
    std::optional<int> srgb_intent;
    std::optional<std::uint32_t> gamma;                // gAMA, times 100000
    std::optional<std::array<std::uint32_t, 8>> chrm;  // cHRM white x, y, red x, y, green x, y, blue x, y, times 100000
    // A PNG grey or RGB picture's transparent colour (tRNS), as raw samples.
    std::optional<std::array<std::uint16_t, 3>> colour_key;

    // How the file stored its pixels, so that a file of the same format
    // stores them the same way.
    int packed_bits = 0;       // grey or index samples packed at 1, 2 or 4 bits
    int tiff_compression = 0;  // TIFF compression scheme and predictor, 0 when none known
    int tiff_predictor = 0;
    // TIFF associated alpha: colour samples premultiplied by alpha, kept so in
    // TIFF outputs; PNG outputs get them divided back (PNG alpha is unassociated).
    bool associated_alpha = false;
    // A TIFF palette's whole colour map, 16 bits an entry: red entries, then
    // green, then blue. Written back while the palette is the one it gives.
    std::vector<std::uint16_t> tiff_colour_map;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Largest XMP packet read or written: far beyond any packet of a few texts,
// small beside the pictures it comes with.
inline constexpr std::size_t kMaxXmpBytes = std::size_t{1} << 20;
// Largest XMP packet one JPEG APP1 segment holds, after its header.
inline constexpr std::size_t kMaxJpegXmpBytes = 65533 - 29;

struct Image {
    Bitmap bitmap;
    Metadata metadata;
};

struct ReadOptions {
    std::uint64_t max_pixel_bytes = kMaxPixelBytes;
    // Receives the libraries' warnings about damaged but readable files; they
    // are dropped when empty.
    std::function<void(const std::string&)> warn;
};

// Default deflate level of PNG and TIFF outputs: fast, for a file a little
// larger than the slower levels give.
inline constexpr int kFastCompression = 2;
inline constexpr int kDefaultJpegQuality = 95;

struct WriteOptions {
    int compression = kFastCompression;  // deflate level 0..9 (PNG, TIFF with Deflate)
    int quality = kDefaultJpegQuality;   // JPEG quality 1..100
    int threads = 1;                     // threads that compress a TIFF's strips (the calling one included)
    // Receives what a writer had to leave out (metadata the library refuses);
    // dropped when empty.
    std::function<void(const std::string&)> warn;
};

// Reads a file of the given format. Throws InvalidImage for a damaged or
// truncated file or one of another format, UnsupportedImage for a file of
// that format that holds something this program does not read.
Image read_image(FileFormat format, std::span<const std::uint8_t> file, const ReadOptions& options = {});

// The pixel format `bitmap` takes in a file of `format`: its own when the
// format can hold it, otherwise the conversion the README lists.
PixelFormat format_for(FileFormat format, const PixelFormat& from);

// `bitmap` in format_for(format, its format), or nothing when that is its own.
std::optional<Bitmap> conversion_for(FileFormat format, const Bitmap& bitmap);

// Writes a PNG, TIFF or JPEG file of `bitmap`, which must be in
// format_for(format, its format). Throws ImageWriteError.
std::vector<std::uint8_t> write_image(FileFormat format, const Bitmap& bitmap, const Metadata& metadata,
                                      const WriteOptions& options = {});

class RowEncoder;  // a format's own part of ImageEncoder (codecs.h)

// An encoder fed the picture's rows in order, top to bottom, in bands of any
// size, so that a picture can be compressed while its later rows are still
// being made. PNG and TIFF only. It holds no copy of the picture: PNG rows are
// compressed as they come, TIFF rows as each strip fills. write_image uses it
// for these formats, so both give the same bytes.
class ImageEncoder {
public:
    // Whether `format` can be encoded row by row (PNG, TIFF: yes; BMP, JPEG: no).
    static bool streams(FileFormat format);

    // Starts a picture of width x height in `pixel_format`, which must be a
    // format write_image takes for `format` as it is (format_for(format,
    // pixel_format) == pixel_format), with the metadata and options
    // write_image would get. Throws as write_image does.
    ImageEncoder(FileFormat format, std::int32_t width, std::int32_t height, const PixelFormat& pixel_format,
                 const Metadata& metadata, const WriteOptions& options = {});
    ~ImageEncoder();  // safe at any point, also after an error or without finish()
    ImageEncoder(const ImageEncoder&) = delete;
    ImageEncoder& operator=(const ImageEncoder&) = delete;

    // Rows [first, first + count) of `rows` (0 = its top row; same width and
    // pixel format as the picture) become the picture's next `count` rows.
    // Throws std::logic_error for rows that do not fit (another width or
    // format, a range outside `rows`, more rows than the picture has, a call
    // after finish() or after an error), and otherwise as write_image does;
    // after an error, only the destructor may be called.
    void add_rows(const Bitmap& rows, std::int32_t first, std::int32_t count);

    // Rows added so far.
    std::int32_t rows_added() const { return next_row_; }

    // After all `height` rows: the whole file's bytes, byte for byte what
    // write_image gives for the same picture, metadata and options. Throws
    // std::logic_error before then.
    std::vector<std::uint8_t> finish();

private:
    std::unique_ptr<RowEncoder> codec_;
    std::int32_t width_;
    std::int32_t height_;
    PixelFormat format_;
    std::int32_t next_row_ = 0;
    bool unpremultiply_ = false;  // associated alpha going where alpha is unassociated
    bool done_ = false;           // finished, or failed: nothing more may be added
};

// The libraries in use and their versions, for --version.
std::string library_versions();

}  // namespace orbenza::formats
