// The globe: the texture's reduced copy on an orthographic sphere, turned as
// the projection turns it (the new north pole up). A drag turns it: up and
// down tilt the new pole (latitude), left and right turn the texture about
// its own axis (longitude), like a desk globe.
#pragma once

#include <QImage>
#include <QWidget>

#include <optional>
#include <utility>

#include "sphere_geometry.h"

namespace orbenza::studio {

// The globe `diameter` pixels wide of `texture` (Format_RGBA8888, the
// texture's whole width and height), turned by `frame`, transparent outside
// the disc. Positions are found with a float arctangent good to about a
// hundred-thousandth of a radian, far below a pixel of the reduced copy.
QImage render_globe(const QImage& texture, const SphereFrame& frame, int diameter);

class GlobeView : public QWidget {
    Q_OBJECT

public:
    explicit GlobeView(QWidget* parent = nullptr);

    void set_texture(const QImage& texture);
    void set_frame(const SphereFrame& frame);
    // The projection's sphere point to mark, if any.
    void set_mark(std::optional<Vector> point);
    const QImage& globe() const { return globe_; }

    QSize sizeHint() const override { return {360, 360}; }

signals:
    // A drag turned the globe to these angles (degrees, from those at the
    // drag's start); `finished` on the button's release.
    void turned(double latitude_deg, double longitude_deg, bool finished);
    // The sphere point under the cursor, in the projection's frame; empty
    // off the globe.
    void hovered(std::optional<Vector> point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF disc() const;
    // The angles a drag from drag_from_ to `position` turns the globe to.
    std::pair<double, double> dragged_to(QPointF position) const;
    void render();

    QImage texture_;
    SphereFrame frame_{45, 180, 90};
    QImage globe_;
    std::optional<Vector> mark_;
    std::optional<QPointF> drag_from_;
    double drag_latitude_ = 0;
    double drag_longitude_ = 0;
};

}  // namespace orbenza::studio
