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

    // Takes the content of `other`, as if the file it came from were loaded
    // again, without reading or copying anything: the two share their pixels
    // until one of them is drawn on (canvas(), bitmap()), which then copies
    // them first. The empty surface's size stays this picture's own.
    void assign(const Picture& other);

    Kind kind() const;
    bool empty() const { return kind() == Kind::Empty; }
    std::int32_t width() const;  // 0 when empty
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
    // picture that is not a bitmap throws NotABitmap. Pixels shared with
    // another picture are copied first.
    Bitmap& canvas();

    // The drawing surface for reading only: made as canvas() makes it, but
    // shared pixels stay shared.
    const Bitmap& read_canvas();

    // The drawing surface for a writer that sets pixels itself, as canvas().
    // When the pixels are shared with another picture, they are not copied:
    // the surface gets rows of the same size and format with every byte zero,
    // and `previous` takes a share of the old content, from which the writer
    // must bring over every byte it does not set. Otherwise `previous` is
    // left empty.
    Bitmap& canvas_without_copy(Picture& previous);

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
    // Makes the content this picture's alone, copying it when shared.
    void unshare();
    void make_surface_if_empty();

    std::shared_ptr<Content> content_;  // shared after assign(), until drawn on
};

}  // namespace orbenza
