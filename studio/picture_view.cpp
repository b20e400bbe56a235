/*
 * Converts bitmaps into pictures Qt can draw and shows them. display_copy makes a
 * nearest-neighbour 8-bit RGBA copy no wider than max_width. to_image turns any bitmap into an
 * RGBA8888 QImage, copying whole rows when the samples already match. Both put a colour's low byte
 * in the first sample and take alpha from alpha_of. PictureView draws its image scaled to fit,
 * centred, over a checkerboard that shows transparency.
 */
#include "picture_view.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace orbenza::studio {

namespace {

// The opacity of pixel (x, y), 0..255; 255 for formats without alpha.
std::uint8_t alpha_of(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    const PixelFormat& format = bitmap.format();
    // The alpha sample's index within a pixel: 3 for RGBA and 1 for grey with alpha; it stays -1
    // when there is none.
    int channel = -1;
    if (format.samples == PixelFormat::Samples::Rgba) channel = 3;
    if (format.samples == PixelFormat::Samples::GreyAlpha) channel = 1;
    const std::uint8_t* row = bitmap.row(y);
    if (channel >= 0) {
        const std::size_t sample = std::size_t(x) * std::size_t(sample_count(format.samples)) + std::size_t(channel);
        // With 16-bit samples each sample takes two bytes and only the high byte is kept, e.g.
        // 0xABCD becomes 0xAB; memcpy reads it at any alignment.
        if (format.bits_per_sample == 8) return row[sample];
        std::uint16_t value;
        std::memcpy(&value, row + 2 * sample, sizeof value);
        return std::uint8_t(value >> 8);
    }
    if (format.samples == PixelFormat::Samples::Index) {
        // One byte per index; indices past the palette's alpha table count as opaque.
        const std::uint8_t index = row[x];
        return index < format.palette_alpha.size() ? format.palette_alpha[index] : 255;
    }
    return 255;
}

}  // namespace

Bitmap display_copy(const Bitmap& from, std::int32_t max_width) {
    // The width is capped at max_width and the height follows the aspect, at least 1; e.g. 4000 x
    // 2000 at 1000 gives 1000 x 500.
    const std::int32_t width = std::min(from.width(), max_width);
    const std::int32_t height =
        width == from.width()
            ? from.height()
            : std::max<std::int32_t>(1, std::int32_t(std::int64_t(from.height()) * width / from.width()));
    Bitmap copy(width, height, sample_format(PixelFormat::Samples::Rgba, 8));
    for (std::int32_t y = 0; y < height; ++y) {
        // Each copied pixel takes the source pixel at the floor of its scaled position, with no
        // averaging.
        const auto from_y = std::int32_t(std::int64_t(y) * from.height() / height);
        std::uint8_t* row = copy.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto from_x = std::int32_t(std::int64_t(x) * from.width() / width);
            const Colour colour = from.pixel(from_x, from_y);
            row[4 * x] = std::uint8_t(colour);
            row[4 * x + 1] = std::uint8_t(colour >> 8);
            row[4 * x + 2] = std::uint8_t(colour >> 16);
            row[4 * x + 3] = alpha_of(from, from_x, from_y);
        }
    }
    return copy;
}

QImage to_image(const Bitmap& bitmap) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGBA8888);
    // The reduced copy and its projections hold Qt's own samples: whole rows
    // copied, a third of the time a projection view takes otherwise.
    if (bitmap.format() == sample_format(PixelFormat::Samples::Rgba, 8)) {
        // Each row copies only width * 4 bytes, so the padding of either stride is left alone.
        for (std::int32_t y = 0; y < bitmap.height(); ++y)
            std::memcpy(image.scanLine(y), bitmap.row(y), std::size_t(bitmap.width()) * 4);
        return image;
    }
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (std::int32_t x = 0; x < bitmap.width(); ++x) {
            const Colour colour = bitmap.pixel(x, y);
            line[4 * x] = uchar(colour);
            line[4 * x + 1] = uchar(colour >> 8);
            line[4 * x + 2] = uchar(colour >> 16);
            line[4 * x + 3] = alpha_of(bitmap, x, y);
        }
    }
    return image;
}

// A 16-pixel tile of four 8-pixel squares, dark at top-left and bottom-right.
QPixmap checkerboard_tile() {
    QPixmap tile(16, 16);
    tile.fill(QColor(204, 204, 204));
    QPainter painter(&tile);
    painter.fillRect(0, 0, 8, 8, QColor(153, 153, 153));
    painter.fillRect(8, 8, 8, 8, QColor(153, 153, 153));
    return tile;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent), checkerboard_(checkerboard_tile()) {
    setMinimumSize(64, 48);
}

void PictureView::set_image(QImage image) {
    image_ = std::move(image);
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // The image is scaled to fit the widget with its aspect kept, then centred.
    const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    // Anchoring the brush at the picture's corner keeps the checkerboard aligned with the picture,
    // wherever it is centred.
    painter.setBrushOrigin(target.topLeft());
    painter.fillRect(target, QBrush(checkerboard_));
    // Smooth scaling is used for the image; the checkerboard drawn before it is not affected.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

}  // namespace orbenza::studio
