#include "icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace {

// Sizes the desktop's icon themes use.
constexpr int kIconSides[] = {16, 24, 32, 48, 64, 128, 256};
// How far the globe's north pole leans towards the viewer and to the right.
constexpr double kTiltTowards_deg = 35.0;
constexpr double kTiltSideways_deg = 30.0;
// Graticule spacing and how finely a line of it is traced.
constexpr int kGraticule_deg = 30;
constexpr int kTraceStep_deg = 3;

struct Point3 {
    double x, y, z;  // z > 0 faces the viewer
};

double rad(double deg) {
    return deg * std::numbers::pi / 180.0;
}

// A point of the unit sphere at latitude phi and longitude lambda, turned by
// the tilt; y grows downwards as on screen.
Point3 on_globe(double phi_deg, double lambda_deg) {
    const double phi = rad(phi_deg), lambda = rad(lambda_deg);
    Point3 p{std::cos(phi) * std::sin(lambda), -std::sin(phi), std::cos(phi) * std::cos(lambda)};
    const double t = rad(kTiltTowards_deg);  // the pole (y = -1) comes forward (z > 0)
    p = {p.x, p.y * std::cos(t) + p.z * std::sin(t), -p.y * std::sin(t) + p.z * std::cos(t)};
    const double s = rad(kTiltSideways_deg);
    return {p.x * std::cos(s) - p.y * std::sin(s), p.x * std::sin(s) + p.y * std::cos(s), p.z};
}

// Traces a line of the graticule, leaving out the globe's far side.
void trace(QPainter& painter, QPointF centre, double radius, auto&& point_at, int from, int to) {
    QPolygonF visible;
    const auto flush = [&] {
        if (visible.size() > 1) painter.drawPolyline(visible);
        visible.clear();
    };
    for (int a = from; a <= to; a += kTraceStep_deg) {
        const Point3 p = point_at(a);
        if (p.z < 0) {
            flush();
            continue;
        }
        visible << centre + QPointF(p.x, p.y) * radius;
    }
    flush();
}

}  // namespace

QImage orbenza_icon_image(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(side / 2.0, side / 2.0);
    const double radius = side * 0.45;
    QRadialGradient ocean(centre - QPointF(radius, radius) * 0.35, radius * 1.4);
    ocean.setColorAt(0.0, QColor(90, 160, 225));
    ocean.setColorAt(1.0, QColor(16, 46, 96));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ocean);
    painter.drawEllipse(centre, radius, radius);

    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    painter.setClipPath(disc);
    painter.setBrush(Qt::NoBrush);
    const double line = std::max(1.0, side / 48.0);
    painter.setPen(QPen(QColor(230, 240, 255, 150), line));
    for (int phi = -90 + kGraticule_deg; phi < 90; phi += kGraticule_deg) {
        if (phi == 0) continue;
        trace(
            painter, centre, radius, [phi](int lambda) { return on_globe(phi, lambda); }, -180, 180);
    }
    for (int lambda = 0; lambda < 360; lambda += kGraticule_deg)
        trace(
            painter, centre, radius, [lambda](int phi) { return on_globe(phi, lambda); }, -90, 90);
    // The equator stands out, so the turn of the sphere reads at a glance.
    painter.setPen(QPen(QColor(255, 200, 60), line * 1.8));
    trace(
        painter, centre, radius, [](int lambda) { return on_globe(0, lambda); }, -180, 180);
    painter.setClipping(false);

    const Point3 pole = on_globe(90, 0);
    painter.setPen(QPen(Qt::white, line));
    painter.setBrush(QColor(220, 40, 40));
    painter.drawEllipse(centre + QPointF(pole.x, pole.y) * radius, side / 12.0, side / 12.0);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(10, 25, 50), line));
    painter.drawEllipse(centre, radius, radius);
    return image;
}

QIcon orbenza_icon() {
    QIcon icon;
    for (int side : kIconSides) icon.addPixmap(QPixmap::fromImage(orbenza_icon_image(side)));
    return icon;
}
