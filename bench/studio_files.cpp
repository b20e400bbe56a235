// The studio's window while a texture loads and while its projection saves:
// how late a 10 ms timer of the window's event loop fires at worst (the
// longest the window stops answering), and the process's peak memory against
// the texture's pixel bytes. One load and one save per run; studio_files.sh
// runs it in turns and takes the medians.
//
//   studio_files TEXTURE OUTPUT_FOLDER
//
// Prints "load_wait_ms save_wait_ms peak_rss_bytes idle_wait_ms", the last
// the same timer's worst over 3 s of an idle window, for a busy machine.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "studio_window.h"

namespace {

constexpr int kTickMs = 10;

// The most this process held at once (VmHWM), in bytes.
long long peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return -1;
}

// Runs the event loop until `signal` of `window` comes, and gives the
// longest time past a tick that the timer waited.
template <typename Sender, typename Signal>
double worst_wait(Sender& sender, Signal signal, const std::function<void()>& start) {
    QEventLoop loop;
    QObject::connect(&sender, signal, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    double worst = 0;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, double(now - last) / 1e6 - kTickMs);
        if (std::getenv("STUDIO_FILES_TRACE") && double(now - last) / 1e6 - kTickMs > 30)
            std::fprintf(stderr, "late %.1f ms at %.1f ms\n", double(now - last) / 1e6 - kTickMs, double(now) / 1e6);
        last = now;
    });
    clock.start();
    tick.start(kTickMs);
    start();
    loop.exec();
    // The wait the end interrupted counts too.
    worst = std::max(worst, double(clock.nsecsElapsed() - last) / 1e6 - kTickMs);
    return worst;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// With STUDIO_FILES_TRACE set, tells each event the window's thread took
// more than 10 ms over: the window's own work, told from the machine's.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!std::getenv("STUDIO_FILES_TRACE")) return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (clock.elapsed() > 10)
            std::fprintf(stderr, "event %d to %s took %lld ms (%.1f ms of processor)\n", type,
                         receiver->metaObject()->className(), clock.elapsed(), thread_cpu_ms() - cpu);
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: studio_files TEXTURE OUTPUT_FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TracingApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    using orbenza::studio::StudioWindow;
    StudioWindow window;
    QObject::connect(&window, &StudioWindow::failed, [](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::exit(1);
    });
    window.show();
    QApplication::processEvents();

    // The same timer with nothing to do: what the machine itself costs.
    QTimer idle_end;
    idle_end.setSingleShot(true);
    const double idle = worst_wait(idle_end, &QTimer::timeout, [&] { idle_end.start(3000); });

    const QString texture = QString::fromLocal8Bit(argv[1]);
    const double load = worst_wait(window, &StudioWindow::projection_shown, [&] { window.open_texture(texture); });
    const QString output = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/projection.bmp");
    QFile::remove(output);  // a file there would be a question first
    const double save = worst_wait(window, &StudioWindow::saved, [&] { window.save_projection_to({output, {}}); });
    QFile::remove(output);
    std::printf("%.1f %.1f %lld %.1f\n", load, save, peak_rss(), idle);
    return 0;
}
