// Pictures as the studio shows them: a reduced copy made once per texture,
// and a view that fits a picture to its size over a checkerboard, so that
// transparent parts show as such.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "bitmap.h"

namespace orbenza::studio {

// `from` at most `max_width` pixels wide (the same aspect), as 8-bit RGBA
// samples: 16-bit samples keep their high byte, colour tables and grey
// become colours, alpha samples and colour-table opacity are kept.
Bitmap display_copy(const Bitmap& from, std::int32_t max_width);

// `bitmap` as a picture Qt draws, alpha included.
QImage to_image(const Bitmap& bitmap);

// The tile drawn under pictures, so that transparent parts show as such.
QPixmap checkerboard_tile();

class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent = nullptr);

    void set_image(QImage image);
    const QImage& image() const { return image_; }

    QSize sizeHint() const override { return {480, 360}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QPixmap checkerboard_;
};

}  // namespace orbenza::studio
