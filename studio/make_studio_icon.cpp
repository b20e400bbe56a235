// Writes Orbenza Studio's icon as PNG files for the desktop's icon theme:
// DIR/<side>x<side>/apps/orbenza-studio.png for every side given.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "studio_icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_studio_icon DIR SIDE...\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        const QString folder = QString("%1/%2x%2/apps").arg(root).arg(side);
        if (side <= 0 || !QDir().mkpath(folder) || !studio_icon_image(side).save(folder + "/orbenza-studio.png")) {
            std::fprintf(stderr, "make_studio_icon: cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
