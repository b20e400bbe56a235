// Draws the README's round-trip picture: a texture, its projection at
// latitude 0 with a ringed cap painted over the spot where the texture's
// north pole lands, and the texture after the painting was merged back,
// stacked top to bottom, as a PNG file.
#include <QImage>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "inverse_mapping.h"
#include "merge.h"
#include "picture.h"
#include "run.h"

namespace {

using namespace orbenza;

constexpr int kGap = 6;            // pixels between the three pictures
constexpr double kCapRadius = 34;  // of the painted cap, in output pixels
constexpr double kRingWidth = 5;
const Colour kRingColours[] = {rgb(250, 250, 245), rgb(230, 90, 30)};
const QRgb kGapColour = qRgb(40, 40, 48);

// Distance in output pixels, the column measured the short way round.
double apart(double x, double i, const projection::OutputPoint& p, std::int32_t c) {
    double dx = std::fabs(x - p.x);
    dx = std::min(dx, c - dx);
    return std::hypot(dx, i - p.i);
}

void draw(QImage& image, int top, const Bitmap& bitmap) {
    for (std::int32_t y = 0; y < bitmap.height(); ++y)
        for (std::int32_t x = 0; x < bitmap.width(); ++x) {
            const Colour c = bitmap.pixel(x, y);
            image.setPixel(x, top + y, qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_round_trip_picture TEXTURE.bmp FILE.png\n", stderr);
        return 2;
    }
    try {
        Picture texture;
        texture.load_from_file(argv[1]);
        const Bitmap before = *texture.bitmap();
        const projection::MappingSettings s{texture.width(), texture.width(), 0, 180, 90};

        Picture painted;
        painted.set_bitmap(before);
        projection::project_in_memory(s, texture, painted);
        const projection::InverseMapping inverse(s);
        const projection::OutputPoint pole = *inverse.landing_point(0, 0);
        Bitmap& canvas = *painted.bitmap();
        for (std::int32_t i = 0; i < canvas.width() / 2; ++i)
            for (std::int32_t x = 0; x < canvas.width(); ++x) {
                const double d = apart(x, i, pole, canvas.width());
                if (d <= kCapRadius) canvas.set_pixel(x, i, kRingColours[static_cast<int>(d / kRingWidth) % 2]);
            }
        projection::merge(s, texture, painted);

        const int h = before.height();
        QImage image(before.width(), 3 * h + 2 * kGap, QImage::Format_RGB32);
        image.fill(kGapColour);
        draw(image, 0, before);
        draw(image, h + kGap, *painted.bitmap());
        draw(image, 2 * (h + kGap), *texture.bitmap());
        if (!image.save(QString::fromLocal8Bit(argv[2]))) throw std::runtime_error("cannot write the picture");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_round_trip_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
