// Draws the studio as a painter sees it into a PNG file: the default texture
// (run in the folder that holds virgin1.bmp) with its graticule, its
// projection and the globe, the cursor's point marked in every view.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <clocale>
#include <cstdio>

#include "messages.h"
#include "studio_window.h"
#include "texture_view.h"

namespace {

// Runs the event loop until `signal` comes or 60 s pass.
template <typename Signal>
bool wait_for(const orbenza::studio::StudioWindow& window, Signal signal) {
    QEventLoop loop;
    bool came = false;
    QObject::connect(&window, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return came;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_studio_screenshot FILE.png\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    orbenza::workflow::use_the_users_language();
    orbenza::studio::StudioWindow window({.latitude = QStringLiteral("60"),
                                          .longitude = QStringLiteral("150"),
                                          .scroll = QStringLiteral("90"),
                                          .texture = QStringLiteral("virgin1.bmp")});
    QObject::connect(&window, &orbenza::studio::StudioWindow::failed, [](const QString& message) {
        std::fprintf(stderr, "make_studio_screenshot: %s\n", qPrintable(message));
        std::exit(1);
    });
    window.resize(1400, 620);
    window.show();
    if (!wait_for(window, &orbenza::studio::StudioWindow::projection_shown)) return 1;
    for (QAction* action : window.findChildren<QAction*>())
        if (action->isCheckable()) action->setChecked(true);  // the graticule
    // The cursor over a point of the texture: every view marks it.
    orbenza::studio::TextureView* texture = window.texture_view();
    const QPointF at = texture->view_point({0.62, 0.3});
    QMouseEvent move(QEvent::MouseMove, at, texture->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(texture, &move);
    QApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
