// Pictures: the kind chosen by the file name's extension, the size an icon
// or a metafile records, and loading and saving through whole files.
#include "picture.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <utility>

#include "bmp.h"
#include "file_io.h"
#include "file_names.h"

namespace orbenza {

// --- picture kinds ----------------------------------------------------------------------

namespace {

// Largest icon or metafile read: far beyond any real one, which we only keep.
constexpr std::uint64_t kMaxGraphicFileBytes = std::uint64_t{1} << 28;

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
        const auto right = static_cast<std::int16_t>(le16(file, 10)),
                   bottom = static_cast<std::int16_t>(le16(file, 12));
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
    std::vector<std::uint8_t> graphic;   // icon or metafile bytes
    std::int32_t width = 0, height = 0;  // of an icon or metafile
};

Picture::Picture() : content_(std::make_shared<Content>()) {}
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

void Picture::assign(const Picture& other) {
    if (this != &other) content_ = other.content_ ? other.content_ : std::make_shared<Content>();
}

void Picture::unshare() {
    if (!content_)
        content_ = std::make_shared<Content>();
    else if (content_.use_count() > 1)
        content_ = std::make_shared<Content>(*content_);
}

Picture::Kind Picture::kind() const {
    return content_ ? content_->kind : Kind::Empty;
}

std::int32_t Picture::width() const {
    if (!content_) return 0;
    return content_->bitmap ? content_->bitmap->width() : content_->width;
}

std::int32_t Picture::height() const {
    if (!content_) return 0;
    return content_->bitmap ? content_->bitmap->height() : content_->height;
}

void Picture::load_from_file(const std::string& file_name) {
    const std::string extension(extension_of(file_name));
    const std::string key = ascii_lower(extension);
    Kind kind;
    if (key == "bmp")
        kind = Kind::Bitmap;
    else if (key == "ico")
        kind = Kind::Icon;
    else if (key == "wmf" || key == "emf")
        kind = Kind::Metafile;
    else
        throw UnknownGraphicExtension(extension);

    auto loaded = std::make_shared<Content>();
    loaded->kind = kind;
    if (kind == Kind::Bitmap) {
        std::optional<FileBytes> file = read_whole_file(file_name, bmp::kMaxFileBytes);
        if (!file) throw InvalidBitmap();
        loaded->bitmap.emplace(bmp::read_bmp(std::move(file->buffer), file->size));
    } else {
        const std::optional<FileBytes> file = read_whole_file(file_name, kMaxGraphicFileBytes);
        if (!file && kind == Kind::Icon) throw InvalidIcon();
        if (!file) throw InvalidMetafile();
        const std::span<const std::uint8_t> bytes = file->bytes();
        if (kind == Kind::Icon)
            size_of_icon(bytes, loaded->width, loaded->height);
        else
            size_of_metafile(bytes, loaded->width, loaded->height);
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
            const std::span<const std::uint8_t> pieces[] = {headers, rows};
            replace_file(file_name, pieces);
            return;
        }
        case Kind::Icon:
        case Kind::Metafile: {
            const std::span<const std::uint8_t> piece = content_->graphic;
            replace_file(file_name, std::span(&piece, 1));
            return;
        }
    }
}

namespace {

// Bytes of a memory page: the BMP file's rows are written from the bitmap's
// memory straight to the disk when they sit at the same place in a page in both.
constexpr std::size_t kPageBytes = 4096;

// A bitmap of the size and format of `model`, every byte zero, whose rows
// start where they will in their BMP file, counted within a page.
Bitmap blank_for_saving(const Bitmap& model) {
    const std::size_t lead = bmp::headers_size(model.format()) % kPageBytes;
    const std::size_t bytes = model.stride() * static_cast<std::size_t>(model.height());
    return Bitmap(model.width(), model.height(), model.format(), ByteBuffer(lead + bytes), lead);
}

}  // namespace

void Picture::make_surface_if_empty() {
    if (content_ && content_->kind != Kind::Empty) return;
    Bitmap surface(empty_surface_width, empty_surface_height, display_format());
    surface.fill(rgb(255, 255, 255));
    set_bitmap(std::move(surface));
}

Bitmap& Picture::canvas() {
    make_surface_if_empty();
    if (content_->kind != Kind::Bitmap) throw NotABitmap();
    unshare();
    return *content_->bitmap;
}

const Bitmap& Picture::read_canvas() {
    make_surface_if_empty();
    if (content_->kind != Kind::Bitmap) throw NotABitmap();
    return *content_->bitmap;
}

Bitmap& Picture::canvas_without_copy(Picture& previous) {
    make_surface_if_empty();
    if (content_->kind != Kind::Bitmap) throw NotABitmap();
    previous.clear();
    if (content_.use_count() > 1) {
        const Bitmap& old = *content_->bitmap;
        Bitmap fresh = blank_for_saving(old);
        previous.content_ = std::exchange(content_, std::make_shared<Content>());
        content_->kind = Kind::Bitmap;
        content_->bitmap.emplace(std::move(fresh));
    }
    return *content_->bitmap;
}

const Bitmap* Picture::bitmap() const {
    return content_ && content_->bitmap ? &*content_->bitmap : nullptr;
}
Bitmap* Picture::bitmap() {
    if (!content_ || !content_->bitmap) return nullptr;
    unshare();
    return &*content_->bitmap;
}

const std::vector<std::uint8_t>& Picture::graphic_data() const {
    static const std::vector<std::uint8_t> none;
    return content_ ? content_->graphic : none;
}

void Picture::set_bitmap(Bitmap bitmap) {
    auto content = std::make_shared<Content>();
    content->kind = Kind::Bitmap;
    content->bitmap.emplace(std::move(bitmap));
    content_ = std::move(content);
}

void Picture::clear() {
    content_ = std::make_shared<Content>();
}

}  // namespace orbenza
