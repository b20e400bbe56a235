// JPEG files through libjpeg-turbo's TurboJPEG interface, which turns
// libjpeg's fatal errors into return codes. The segments TurboJPEG leaves
// alone (colour profile, Exif, comments, the JFIF resolution) are read and
// written here.
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codecs.h"

namespace orbenza::formats {

namespace {

constexpr std::string_view kJpeg = "JPEG";
// Markers (the byte after 0xFF).
constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kCom = 0xFE;
// Segment payloads hold at most this many bytes (their length counts itself).
constexpr std::size_t kMaxSegmentPayload = 65533;
// Each tag includes its NUL bytes, so starts_with compares it whole and a segment's own data
// begins at tag.size(); the JFIF tag is 5 bytes, so its two version bytes sit at 5 and 6 and the
// density fields at 7 to 11.
constexpr std::string_view kJfif{"JFIF\0", 5};
constexpr std::string_view kExif{"Exif\0\0", 6};
// The header of the APP1 segment that holds the XMP packet.
constexpr std::string_view kXmp{"http://ns.adobe.com/xap/1.0/\0", 29};
// Ties the public limit to this layout: the 65533 bytes of one payload, less the 29-byte XMP
// header, leave 65504 bytes for the packet.
static_assert(kMaxJpegXmpBytes == kMaxSegmentPayload - kXmp.size());
constexpr std::string_view kIcc{"ICC_PROFILE\0", 12};
// An ICC chunk: the tag, then its number and the count of chunks, from 1.
constexpr std::size_t kIccHeader = kIcc.size() + 2;
constexpr const char* kCommentKey = "Comment";

// Deleters for std::unique_ptr: the TurboJPEG handle goes back through tjDestroy, and the buffer
// tjCompress2 allocated goes back through tjFree.
struct HandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
struct BufferFreer {
    void operator()(unsigned char* b) const { tjFree(b); }
};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view tag) {
    return bytes.size() >= tag.size() && std::memcmp(bytes.data(), tag.data(), tag.size()) == 0;
}

// Big-endian, the byte order of segment lengths and JFIF densities.
unsigned be16(const std::uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// Segments before the first scan, in file order: marker and payload.
struct Segment {
    std::uint8_t marker;
    // Points into the caller's file, so it is valid only while that buffer lives.
    std::span<const std::uint8_t> payload;
};

// Starts at offset 2, past the SOI that read_jpeg has already checked. Each segment is 0xFF, a
// marker and a two-byte length that counts itself: a length of 16 at offset 2 gives the payload at
// bytes 6 to 19 and the next marker at 20. The walk stops at SOS, at EOI, at any byte that is not
// 0xFF, or at a bad length, and it keeps the segments found before that point.
std::vector<Segment> header_segments(std::span<const std::uint8_t> file) {
    std::vector<Segment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t marker = file[at + 1];
        // A run of 0xFF bytes advances one byte at a time, so the last of them is read as the
        // start of the segment.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == kSos || marker == kEoi) break;
        const unsigned length = be16(&file[at + 2]);
        if (length < 2 || at + 2 + length > file.size()) break;  // the decoder reports the damage
        segments.push_back(Segment{marker, file.subspan(at + 4, length - 2)});
        at += 2 + length;
    }
    return segments;
}

// Called only after decoding succeeded, so the header walk runs over a file TurboJPEG accepted. A
// later Exif segment replaces an earlier one, only the first XMP segment goes to keep_xmp, and
// each COM segment becomes its own Comment text.
Metadata metadata_of(std::span<const std::uint8_t> file, const ReadOptions& options) {
    Metadata m;
    std::vector<std::span<const std::uint8_t>> icc_chunks;
    for (const Segment& s : header_segments(file)) {
        // The size check of 12 bytes covers the tag, the version, the unit byte and both
        // densities; unit 1 means inches, 2 centimetres, and any other value means no unit.
        if (s.marker == kApp0 && starts_with(s.payload, kJfif) && s.payload.size() >= 12) {
            const std::uint8_t* p = s.payload.data() + 7;  // after the tag and the version
            const Resolution::Unit unit = p[0] == 1   ? Resolution::Unit::Inch
                                          : p[0] == 2 ? Resolution::Unit::Centimetre
                                                      : Resolution::Unit::None;
            m.resolution = Resolution{double(be16(p + 1)), double(be16(p + 3)), unit};
        } else if (s.marker == kApp1 && starts_with(s.payload, kExif)) {
            m.exif.assign(s.payload.begin() + kExif.size(), s.payload.end());
        } else if (s.marker == kApp1 && starts_with(s.payload, kXmp) && m.xmp.empty()) {
            keep_xmp(m, std::string(s.payload.begin() + kXmp.size(), s.payload.end()), options);
        } else if (s.marker == kApp2 && starts_with(s.payload, kIcc) && s.payload.size() > kIccHeader) {
            // Chunk numbers start at 1 and give each chunk's place; the count byte after the
            // number is not read. A chunk numbered 0 is skipped, and a repeated number overwrites
            // the earlier chunk.
            const std::size_t number = s.payload[kIcc.size()];
            if (number >= 1 && icc_chunks.size() < number) icc_chunks.resize(number);
            if (number >= 1) icc_chunks[number - 1] = s.payload.subspan(kIccHeader);
        } else if (s.marker == kCom) {
            m.texts.push_back(plain_text(kCommentKey, std::string(s.payload.begin(), s.payload.end())));
        }
    }
    // A profile with a chunk missing is no profile.
    if (!icc_chunks.empty() && std::none_of(icc_chunks.begin(), icc_chunks.end(), [](auto c) { return c.empty(); }))
        for (const auto chunk : icc_chunks) m.icc_profile.insert(m.icc_profile.end(), chunk.begin(), chunk.end());
    // A JFIF density of 1:1 without a unit says nothing.
    if (m.resolution && m.resolution->unit == Resolution::Unit::None && m.resolution->x == m.resolution->y)
        m.resolution.reset();
    return m;
}

// Callers keep tag plus payload within 65533 bytes, so the length, written big-endian, fits its 16
// bits.
void put_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, std::string_view tag,
                 std::span<const std::uint8_t> payload) {
    const std::size_t length = 2 + tag.size() + payload.size();
    out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

// Writes the JFIF density when the resolution fits its 16-bit fields.
void set_density(std::span<std::uint8_t> jfif_payload, const Resolution& r) {
    double x = r.x, y = r.y;
    // Centimetres and metres both become unit 2; metres are divided by 100 first. For example,
    // 3937 per metre becomes 39.37 per centimetre and rounds to 39.
    std::uint8_t unit = r.unit == Resolution::Unit::Inch ? 1 : r.unit == Resolution::Unit::None ? 0 : 2;
    if (r.unit == Resolution::Unit::Metre) x /= 100, y /= 100;
    // A density outside 1 to 65535 leaves the bytes TurboJPEG wrote as they are.
    if (!(x >= 1 && y >= 1 && x <= 65535 && y <= 65535) || jfif_payload.size() < 12) return;
    const auto xi = static_cast<unsigned>(x + 0.5), yi = static_cast<unsigned>(y + 0.5);
    std::uint8_t* p = jfif_payload.data() + 7;
    p[0] = unit;
    p[1] = std::uint8_t(xi >> 8), p[2] = std::uint8_t(xi), p[3] = std::uint8_t(yi >> 8), p[4] = std::uint8_t(yi);
}

}  // namespace

// Checks the first three bytes, then reads the header for size and colour space before anything is
// allocated. Grey files decode to 8-bit grey, and every other accepted colour space decodes to
// 8-bit RGB. Metadata is gathered only after the pixels decoded.
Image read_jpeg(std::span<const std::uint8_t> file, const ReadOptions& options) {
    if (file.size() < 3 || file[0] != 0xFF || file[1] != kSoi || file[2] != 0xFF)
        throw InvalidImage(kJpeg, "no JPEG start marker");
    const Handle handle(tjInitDecompress());
    if (!handle) throw std::bad_alloc();
    int width = 0, height = 0, subsampling = 0, colour_space = 0;
    // The TurboJPEG calls take a non-const pointer; decompression only reads the buffer.
    auto* data = const_cast<unsigned char*>(file.data());
    const auto size = static_cast<unsigned long>(file.size());
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colour_space) != 0)
        throw InvalidImage(kJpeg, tjGetErrorStr2(handle.get()));
    if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK) throw UnsupportedImage(kJpeg, "CMYK colours");
    const bool grey = colour_space == TJCS_GRAY;
    const PixelFormat format = sample_format(grey ? PixelFormat::Samples::Grey : PixelFormat::Samples::Rgb, 8);
    // A negative size reaches check_size as 0 instead of wrapping to a huge unsigned value.
    check_size(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)), pixel_bytes(format), options,
               InvalidImage(kJpeg, "bad picture size"));
    Bitmap bitmap(width, height, format);
    // A damaged file is refused rather than shown half grey; a file with
    // thousands of progressive scans is refused rather than read for minutes.
    if (tjDecompress2(handle.get(), data, size, bitmap.row(0), width, static_cast<int>(bitmap.stride()), height,
                      grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        throw InvalidImage(kJpeg, tjGetErrorStr2(handle.get()));
    return Image{std::move(bitmap), metadata_of(file, options)};
}

// Anything that is not grey is handed to TurboJPEG as RGB. TurboJPEG makes the file, and this code
// splices its own segments in after the APP0 segment: Exif, then XMP, then the ICC chunks, then
// the comments.
std::vector<std::uint8_t> write_jpeg(const Bitmap& bitmap, const Metadata& m, const WriteOptions& options) {
    const bool grey = bitmap.format().samples == PixelFormat::Samples::Grey;
    const Handle handle(tjInitCompress());
    if (!handle) throw std::bad_alloc();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Full colour resolution: a projection's details are as sharp in colour as in light.
    const int result =
        tjCompress2(handle.get(), bitmap.row(0), bitmap.width(), static_cast<int>(bitmap.stride()), bitmap.height(),
                    grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size, grey ? TJSAMP_GRAY : TJSAMP_444, options.quality, 0);
    // Ownership is taken before the result is checked, so the buffer is freed on the error path
    // too.
    const std::unique_ptr<unsigned char, BufferFreer> owned(buffer);
    if (result != 0) throw ImageWriteError(kJpeg, tjGetErrorStr2(handle.get()));
    std::span<std::uint8_t> coded(buffer, size);

    // SOI and TurboJPEG's JFIF segment, then ours, then the rest.
    std::size_t head = 2;
    // The density is patched inside TurboJPEG's own APP0 segment before it is copied. The std::min
    // bounds keep a claimed length from reaching past the coded bytes.
    if (coded.size() > 4 && coded[2] == 0xFF && coded[3] == kApp0) {
        const std::size_t length = be16(&coded[4]);
        if (m.resolution) set_density(coded.subspan(6, std::min(length - 2, coded.size() - 6)), *m.resolution);
        head = std::min(coded.size(), 4 + length);
    }
    std::vector<std::uint8_t> out(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(head));
    // An Exif block over 65527 bytes (65533 less the 6-byte tag) is left out without any warning,
    // unlike an oversized XMP packet.
    if (!m.exif.empty() && m.exif.size() <= kMaxSegmentPayload - kExif.size()) put_segment(out, kApp1, kExif, m.exif);
    if (m.xmp.size() > kMaxJpegXmpBytes) {
        if (options.warn)
            options.warn("XMP packet of " + std::to_string(m.xmp.size()) + " bytes left out (one JPEG segment holds " +
                         std::to_string(kMaxJpegXmpBytes) + ")");
    } else if (!m.xmp.empty()) {
        put_segment(out, kApp1, kXmp, std::span(reinterpret_cast<const std::uint8_t*>(m.xmp.data()), m.xmp.size()));
    }
    // Each chunk holds 65519 bytes. A 150000-byte profile gives 3 chunks of 65519, 65519 and 18962
    // bytes, and an empty profile gives none. A profile needing more than 255 chunks is not
    // written at all.
    const std::size_t icc_chunk = kMaxSegmentPayload - kIccHeader;
    const std::size_t chunks = (m.icc_profile.size() + icc_chunk - 1) / icc_chunk;
    for (std::size_t i = 0; i < chunks && chunks <= 255; ++i) {
        std::string tag(kIcc);
        // The number and count bytes go at the places metadata_of reads them from, numbered from
        // 1.
        tag += static_cast<char>(i + 1);
        tag += static_cast<char>(chunks);
        const std::size_t from = i * icc_chunk;
        put_segment(out, kApp2, tag,
                    std::span(m.icc_profile).subspan(from, std::min(icc_chunk, m.icc_profile.size() - from)));
    }
    // Only texts keyed Comment are written, each as its own COM segment; JPEG outputs get no other
    // texts.
    for (const TextEntry& e : m.texts)
        if (e.key == kCommentKey && e.text.size() <= kMaxSegmentPayload)
            put_segment(out, kCom, {}, std::span(reinterpret_cast<const std::uint8_t*>(e.text.data()), e.text.size()));
    // The rest of TurboJPEG's file, from its tables through the scan to EOI, follows unchanged.
    out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(head), coded.end());
    return out;
}

}  // namespace orbenza::formats
