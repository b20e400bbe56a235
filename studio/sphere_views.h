// The studio's three views of one sphere kept together: the texture, the
// live projection and the globe follow the same angles, each marks the
// sphere point under the cursor in any of them, and the status bar names
// that point's texture pixel (of the full-size texture), latitude and
// longitude. Picks on the texture and drags on the globe become angle
// changes with their undo steps.
#pragma once

#include <QObject>
#include <QSize>

#include <cstdint>
#include <optional>

#include "picture_view.h"
#include "sphere_geometry.h"

namespace orbenza::studio {

class AngleHistory;
class GlobeView;
class TextureView;

// The projection view: a PictureView that also marks a point and tells the
// point under the cursor.
class ProjectionView : public PictureView {
    Q_OBJECT

public:
    explicit ProjectionView(QWidget* parent = nullptr);
    void set_mark(std::optional<Fraction> point);

    // The projection's width that fills this view, in device pixels, for a
    // reduced copy `texture_width` wide (live_width); the copy's own width
    // while the view is hidden and has no size of its own yet.
    std::int32_t wanted_width(std::int32_t texture_width) const;

signals:
    void hovered(std::optional<Fraction> point);
    // The view's size changed, or it was shown: the projection may want
    // another width.
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF shown() const;

    std::optional<Fraction> mark_;
};

class SphereViews : public QObject {
    Q_OBJECT

public:
    SphereViews(TextureView* texture, ProjectionView* projection, GlobeView* globe, AngleHistory* history,
                QObject* parent = nullptr);

    // A texture was opened: its reduced copy and its full size.
    void set_texture(const QImage& reduced, QSize full_size);
    // The fields changed: every view follows the angles they show, if any.
    void follow_angles();

    // The full-size texture pixel at `point`, made the new north pole (one
    // undo step); false where no angles reach it.
    bool pick_pole(Fraction point);
    // The texture's north (or south) pole brought to the new equator, in the
    // middle of the projection: latitude 0 and a scroll of 180 (or 0).
    void pole_to_equator(bool north);

    const SphereFrame& frame() const { return frame_; }

signals:
    // What the status bar shows for the point under the cursor; empty when
    // the cursor left the views.
    void status(const QString& text);

private:
    // Marks `point` of the texture in every view but the one it came from.
    void hover(const QObject* from, std::optional<Fraction> point);

    TextureView* texture_;
    ProjectionView* projection_;
    GlobeView* globe_;
    AngleHistory* history_;
    QSize full_size_;
    SphereFrame frame_{45, 180, 90};
};

}  // namespace orbenza::studio
