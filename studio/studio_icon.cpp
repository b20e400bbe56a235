#include "studio_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The map, twice as wide as high, in fractions of the side.
constexpr double kMapLeft = 0.05, kMapTop = 0.12, kMapWidth = 0.90;
// Graticule lines across the map: meridians and parallels every 30 degrees.
constexpr int kMeridians = 12, kParallels = 6;

}  // namespace

QImage studio_icon_image(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    const double line = std::max(1.0, s / 48.0);

    const QRectF map(kMapLeft * s, kMapTop * s, kMapWidth * s, kMapWidth * s / 2);
    QPainterPath sheet;
    sheet.addRoundedRect(map, s / 32.0, s / 32.0);
    QLinearGradient ocean(map.topLeft(), map.bottomLeft());
    ocean.setColorAt(0.0, QColor(70, 140, 210));
    ocean.setColorAt(1.0, QColor(20, 56, 110));
    painter.fillPath(sheet, ocean);

    painter.setClipPath(sheet);
    // The polar row, stretched across the whole width as the projection leaves it.
    painter.fillRect(QRectF(map.left(), map.top(), map.width(), map.height() / kParallels), QColor(235, 240, 250));
    painter.setPen(QPen(QColor(230, 240, 255, 140), line));
    for (int i = 1; i < kMeridians; ++i) {
        const double x = map.left() + map.width() * i / kMeridians;
        painter.drawLine(QPointF(x, map.top()), QPointF(x, map.bottom()));
    }
    for (int i = 1; i < kParallels; ++i) {
        if (2 * i == kParallels) continue;
        const double y = map.top() + map.height() * i / kParallels;
        painter.drawLine(QPointF(map.left(), y), QPointF(map.right(), y));
    }
    painter.setPen(QPen(QColor(255, 200, 60), line * 1.8));
    painter.drawLine(QPointF(map.left(), map.center().y()), QPointF(map.right(), map.center().y()));
    painter.setClipping(false);
    painter.setPen(QPen(QColor(10, 25, 50), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(sheet);

    // The brush, from the lower right corner up to the polar row: handle,
    // metal ferrule, and a red tip where it paints.
    const QPointF tip(0.42 * s, 0.17 * s), end(0.92 * s, 0.94 * s);
    const QPointF along = (end - tip) / std::hypot(end.x() - tip.x(), end.y() - tip.y());
    const auto stroke = [&](double from, double to, double width, const QColor& colour) {
        painter.setPen(QPen(colour, width * s, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(tip + along * (from * s), tip + along * (to * s));
    };
    stroke(0.38, 0.92, 0.11, QColor(40, 25, 15));  // the handle's outline
    stroke(0.38, 0.92, 0.08, QColor(170, 105, 50));
    stroke(0.24, 0.38, 0.10, QColor(190, 195, 205));
    stroke(0.04, 0.24, 0.09, QColor(200, 30, 30));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 30, 30));
    painter.drawEllipse(tip, 0.05 * s, 0.03 * s);
    return image;
}
