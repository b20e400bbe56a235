/*
 * Shows the texture scaled into the widget over a checkerboard, with the projection's equator, its
 * top and bottom middle points, an optional mark and an optional graticule drawn on top. Points
 * are kept as fractions of the image, 0 to 1 each way, and view_point and texture_point convert
 * them through origin_ and scale_, which fit, the wheel and panning change. A plain left click
 * that moves at most a few pixels emits picked; a drag with Shift or Ctrl, or with another button,
 * pans; every move emits hovered with the fraction under the cursor, or nothing outside the image.
 */
#include "texture_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "picture_view.h"

namespace orbenza::studio {

namespace {

constexpr int kEquatorPoints = 720;
// A press that moves farther than this before release picks nothing.
constexpr double kClickSlack = 4;  // view pixels a click may move
constexpr double kMostZoom = 64;   // view pixels per pixel of the reduced copy

// Drawn wide in black, then narrower in colour, so the ring shows on light and dark texture alike.
void draw_marker(QPainter& painter, QPointF at, const QColor& colour) {
    painter.setPen(QPen(Qt::black, 3));
    painter.drawEllipse(at, 6, 6);
    painter.setPen(QPen(colour, 2));
    painter.drawEllipse(at, 6, 6);
    painter.drawLine(at - QPointF(10, 0), at + QPointF(10, 0));
    painter.drawLine(at - QPointF(0, 10), at + QPointF(0, 10));
}

}  // namespace

TextureView::TextureView(QWidget* parent) : QWidget(parent), checkerboard_(checkerboard_tile()) {
    setMinimumSize(64, 48);
    setMouseTracking(true);
    // Strong focus lets a click or Tab give the view the focus that the window's arrow-key
    // shortcuts need; mouse tracking emits hovered without a button held.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
}

void TextureView::set_image(QImage image) {
    image_ = std::move(image);
    // A new image always drops any zoom or pan and is fitted again.
    fit();
}

void TextureView::set_frame(const SphereFrame& frame) {
    frame_ = frame;
    // The new equator: the projection's middle row, point by point.
    equator_.clear();
    QPolygonF piece;
    double last_x = 0;
    for (int n = 0; n <= kEquatorPoints; ++n) {
        const Fraction at = frame_.texture_of_output({double(n) / kEquatorPoints, 0.5});
        // A jump of more than half the width means the equator crossed the texture's left and
        // right edge, say x going from 0.99 to 0.01, so a new piece starts instead of a line
        // across the whole image.
        if (!piece.isEmpty() && std::abs(at.x - last_x) > 0.5) equator_.push_back(std::exchange(piece, {}));
        piece.append({at.x, at.y});
        last_x = at.x;
    }
    // The last piece is still open here; with no jump the whole equator is this one polyline of
    // 721 points.
    equator_.push_back(piece);
    update();
}

void TextureView::set_graticule(bool shown) {
    graticule_ = shown;
    update();
}

void TextureView::set_mark(std::optional<Fraction> point) {
    mark_ = point;
    update();
}

double TextureView::fitted_scale() const {
    if (image_.isNull()) return 1;
    // The smaller ratio makes the whole image fit: a 600 by 600 view and a 2048 by 1024 texture
    // give min(0.293, 0.586), so 0.293.
    return std::min(double(width()) / image_.width(), double(height()) / image_.height());
}

void TextureView::fit() {
    fitted_ = true;
    scale_ = fitted_scale();
    if (!image_.isNull())
        origin_ = QPointF((width() - scale_ * image_.width()) / 2, (height() - scale_ * image_.height()) / 2);
    update();
}

QPointF TextureView::view_point(Fraction point) const {
    return origin_ + QPointF(point.x * image_.width(), point.y * image_.height()) * scale_;
}

Fraction TextureView::texture_point(QPointF position) const {
    const QPointF at = (position - origin_) / scale_;
    // The max keeps a null image from dividing by zero.
    return {at.x() / std::max(1, image_.width()), at.y() / std::max(1, image_.height())};
}

void TextureView::resizeEvent(QResizeEvent*) {
    // After a zoom or pan the user's view is kept; only a fitted view follows the widget's size.
    if (fitted_) fit();
}

void TextureView::wheelEvent(QWheelEvent* event) {
    if (image_.isNull()) return;
    const double fitted = fitted_scale();
    const double scale =
        std::clamp(scale_ * std::pow(1.0015, event->angleDelta().y()), std::min(fitted, 1.0) / 2, kMostZoom);
    // The texture point under the cursor stays there.
    const QPointF cursor = event->position();
    // The point under the cursor is cursor minus (cursor - origin) / scale in texture pixels;
    // scaling that distance by the ratio keeps the same point there.
    origin_ = cursor - (cursor - origin_) * (scale / scale_);
    scale_ = scale;
    fitted_ = false;
    update();
}

void TextureView::mousePressEvent(QMouseEvent* event) {
    const bool modified = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (event->button() == Qt::LeftButton && !modified) {
        click_from_ = event->position();
    } else if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton ||
               event->button() == Qt::RightButton) {
        pan_from_ = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void TextureView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (click_from_ && QLineF(*click_from_, position).length() > kClickSlack) click_from_.reset();
    if (pan_from_) {
        origin_ += position - *pan_from_;
        pan_from_ = position;
        fitted_ = false;
        update();
    }
    const Fraction at = texture_point(position);
    const bool inside = !image_.isNull() && at.x >= 0 && at.x < 1 && at.y >= 0 && at.y < 1;
    // Emitted on every move, so leaving the image, without leaving the widget, also clears the
    // hover.
    emit hovered(inside ? std::optional(at) : std::nullopt);
}

void TextureView::mouseReleaseEvent(QMouseEvent* event) {
    if (pan_from_) {
        pan_from_.reset();
        setCursor(Qt::CrossCursor);
        return;
    }
    // Taking the press out with exchange means a release only picks when its press started a click
    // that has not moved too far.
    if (event->button() != Qt::LeftButton || !std::exchange(click_from_, std::nullopt)) return;
    const Fraction at = texture_point(event->position());
    if (!image_.isNull() && at.x >= 0 && at.x < 1 && at.y >= 0 && at.y < 1) emit picked(at);
}

void TextureView::leaveEvent(QEvent*) {
    emit hovered(std::nullopt);
}

void TextureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    const QRectF target(origin_, QSizeF(image_.size()) * scale_);
    painter.setBrushOrigin(target.topLeft());
    painter.fillRect(target, QBrush(checkerboard_));
    // Pixels show as squares once they are larger than the screen's.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 2);
    painter.drawImage(target, image_);
    painter.setRenderHint(QPainter::Antialiasing);
    draw_marks(painter);
}

void TextureView::draw_marks(QPainter& painter) const {
    if (graticule_) {
        painter.setPen(QPen(QColor(255, 255, 255, 140), 1));
        for (int degrees = -60; degrees <= 60; degrees += 30) {
            // Latitude maps downward from the top: 60 degrees gives y = 30 / 180 = 0.167; the
            // poles are the image's top and bottom edges and get no line.
            const double y = (90 - degrees) / 180.0;
            painter.drawLine(view_point({0, y}), view_point({1, y}));
        }
        for (int degrees = -180; degrees <= 180; degrees += 30) {
            // Both -180 and 180 are drawn, the image's left and right edges.
            const double x = (degrees + 180) / 360.0;
            painter.drawLine(view_point({x, 0}), view_point({x, 1}));
        }
    }
    painter.setPen(QPen(QColor(255, 220, 0), 2));
    for (const QPolygonF& piece : equator_) {
        QPolygonF shown;
        // The equator is stored in texture fractions and turned into view points on each paint, so
        // it follows zoom and pan without being rebuilt.
        for (const QPointF& at : piece) shown.append(view_point({at.x(), at.y()}));
        painter.drawPolyline(shown);
    }
    painter.setBrush(Qt::NoBrush);
    // The projection's top middle in red and its bottom middle in blue, wherever the frame puts
    // them on the texture.
    draw_marker(painter, view_point(frame_.texture_of_output({0.5, 0})), QColor(230, 40, 40));
    draw_marker(painter, view_point(frame_.texture_of_output({0.5, 1})), QColor(60, 120, 255));
    if (mark_) {
        painter.setPen(QPen(Qt::black, 3));
        painter.drawEllipse(view_point(*mark_), 5, 5);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(view_point(*mark_), 5, 5);
    }
}

}  // namespace orbenza::studio
