// The texture as the studio shows it: its reduced copy, zoomed with the
// wheel about the cursor and panned with a drag of the middle or right
// button (or the left one with Shift or Ctrl held); a plain left click picks
// a point. Over it, optionally, a graticule every 30 degrees, and always the
// new north pole (red), new south pole (blue) and new equator (yellow) of
// the current angles.
#pragma once

#include <QImage>
#include <QPolygonF>
#include <QWidget>

#include <optional>
#include <vector>

#include "sphere_geometry.h"

namespace orbenza::studio {

class TextureView : public QWidget {
    Q_OBJECT

public:
    explicit TextureView(QWidget* parent = nullptr);

    // A new texture: shown whole, fitted to the view.
    void set_image(QImage image);
    const QImage& image() const { return image_; }
    void set_frame(const SphereFrame& frame);
    void set_graticule(bool shown);
    // The texture point to mark, if any.
    void set_mark(std::optional<Fraction> point);
    // Back to the whole texture, fitted to the view.
    void fit();

    // Where a texture point shows in the view, and the texture point (any,
    // even off the picture) under a view position.
    QPointF view_point(Fraction point) const;
    Fraction texture_point(QPointF position) const;

    QSize sizeHint() const override { return {480, 360}; }

signals:
    // A plain left click on the texture.
    void picked(Fraction point);
    // The texture point under the cursor; empty off the texture.
    void hovered(std::optional<Fraction> point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double fitted_scale() const;
    void draw_marks(QPainter& painter) const;

    QImage image_;
    QPixmap checkerboard_;
    // View pixels per texture pixel of the reduced copy, and where the
    // copy's top left corner shows.
    double scale_ = 1;
    QPointF origin_;
    bool fitted_ = true;
    bool graticule_ = false;
    SphereFrame frame_{45, 180, 90};
    std::vector<QPolygonF> equator_;  // in texture fractions, split where it wraps
    std::optional<Fraction> mark_;
    // A press of the left button that may still be a click, and a pan.
    std::optional<QPointF> click_from_;
    std::optional<QPointF> pan_from_;
};

}  // namespace orbenza::studio
