// Bitmaps with the drawing surface's pixel rules, and pictures loaded from
// and saved to files.
#include "picture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>

#include "bmp.h"

namespace orbenza {

PixelFormat display_format() {
    return PixelFormat{};  // 24 bits, no colour table, bottom-up
}

// --- byte buffers -----------------------------------------------------------------------

namespace {
// From this size on a buffer is mapped rather than taken from the heap.
constexpr std::size_t kMappedBufferSize = std::size_t{1} << 20;
// The size and alignment of a huge page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedBufferSize) {
        data_ = new std::uint8_t[size]();
        return;
    }
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < size || rounded + kHugePage < rounded) throw std::bad_alloc();
    mapping_size_ = rounded + kHugePage;  // room to slide to a 2 MiB boundary
    mapping_ = ::mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping_) + kHugePage - 1) / kHugePage * kHugePage;
    data_ = reinterpret_cast<std::uint8_t*>(start);
    ::madvise(data_, rounded, MADV_HUGEPAGE);  // a hint: without huge pages all still works
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) *this = ByteBuffer(other);
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)), mapping_size_(std::exchange(other.mapping_size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() noexcept {
    if (mapping_) ::munmap(mapping_, mapping_size_);
    else delete[] data_;
    data_ = nullptr, size_ = 0, mapping_ = nullptr, mapping_size_ = 0;
}

// --- bitmaps -------------------------------------------------------------------------

namespace {

// Largest side a core header can record: its sides are 16-bit words.
constexpr std::int32_t kMaxCoreSide = 65535;

constexpr bool valid_depth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

Colour red_of(Colour c) { return c & 0xFF; }
Colour green_of(Colour c) { return (c >> 8) & 0xFF; }
Colour blue_of(Colour c) { return (c >> 16) & 0xFF; }

}  // namespace

Bitmap::Bitmap(std::int32_t width, std::int32_t height, PixelFormat format)
    : Bitmap(width, height, std::move(format), ByteBuffer(), 0) {}

Bitmap::Bitmap(std::int32_t width, std::int32_t height, PixelFormat format, ByteBuffer storage, std::size_t offset)
    : width_(width), height_(height), format_(std::move(format)), storage_(std::move(storage)) {
    const int bits = format_.bits_per_pixel;
    if (width < 0 || height < 0 || !valid_depth(bits))
        throw std::invalid_argument("bitmap: bad size or bit depth");
    if (bits <= 8 ? format_.palette.size() > (std::size_t{1} << bits) : !format_.palette.empty())
        throw std::invalid_argument("bitmap: colour table does not fit the bit depth");
    if (format_.bit_fields && bits != 16 && bits != 32)
        throw std::invalid_argument("bitmap: masks need 16 or 32 bits per pixel");
    if (format_.core_header &&
        (format_.top_down || format_.bit_fields || width > kMaxCoreSide || height > kMaxCoreSide))
        throw std::invalid_argument("bitmap: a core header cannot record this format");

    if (!format_.bit_fields) {
        // The implied masks of uncompressed 16- and 32-bit files.
        format_.alpha_mask = 0;
        if (bits == 16) {
            format_.red_mask = 0x7C00, format_.green_mask = 0x03E0, format_.blue_mask = 0x001F;
        } else if (bits == 32) {
            format_.red_mask = 0xFF0000, format_.green_mask = 0xFF00, format_.blue_mask = 0xFF;
        } else {
            format_.red_mask = format_.green_mask = format_.blue_mask = 0;
        }
    }
    red_ = channel_of(format_.red_mask);
    green_ = channel_of(format_.green_mask);
    blue_ = channel_of(format_.blue_mask);
    alpha_ = channel_of(format_.alpha_mask);

    // Rows padded to whole 32-bit words, as in the file.
    stride_ = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t bytes = stride_ * static_cast<std::size_t>(height);
    if (storage_.size() == 0 && offset == 0) storage_ = ByteBuffer(bytes);
    if (offset > storage_.size() || storage_.size() - offset < bytes)
        throw std::invalid_argument("bitmap: rows beyond the storage");
    rows_ = storage_.data() + offset;

    for (std::size_t i = 0; i < format_.palette.size(); ++i)
        exact_.emplace_back(format_.palette[i], static_cast<std::uint8_t>(i));
    std::stable_sort(exact_.begin(), exact_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

Bitmap::Bitmap(const Bitmap& other)
    : width_(other.width_), height_(other.height_), format_(other.format_), stride_(other.stride_),
      storage_(other.stored_rows().size()), rows_(storage_.data()), red_(other.red_), green_(other.green_),
      blue_(other.blue_), alpha_(other.alpha_), exact_(other.exact_) {
    if (storage_.size() != 0) std::memcpy(rows_, other.rows_, storage_.size());
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this != &other) *this = Bitmap(other);
    return *this;
}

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
        return c.bits >= 8 ? (v >> (c.bits - 8)) & 0xFF : (v << (8 - c.bits)) & 0xFF;
    };
    return eight(red_) | (eight(green_) << 8) | (eight(blue_) << 16);
}

std::uint32_t Bitmap::to_word(Colour colour) const {
    // A channel keeps the top bits of the 8-bit value; alpha is written
    // opaque, in the bits no colour channel claims.
    auto put = [](const Channel& c, std::uint32_t v8) -> std::uint32_t {
        if (c.bits == 0) return 0;
        const std::uint32_t v = c.bits >= 8 ? v8 << (c.bits - 8) : v8 >> (8 - c.bits);
        return (v << c.shift) & c.mask;
    };
    const std::uint32_t colour_bits = red_.mask | green_.mask | blue_.mask;
    return put(red_, red_of(colour)) | put(green_, green_of(colour)) | put(blue_, blue_of(colour)) |
           (alpha_.mask & ~colour_bits);
}

Colour Bitmap::palette_colour(unsigned index) const {
    // An index beyond a short colour table shows black.
    return index < format_.palette.size() ? format_.palette[index] : 0;
}

std::uint8_t Bitmap::nearest_index(Colour colour) const {
    const auto it = std::lower_bound(exact_.begin(), exact_.end(), colour,
                                     [](const auto& e, Colour c) { return e.first < c; });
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
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return kInvalidColour;
    const std::uint8_t* p = row(static_cast<std::int32_t>(y));
    const auto i = static_cast<std::size_t>(x);
    switch (format_.bits_per_pixel) {
        case 1: return palette_colour((p[i >> 3] >> (7 - (i & 7))) & 0x1);
        case 4: return palette_colour((p[i >> 1] >> ((i & 1) ? 0 : 4)) & 0xF);
        case 8: return palette_colour(p[i]);
        case 16: return from_word(std::uint32_t(p[2 * i]) | std::uint32_t(p[2 * i + 1]) << 8);
        case 24: return rgb(p[3 * i + 2], p[3 * i + 1], p[3 * i]);
        default: {
            const std::uint8_t* q = p + 4 * i;
            return from_word(std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 |
                             std::uint32_t(q[2]) << 16 | std::uint32_t(q[3]) << 24);
        }
    }
}

void Bitmap::set_pixel(std::int64_t x, std::int64_t y, Colour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (colour == kInvalidColour) colour = 0;  // the invalid colour stores black
    colour &= 0xFFFFFF;
    std::uint8_t* p = row(static_cast<std::int32_t>(y));
    const auto i = static_cast<std::size_t>(x);
    switch (format_.bits_per_pixel) {
        case 1: {
            const int shift = 7 - int(i & 7);
            p[i >> 3] = std::uint8_t((p[i >> 3] & ~(1u << shift)) | (nearest_index(colour) << shift));
            break;
        }
        case 4: {
            const int shift = (i & 1) ? 0 : 4;
            p[i >> 1] = std::uint8_t((p[i >> 1] & ~(0xFu << shift)) | (nearest_index(colour) << shift));
            break;
        }
        case 8: p[i] = nearest_index(colour); break;
        case 16: {
            const std::uint32_t w = to_word(colour);
            p[2 * i] = std::uint8_t(w), p[2 * i + 1] = std::uint8_t(w >> 8);
            break;
        }
        case 24:
            p[3 * i] = std::uint8_t(blue_of(colour));
            p[3 * i + 1] = std::uint8_t(green_of(colour));
            p[3 * i + 2] = std::uint8_t(red_of(colour));
            break;
        default: {
            const std::uint32_t w = to_word(colour);
            std::uint8_t* q = p + 4 * i;
            q[0] = std::uint8_t(w), q[1] = std::uint8_t(w >> 8);
            q[2] = std::uint8_t(w >> 16), q[3] = std::uint8_t(w >> 24);
            break;
        }
    }
}

void Bitmap::fill(Colour colour) {
    if (width_ == 0 || height_ == 0) return;
    for (std::int32_t x = 0; x < width_; ++x) set_pixel(x, 0, colour);
    for (std::int32_t y = 1; y < height_; ++y) std::memcpy(row(y), row(0), stride_);
}

// --- files -----------------------------------------------------------------------------

namespace {

// Write calls take at most this many pieces at once (the system's iovec limit).
constexpr int kMaxIovecs = 1024;

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole file: its bytes and how many there are.
struct FileBytes {
    ByteBuffer buffer;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {buffer.data(), size}; }
};

// Largest icon or metafile read: far beyond any real one, which we only keep.
constexpr std::uint64_t kMaxGraphicFileBytes = std::uint64_t{1} << 28;

// Reads the whole file in one call when its size is known (one byte more, to
// see the end), growing the buffer only for files that grow or have no size.
// A file longer than `max_bytes` is not read: throws `too_long`.
template <class TooLong>
FileBytes read_whole_file(const std::string& file_name, std::uint64_t max_bytes, TooLong too_long) {
    FileDescriptor file(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode))
        throw CannotOpenFile(file_name);
    const bool sized = S_ISREG(info.st_mode);
    if (sized && static_cast<std::uint64_t>(info.st_size) > max_bytes) throw too_long;
    FileBytes f;
    f.buffer = ByteBuffer(sized ? static_cast<std::size_t>(info.st_size) + 1 : 1 << 16);
    for (;;) {
        if (f.size == f.buffer.size()) {
            if (f.size > max_bytes) throw too_long;
            ByteBuffer larger(static_cast<std::size_t>(std::min<std::uint64_t>(f.size * 2, max_bytes + 1)));
            std::memcpy(larger.data(), f.buffer.data(), f.size);
            f.buffer = std::move(larger);
        }
        const ssize_t n = ::read(file.fd, f.buffer.data() + f.size, f.buffer.size() - f.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw StreamReadError();
        if (n == 0) return f;
        f.size += static_cast<std::size_t>(n);
    }
}

// A name for the temporary file beside `target`, unlikely to be taken.
std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(seed) + "-" +
           std::to_string(counter++);
}

void write_all(int fd, std::span<const iovec> pieces) {
    std::vector<iovec> rest(pieces.begin(), pieces.end());
    std::size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, kMaxIovecs));
        const ssize_t n = ::writev(fd, rest.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StreamWriteError();
        auto written = static_cast<std::size_t>(n);
        while (first < rest.size() && written >= rest[first].iov_len) written -= rest[first++].iov_len;
        if (written > 0) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + written;
            rest[first].iov_len -= written;
        }
    }
}

// Replaces `target` as a whole: the pieces go to a temporary file in the
// same folder, which is flushed to disk and then renamed over the target, so
// a failed save leaves the old file as it was and no half-written one.
// The file a save writes: a symbolic link is followed to the file it names,
// so that saving through the link keeps the link.
std::string link_destination(const std::string& target) {
    std::error_code ignored;
    if (!std::filesystem::is_symlink(target, ignored)) return target;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ignored);
    return ignored || resolved.empty() ? target : resolved.string();
}

void replace_file(const std::string& target, std::span<const iovec> pieces) {
    const std::string destination = link_destination(target);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(destination);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw CannotCreateFile(target);
    FileDescriptor file(fd);
    try {
        struct stat old {};
        // A replaced file keeps its permissions.
        if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
        write_all(fd, pieces);
        if (::fsync(fd) != 0) throw StreamWriteError();
        file.fd = -1;
        if (::close(fd) != 0) throw StreamWriteError();
        if (::rename(temporary.c_str(), destination.c_str()) != 0) throw CannotCreateFile(target);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// The text after the last "." of the name, unless a "\", ":" or "/" follows it.
std::string extension_of(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || file_name.find_first_of("\\:/", dot) != std::string::npos) return {};
    return file_name.substr(dot + 1);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Pixels per inch of the display a metafile's physical size is shown at.
constexpr std::int64_t kScreenPixelsPerInch = 96;
// Hundredths of a millimetre in an inch: the unit of an enhanced metafile's frame.
constexpr std::int64_t kHundredthMmPerInch = 2540;

// Icon directory: reserved 0, type 1, at least one 16-byte entry; the
// picture's size is its first image's (a 0 byte stands for 256).
void size_of_icon(std::span<const std::uint8_t> file, std::int32_t& width, std::int32_t& height) {
    constexpr std::size_t kIconDirSize = 6, kIconDirEntrySize = 16;
    if (file.size() < kIconDirSize) throw StreamReadError();
    if (le16(file, 0) != 0 || le16(file, 2) != 1 || le16(file, 4) == 0) throw InvalidIcon();
    if (file.size() < kIconDirSize + kIconDirEntrySize * le16(file, 4)) throw StreamReadError();
    width = file[6] == 0 ? 256 : file[6];
    height = file[7] == 0 ? 256 : file[7];
}

// Enhanced metafile (EMR_HEADER record with the " EMF" signature) or
// Windows metafile, with or without the placeable header that gives its size.
void size_of_metafile(std::span<const std::uint8_t> file, std::int32_t& width, std::int32_t& height) {
    constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
    constexpr std::uint32_t kEmrHeader = 1, kEmfSignature = 0x464D4520;
    constexpr std::size_t kPlaceableSize = 22, kMetaHeaderSize = 18, kEnhMetaHeaderSize = 88;
    auto scaled = [](std::int64_t extent, std::int64_t per_inch) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>((extent * kScreenPixelsPerInch + per_inch / 2) / per_inch, 0, INT32_MAX));
    };
    if (file.size() < 4) throw StreamReadError();
    if (le32(file, 0) == kPlaceableKey) {
        if (file.size() < kPlaceableSize + kMetaHeaderSize) throw StreamReadError();
        const auto left = static_cast<std::int16_t>(le16(file, 6)), top = static_cast<std::int16_t>(le16(file, 8));
        const auto right = static_cast<std::int16_t>(le16(file, 10)), bottom = static_cast<std::int16_t>(le16(file, 12));
        const std::uint16_t inch = le16(file, 14);
        if (inch == 0) throw InvalidMetafile();
        width = scaled(std::int64_t(right) - left, inch);
        height = scaled(std::int64_t(bottom) - top, inch);
        file = file.subspan(kPlaceableSize);
    } else if (le32(file, 0) == kEmrHeader) {
        if (file.size() < kEnhMetaHeaderSize) throw StreamReadError();
        if (le32(file, 40) != kEmfSignature) throw InvalidMetafile();
        auto frame = [&](std::size_t at) { return std::int64_t(static_cast<std::int32_t>(le32(file, at))); };
        width = scaled(frame(32) - frame(24), kHundredthMmPerInch);
        height = scaled(frame(36) - frame(28), kHundredthMmPerInch);
        return;
    } else {
        width = height = 0;  // a bare Windows metafile records no size
        if (file.size() < kMetaHeaderSize) throw StreamReadError();
    }
    // METAHEADER: in memory (1) or on disk (2), a 9-word header.
    const std::uint16_t type = le16(file, 0), header_words = le16(file, 2);
    if ((type != 1 && type != 2) || header_words != 9) throw InvalidMetafile();
}

}  // namespace

// --- pictures ---------------------------------------------------------------------------

struct Picture::Content {
    Kind kind = Kind::Empty;
    std::optional<Bitmap> bitmap;
    std::vector<std::uint8_t> graphic;  // icon or metafile bytes
    std::int32_t width = 0, height = 0;  // of an icon or metafile
};

Picture::Picture() : content_(std::make_unique<Content>()) {}
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

Picture::Kind Picture::kind() const { return content_ ? content_->kind : Kind::Empty; }

std::int32_t Picture::width() const {
    if (!content_) return 0;
    return content_->bitmap ? content_->bitmap->width() : content_->width;
}

std::int32_t Picture::height() const {
    if (!content_) return 0;
    return content_->bitmap ? content_->bitmap->height() : content_->height;
}

void Picture::load_from_file(const std::string& file_name) {
    const std::string extension = extension_of(file_name);
    const std::string key = lower(extension);
    Kind kind;
    if (key == "bmp") kind = Kind::Bitmap;
    else if (key == "ico") kind = Kind::Icon;
    else if (key == "wmf" || key == "emf") kind = Kind::Metafile;
    else throw UnknownGraphicExtension(extension);

    auto loaded = std::make_unique<Content>();
    loaded->kind = kind;
    if (kind == Kind::Bitmap) {
        FileBytes file = read_whole_file(file_name, bmp::kMaxFileBytes, InvalidBitmap());
        loaded->bitmap.emplace(bmp::read_bmp(std::move(file.buffer), file.size));
    } else {
        const FileBytes file = kind == Kind::Icon ? read_whole_file(file_name, kMaxGraphicFileBytes, InvalidIcon())
                                                  : read_whole_file(file_name, kMaxGraphicFileBytes, InvalidMetafile());
        const std::span<const std::uint8_t> bytes = file.bytes();
        if (kind == Kind::Icon) size_of_icon(bytes, loaded->width, loaded->height);
        else size_of_metafile(bytes, loaded->width, loaded->height);
        loaded->graphic.assign(bytes.begin(), bytes.end());
    }
    content_ = std::move(loaded);  // only now, after everything was read
}

void Picture::save_to_file(const std::string& file_name) const {
    if (!content_) return;
    switch (content_->kind) {
        case Kind::Empty: return;  // nothing to save, and no error
        case Kind::Bitmap: {
            const Bitmap& bitmap = *content_->bitmap;
            const std::vector<std::uint8_t> headers = bmp::bmp_headers(bitmap);
            const auto rows = bitmap.stored_rows();
            const iovec pieces[] = {{const_cast<std::uint8_t*>(headers.data()), headers.size()},
                                    {const_cast<std::uint8_t*>(rows.data()), rows.size()}};
            replace_file(file_name, pieces);
            return;
        }
        case Kind::Icon:
        case Kind::Metafile: {
            const auto& bytes = content_->graphic;
            const iovec piece{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
            replace_file(file_name, std::span(&piece, 1));
            return;
        }
    }
}

Bitmap& Picture::canvas() {
    if (!content_) content_ = std::make_unique<Content>();
    if (content_->kind == Kind::Empty) {
        Bitmap surface(empty_surface_width, empty_surface_height, display_format());
        surface.fill(rgb(255, 255, 255));
        set_bitmap(std::move(surface));
    }
    if (content_->kind != Kind::Bitmap) throw NotABitmap();
    return *content_->bitmap;
}

const Bitmap* Picture::bitmap() const { return content_ && content_->bitmap ? &*content_->bitmap : nullptr; }
Bitmap* Picture::bitmap() { return content_ && content_->bitmap ? &*content_->bitmap : nullptr; }

const std::vector<std::uint8_t>& Picture::graphic_data() const {
    static const std::vector<std::uint8_t> none;
    return content_ ? content_->graphic : none;
}

void Picture::set_bitmap(Bitmap bitmap) {
    auto content = std::make_unique<Content>();
    content->kind = Kind::Bitmap;
    content->bitmap.emplace(std::move(bitmap));
    content_ = std::move(content);
}

void Picture::clear() { content_ = std::make_unique<Content>(); }

}  // namespace orbenza
