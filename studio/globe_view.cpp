/*
 * Draws the texture onto an orthographic disc and runs the widget that shows it, marks a point on
 * it and turns it by dragging. render_globe traces each pixel inside the disc back through the
 * frame's values to a longitude and latitude, and copies the nearest texture pixel. GlobeView
 * caches the result in globe_ and calls render again whenever the texture, the frame or the widget
 * size changes; paintEvent only draws that cache and the mark. A left-button press records where
 * the drag started and the frame's angles at that moment. Moves and the release then emit turned,
 * with finished set only on release, while moves without a drag emit hovered.
 */
#include "globe_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orbenza::studio {

namespace {

constexpr float kPi = float(SphereFrame::kPi);

// atan2 from a polynomial of atan on [0, 1]: within 1e-5 radians. Without
// branches, so that a row's loop runs on vector registers.
inline float fast_atan2(float y, float x) {
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float big = std::max(std::max(ax, ay), 1e-30f);
    // z is min/max in [0, 1]; the floor on big makes (0, 0) give z = 0 and so 0, not a division by
    // zero.
    const float z = std::min(ax, ay) / big;
    const float z2 = z * z;
    float a =
        z * (0.99997726f +
             z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f - 0.0117212f * z2)))));
    // When |y| > |x| the polynomial gave atan(|x|/|y|), so it is folded to pi/2 minus that; e.g. y
    // = 1, x = 0: z = 0, a = pi/2.
    a = ay > ax ? kPi / 2 - a : a;
    a = x < 0 ? kPi - a : a;
    return y < 0 ? -a : a;
}

}  // namespace

QImage render_globe(const QImage& texture, const SphereFrame& frame, int diameter) {
    QImage globe(diameter, diameter, QImage::Format_RGBA8888);
    globe.fill(Qt::transparent);
    // A null texture or a diameter of zero or less yields the transparent, empty picture.
    if (texture.isNull() || diameter <= 0) return globe;
    const float width = float(texture.width());
    const float height = float(texture.height());
    const float sp = float(frame.sp());
    const float cp = float(frame.cp());
    // Only the fractional part of the shift matters, e.g. 2.25 becomes 0.25; this keeps fx within
    // the range the wrap below handles.
    const float shift = float(frame.shift() - std::floor(frame.shift()));
    const float half = float(diameter) / 2;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(texture.constBits());
    // The row stride in 32-bit words: with 4-byte pixels, source_y * line + source_x indexes a
    // pixel directly.
    const auto line = std::ptrdiff_t(texture.bytesPerLine() / 4);
    std::vector<std::int32_t> sources(std::size_t(diameter), 0);
    for (int row = 0; row < diameter; ++row) {
        // The pixel centre's height, +1 at the top; e.g. diameter 4, row 0: (2 - 0.5) / 2 = 0.75.
        const float y = (half - (float(row) + 0.5f)) / half;
        const float span = std::sqrt(std::max(0.0f, 1 - y * y)) * half;
        // Only the columns whose centres fall inside the disc are written, e.g. diameter 4, row 0:
        // span is about 1.32, so first = 1 and last = 3, giving columns 1 and 2.
        const int first = std::max(0, int(std::ceil(half - span - 0.5f)));
        const int last = std::min(diameter, int(std::floor(half + span - 0.5f)) + 1);
        // Where each pixel reads, then the reads.
        for (int column = first; column < last; ++column) {
            const float x = (float(column) + 0.5f - half) / half;
            // The projection's sphere point seen there, turned onto the texture's.
            const float ax = std::sqrt(std::max(0.0f, 1 - x * x - y * y));
            const float tx = sp * ax - cp * y;
            const float ty = -x;
            const float tz = cp * ax + sp * y;
            // The longitude q lies in (-pi, pi], and the latitude phi lies in [-pi/2, pi/2].
            const float q = fast_atan2(ty, tx);
            const float phi = fast_atan2(tz, std::sqrt(tx * tx + ty * ty));
            float fx = 1 - q / (2 * kPi) - shift;
            fx -= float(int(fx));  // shift is within a turn: fx is in (-2, 2)
            // Negative fractions wrap into [0, 1), e.g. -0.25 becomes 0.75.
            fx = fx < 0 ? fx + 1 : fx;
            const float fy = 0.5f - phi / kPi;
            // fx is never negative here, so only the top needs clamping, in case fx * width rounds
            // to width.
            const int source_x = int(std::min(width - 1, fx * width));
            const int source_y = int(std::clamp(fy * height, 0.0f, height - 1));
            sources[std::size_t(column)] = std::int32_t(source_y * line + source_x);
        }
        auto* out = reinterpret_cast<std::uint32_t*>(globe.scanLine(row));
        for (int column = first; column < last; ++column) out[column] = pixels[sources[std::size_t(column)]];
    }
    return globe;
}

GlobeView::GlobeView(QWidget* parent) : QWidget(parent) {
    // Tracking delivers moves without a button pressed, which hovered needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
    setCursor(Qt::OpenHandCursor);
}

void GlobeView::set_texture(const QImage& texture) {
    // render_globe reads the texture as 32-bit RGBA words, so it is converted to that layout
    // first.
    texture_ = texture.convertToFormat(QImage::Format_RGBA8888);
    render();
}

void GlobeView::set_frame(const SphereFrame& frame) {
    frame_ = frame;
    render();
}

// A mark only needs a repaint; the cached globe stays as it is.
void GlobeView::set_mark(std::optional<Vector> point) {
    mark_ = point;
    update();
}

QRectF GlobeView::disc() const {
    // The largest square that fits, less an 8-pixel margin, at least 1, and centred; e.g. 400 x
    // 300 gives a 292-pixel disc at (54, 4).
    const double diameter = std::max(1, std::min(width(), height()) - 8);
    return {(width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter};
}

void GlobeView::render() {
    globe_ = render_globe(texture_, frame_, int(disc().width()));
    update();
}

void GlobeView::resizeEvent(QResizeEvent*) {
    render();
}

void GlobeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = disc();
    if (!globe_.isNull()) painter.drawImage(area.topLeft(), globe_);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawEllipse(area);
    if (!mark_) return;
    const std::optional<Fraction> at = SphereFrame::globe_point(*mark_);
    if (!at) return;
    // globe_point's y points up while screen y points down, hence the minus sign; the offset is in
    // radii.
    const QPointF centre = area.center() + QPointF(at->x, -at->y) * (area.width() / 2);
    // A thick black ring under a thin white one keeps the mark visible on both light and dark
    // ground.
    painter.setPen(QPen(Qt::black, 3));
    painter.drawEllipse(centre, 6, 6);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(centre, 6, 6);
}

void GlobeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    drag_from_ = event->position();
    // The starting angles are kept so that each move is measured from the press, not added up step
    // by step.
    drag_latitude_ = frame_.phi0_deg();
    drag_longitude_ = frame_.lambda0_deg();
    setCursor(Qt::ClosedHandCursor);
}

std::pair<double, double> GlobeView::dragged_to(QPointF position) const {
    // A move of one radius turns the globe by one radian.
    const QPointF moved = (position - *drag_from_) / (disc().width() / 2) / SphereFrame::kRadian;
    double longitude = drag_longitude_ + moved.x();
    // This wraps the longitude into [0, 360), e.g. -30 becomes 330.
    longitude -= 360 * std::floor(longitude / 360);
    // Dragging down (positive y) lowers the latitude, which is held to [-90, 90].
    return {std::clamp(drag_latitude_ - moved.y(), -90.0, 90.0), longitude};
}

void GlobeView::mouseMoveEvent(QMouseEvent* event) {
    const QRectF area = disc();
    const double radius = area.width() / 2;
    // While dragging, only turned is emitted, and no hover is reported.
    if (drag_from_) {
        const auto [latitude, longitude] = dragged_to(event->position());
        emit turned(latitude, longitude, false);
        return;
    }
    const QPointF at = (event->position() - area.center()) / radius;
    // at is measured in radii, so beyond the unit circle the cursor is off the globe.
    if (at.x() * at.x() + at.y() * at.y() > 1) {
        emit hovered(std::nullopt);
        return;
    }
    emit hovered(SphereFrame::globe_vector(at.x(), -at.y()));
}

void GlobeView::mouseReleaseEvent(QMouseEvent* event) {
    // Only the release of a left-button drag that started here ends it.
    if (event->button() != Qt::LeftButton || !drag_from_) return;
    const auto [latitude, longitude] = dragged_to(event->position());
    // dragged_to reads drag_from_, so it has to run before the reset.
    drag_from_.reset();
    setCursor(Qt::OpenHandCursor);
    emit turned(latitude, longitude, true);
}

void GlobeView::leaveEvent(QEvent*) {
    // Leaving the widget clears the hovered point.
    emit hovered(std::nullopt);
}

}  // namespace orbenza::studio
