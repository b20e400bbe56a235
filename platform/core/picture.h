// Pictures: what an image control holds. A picture is empty, a bitmap, an
// icon or a metafile, chosen by the file name's extension when it is loaded.
// A bitmap keeps the pixel format of the file it came from, so saving writes
// it back in that format; its pixels are reached through its drawing surface
// as 24-bit colours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "errors.h"  // the errors loading and saving throw

namespace orbenza {

class Picture {
public:
    enum class Kind { Empty, Bitmap, Icon, Metafile };

    Picture();
    ~Picture();
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;

    Kind kind() const;
    bool empty() const { return kind() == Kind::Empty; }
    std::int32_t width() const;   // 0 when empty
    std::int32_t height() const;

    // Loads a file, choosing the kind by its extension ("bmp", "ico", "wmf",
    // "emf", without regard to case). The picture changes only when reading
    // succeeded. Throws UnknownGraphicExtension, CannotOpenFile,
    // StreamReadError, InvalidBitmap, InvalidIcon or InvalidMetafile.
    void load_from_file(const std::string& file_name);

    // Saves a bitmap as a BMP file in its own pixel format, an icon or
    // metafile as the bytes it was loaded from. The target is replaced only
    // by a complete file (written beside it, then renamed over it), so a
    // failed save keeps the old one. An empty picture saves nothing.
    // Throws CannotCreateFile or StreamWriteError.
    void save_to_file(const std::string& file_name) const;

    // The drawing surface. An empty picture first becomes a white bitmap of
    // `empty_surface_width` x `empty_surface_height` in the display format; a
    // picture that is not a bitmap throws NotABitmap.
    Bitmap& canvas();

    // The bitmap, or nullptr for any other kind.
    const Bitmap* bitmap() const;
    Bitmap* bitmap();

    // Raw file bytes of an icon or metafile, for the window layer to draw;
    // empty for the other kinds.
    const std::vector<std::uint8_t>& graphic_data() const;

    void set_bitmap(Bitmap bitmap);
    void clear();

    // Size of the white surface made for an empty picture (its control's size).
    std::int32_t empty_surface_width = 512;
    std::int32_t empty_surface_height = 256;

private:
    struct Content;
    std::unique_ptr<Content> content_;
};

}  // namespace orbenza
