/*
 * Turns Pictures into QImages and provides Qt widgets with form-style constructors. picture_image
 * scales a bitmap into RGB32 by nearest neighbour, decodes an icon from its ICO bytes, and gives a
 * null image for anything else. TImage caches that image at the widget's device-pixel size, drops
 * the cache on change or resize, and rebuilds it at the next paint. TLabel sizes itself to its
 * text. TButton sends clicks and Enter presses through Application().Dispatch, so exceptions from
 * OnClick become error boxes.
 */
#include "controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>

#include "application.h"

namespace orbenza::qt {

namespace {

QRgb to_qrgb(Colour colour) {
    // Red sits in the lowest byte, green in the next and blue in the third, so 0x0000FF gives
    // qRgb(255, 0, 0).
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// Nearest source index for destination index `d` of `to` pixels, from `from`
// pixels: the source pixel under the destination pixel's centre.
std::int64_t nearest(std::int64_t d, std::int64_t to, std::int64_t from) {
    // Stays in 0..from-1; e.g. 3 source pixels to 5 gives (1,3,5,7,9)*3/10 = 0,0,1,2,2, and when
    // to equals from each d maps to itself.
    return (2 * d + 1) * from / (2 * to);
}

QImage bitmap_image(const Bitmap& bitmap, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return image;  // no memory for it: show nothing
    for (int y = 0; y < size.height(); ++y) {
        // The source row is computed once for each destination row.
        const auto sy = nearest(y, size.height(), bitmap.height());
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = to_qrgb(bitmap.pixel(nearest(x, size.width(), bitmap.width()), sy));
    }
    return image;
}

QImage icon_image(const Picture& picture) {
    const auto& data = picture.graphic_data();
    // The size passed is the whole byte vector; fromData gives a null image when the bytes do not
    // decode.
    return QImage::fromData(data.data(), static_cast<int>(data.size()), "ICO");
}

}  // namespace

QImage picture_image(const Picture& picture) {
    // At the bitmap's own size, nearest maps every pixel to itself, so this is a plain copy.
    if (const Bitmap* bitmap = picture.bitmap()) return bitmap_image(*bitmap, QSize(bitmap->width(), bitmap->height()));
    if (picture.kind() == Picture::Kind::Icon) return icon_image(picture);
    return {};
}

QImage picture_image(const Picture& picture, QSize size) {
    if (size.isEmpty()) return {};
    if (const Bitmap* bitmap = picture.bitmap()) {
        // A bitmap with no pixels has nothing to sample, so scaling it would index nothing.
        if (bitmap->width() <= 0 || bitmap->height() <= 0) return {};
        return bitmap_image(*bitmap, size);
    }
    if (picture.kind() == Picture::Kind::Icon)
        return icon_image(picture).scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return {};
}

// --- TImage -------------------------------------------------------------------------

TImage::TImage(QWidget* parent, const char* name, QRect bounds) : QWidget(parent) {
    setObjectName(name);
    setGeometry(bounds);
    setFocusPolicy(Qt::NoFocus);
    // An empty picture drawn on becomes a white surface of the box's size.
    Picture.empty_surface_width = bounds.width();
    Picture.empty_surface_height = bounds.height();
}

void TImage::Changed() {
    shown_ = QImage();
    update();
}

void TImage::resizeEvent(QResizeEvent* /*event*/) {
    // Only the cache is dropped; the next paint rebuilds the image at the new size.
    shown_ = QImage();
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
    // Painting must never throw into the toolkit; a picture that cannot be
    // turned into an image simply shows nothing.
    try {
        const qreal ratio = devicePixelRatioF();
        if (shown_.isNull()) {
            // On a 2x screen, a 100x50 widget builds a 200x100 image, and the ratio set below
            // draws it back at 100x50 logical pixels.
            shown_ = picture_image(Picture, size() * ratio);
            shown_.setDevicePixelRatio(ratio);
        }
        // With a null image nothing is drawn and the cache stays null, so the next paint tries
        // again.
        if (shown_.isNull()) return;
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), shown_);
    } catch (...) {
        shown_ = QImage();
    }
}

// --- TLabel -------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent, const char* name, QPoint position, const std::string& caption)
    : QLabel(QString::fromStdString(caption), parent) {
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Without auto-fill, the black Window colour set below would not be painted behind the text.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    move(position);
    AutoSize();
}

void TLabel::AutoSize() {
    const QFontMetrics metrics(font());
    // One line of text: its advance width in the current font by the font's height.
    resize(metrics.horizontalAdvance(text()), metrics.height());
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A font change alters the text's extent, so the size is recomputed after Qt handles the
    // event.
    if (event->type() == QEvent::FontChange) AutoSize();
}

// --- TEdit --------------------------------------------------------------------------

TEdit::TEdit(QWidget* parent, const char* name, QRect bounds, const std::string& text)
    : QLineEdit(QString::fromStdString(text), parent) {
    setObjectName(name);
    setGeometry(bounds);
}

// --- TButton ------------------------------------------------------------------------

TButton::TButton(QWidget* parent, const char* name, QRect bounds, const std::string& caption)
    : QPushButton(QString::fromStdString(caption), parent) {
    setObjectName(name);
    setGeometry(bounds);
    // Never a default button, so Enter reaches keyPressEvent below instead of the dialog.
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        Application().Dispatch([this] {
            // OnClick may be left empty, and a click then does nothing.
            if (OnClick) OnClick();
        });
    });
}

void TButton::keyPressEvent(QKeyEvent* event) {
    // A focused button answers Enter like a click; the toolkit only does so
    // for default buttons, and this one never is.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace orbenza::qt
