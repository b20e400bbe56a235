/*
 * Gives the projection view its mark and cursor reporting, and ties the texture, projection and
 * globe views to one SphereFrame built from the angle history. Every hover is first turned into a
 * fraction of the texture. hover then maps that fraction out to each of the other views through
 * the frame and names the full-size pixel in the status bar. Texture picks and globe turns become
 * new angle texts handed to the history, and follow_angles rebuilds the frame once those angles
 * change.
 */
#include "sphere_views.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "angle_history.h"
#include "globe_view.h"
#include "live_projection.h"
#include "messages.h"
#include "pole_pick.h"
#include "texture_view.h"

namespace orbenza::studio {

namespace {

// An English text in the user's language, as Qt shows it.
QString translated(const char* english, std::initializer_list<std::string_view> values = {}) {
    return QString::fromStdString(workflow::translated(english, values));
}

// The full-size pixel a texture point falls on.
QPoint pixel_at(Fraction point, QSize size) {
    // Floor, then clamp: a fraction of exactly 1 at the right or bottom edge would give the width
    // itself, so it is pulled back to the last pixel. For example, x 0.5 of a 4096-wide texture
    // gives column 2048.
    return {std::clamp(int(std::floor(point.x * size.width())), 0, size.width() - 1),
            std::clamp(int(std::floor(point.y * size.height())), 0, size.height() - 1)};
}

// An angle as the status bar shows it: two decimals in the user's way, and
// the degree sign.
std::string degrees(const QLocale& locale, double value) {
    return (locale.toString(value, 'f', 2) + QChar(0xB0)).toStdString();
}

}  // namespace

ProjectionView::ProjectionView(QWidget* parent) : PictureView(parent) {
    // Mouse tracking delivers mouseMoveEvent with no button held, so merely hovering reports
    // points.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void ProjectionView::set_mark(std::optional<Fraction> point) {
    mark_ = point;
    update();
}

std::int32_t ProjectionView::wanted_width(std::int32_t texture_width) const {
    if (!isVisible()) return texture_width;
    const qreal ratio = devicePixelRatioF();
    // live_width gets the view's size in device pixels, so a 480x360 view on a screen with ratio 2
    // asks as if it were 960x720.
    return live_width(QSize(int(width() * ratio), int(height() * ratio)), texture_width);
}

void ProjectionView::resizeEvent(QResizeEvent* event) {
    PictureView::resizeEvent(event);
    emit resized();
}

void ProjectionView::showEvent(QShowEvent* event) {
    PictureView::showEvent(event);
    emit resized();  // its resize came while it was still hidden
}

QRectF ProjectionView::shown() const {
    // Where PictureView draws the picture: fitted and centred.
    const QSize size = image().size().scaled(this->size(), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), QSizeF(size)};
}

void ProjectionView::paintEvent(QPaintEvent* event) {
    PictureView::paintEvent(event);
    if (!mark_ || image().isNull()) return;
    const QRectF area = shown();
    const QPointF at = area.topLeft() + QPointF(mark_->x * area.width(), mark_->y * area.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A wide black ring under a thin white one keeps the mark visible on both light and dark
    // pixels.
    painter.setPen(QPen(Qt::black, 3));
    painter.drawEllipse(at, 6, 6);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(at, 6, 6);
}

void ProjectionView::mouseMoveEvent(QMouseEvent* event) {
    const QRectF area = shown();
    // The bands beside a fitted picture belong to no sphere point, so the cursor there clears the
    // marks just as leaving the view does.
    if (image().isNull() || !area.contains(event->position())) {
        emit hovered(std::nullopt);
        return;
    }
    const QPointF at = event->position() - area.topLeft();
    // A fraction of the drawn picture stays the same at any reduced width the projection was made
    // at.
    emit hovered(Fraction{at.x() / area.width(), at.y() / area.height()});
}

void ProjectionView::leaveEvent(QEvent*) {
    emit hovered(std::nullopt);
}

SphereViews::SphereViews(TextureView* texture, ProjectionView* projection, GlobeView* globe, AngleHistory* history,
                         QObject* parent)
    : QObject(parent), texture_(texture), projection_(projection), globe_(globe), history_(history) {
    // Each view's hover becomes a texture fraction: the projection's through texture_of_output,
    // and the globe's vector through to_texture. hover then carries that fraction to the other
    // views.
    connect(texture_, &TextureView::hovered, this, [this](std::optional<Fraction> point) { hover(texture_, point); });
    connect(projection_, &ProjectionView::hovered, this, [this](std::optional<Fraction> point) {
        hover(projection_, point ? std::optional(frame_.texture_of_output(*point)) : std::nullopt);
    });
    connect(globe_, &GlobeView::hovered, this, [this](std::optional<Vector> point) {
        hover(globe_, point ? std::optional(frame_.texture_fraction(frame_.to_texture(*point))) : std::nullopt);
    });
    connect(texture_, &TextureView::picked, this, [this](Fraction point) { pick_pole(point); });
    // Only latitude and longitude are replaced; the scroll keeps its text. Positions during a drag
    // are previews, and the finished one becomes the single undo step.
    connect(globe_, &GlobeView::turned, this, [this](double latitude, double longitude, bool finished) {
        AngleTexts to = history_->texts();
        // A pixel of the globe turns it by a few tenths of a degree.
        to.latitude = AngleHistory::text_of(latitude, 2);
        to.longitude = AngleHistory::text_of(longitude, 2);
        if (finished)
            history_->change(to, translated("Turn the globe"));
        else
            history_->preview(to);
    });
    // Builds the first frame from the history's angles if they parse; otherwise the default frame
    // (45, 180, 90) stays.
    follow_angles();
}

void SphereViews::set_texture(const QImage& reduced, QSize full_size) {
    full_size_ = full_size;
    // The views get the reduced copy, while full_size_ keeps pixel numbers and pole picks in terms
    // of the full-size texture.
    texture_->set_image(reduced);
    globe_->set_texture(reduced);
}

void SphereViews::follow_angles() {
    const std::optional<workflow::Angles> angles = history_->angles();
    // Unreadable fields leave the previous frame in place, so every view keeps showing the last
    // valid angles.
    if (!angles) return;
    frame_ = SphereFrame(angles->phi0_deg, angles->lambda0_deg, double(angles->sigma_deg));
    texture_->set_frame(frame_);
    globe_->set_frame(frame_);
}

bool SphereViews::pick_pole(Fraction point) {
    const std::optional<workflow::Angles> angles = history_->angles();
    if (full_size_.isEmpty() || !angles) return false;
    const QPoint pixel = pixel_at(point, full_size_);
    const std::optional<workflow::PoleAngles> pole =
        workflow::pole_at(full_size_.width(), pixel.x(), pixel.y(), angles->sigma_deg);
    if (!pole) {
        emit status(translated("No angles bring texture pixel %s, %s to the north pole",
                               {std::to_string(pixel.x()), std::to_string(pixel.y())}));
        return false;
    }
    AngleTexts to = history_->texts();
    to.latitude = QString::fromStdString(pole->latitude);
    to.longitude = QString::fromStdString(pole->longitude);
    history_->change(to, translated("Make a point the north pole"));
    return true;
}

void SphereViews::pole_to_equator(bool north) {
    AngleTexts to = history_->texts();
    to.latitude = QStringLiteral("0");
    // Only latitude and scroll change; the longitude keeps its text.
    to.scroll = north ? QStringLiteral("180") : QStringLiteral("0");
    history_->change(to, north ? translated("North pole to the equator") : translated("South pole to the equator"));
}

void SphereViews::hover(const QObject* from, std::optional<Fraction> point) {
    // The view the cursor is in already shows it, so only the other views get a mark. The
    // projection takes a fraction of its picture, and the globe takes a vector of the projection's
    // sphere.
    if (from != texture_) texture_->set_mark(point);
    if (from != projection_)
        projection_->set_mark(point ? std::optional(frame_.output_of_texture(*point)) : std::nullopt);
    if (from != globe_)
        globe_->set_mark(point ? std::optional(frame_.to_output(frame_.texture_vector(*point))) : std::nullopt);
    if (!point || full_size_.isEmpty()) {
        emit status({});
        return;
    }
    const QPoint pixel = pixel_at(*point, full_size_);
    const QLocale locale = texture_->locale();
    // The pixel's middle, longitude -180 on the left edge.
    const double latitude = 90 - 180 * (pixel.y() + 0.5) / full_size_.height();
    const double longitude = 360 * (pixel.x() + 0.5) / full_size_.width() - 180;
    emit status(translated(
        "Texture pixel %s, %s: latitude %s, longitude %s",
        {std::to_string(pixel.x()), std::to_string(pixel.y()), degrees(locale, latitude), degrees(locale, longitude)}));
}

}  // namespace orbenza::studio
