// The studio's views after an angle change, for a 16384 x 8192 texture seen
// through its reduced copy (2048 x 1024) in a 1600 x 800 view: the live
// projection (the exact run of the reduced copy at the view's width, as the
// picture Qt draws) and the globe (800 pixels across). Each iteration turns
// the angles by a little, as a drag or an arrow key does. The goal is both
// within 16 ms. CPU times are the whole process's, the run's threads
// included.
//
//   studio_views_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <QImage>

#include <memory>
#include <thread>

#include "globe_view.h"
#include "live_projection.h"
#include "picture_files.h"
#include "picture_view.h"
#include "sphere_geometry.h"

namespace {

using orbenza::Bitmap;
using orbenza::Picture;

constexpr std::int32_t kTextureWidth = 16384;
constexpr std::int32_t kViewWidth = 1600;

// The reduced copy of a full-size texture, made once as the studio makes it
// at load.
const Picture& reduced_copy() {
    static const std::unique_ptr<Picture> copy = [] {
        Bitmap texture(kTextureWidth, kTextureWidth / 2, orbenza::display_format());
        for (std::int32_t y = 0; y < texture.height(); ++y) {
            std::uint8_t* row = texture.row(y);
            for (std::int32_t x = 0; x < texture.width(); ++x) {
                row[3 * x] = std::uint8_t(x >> 6);
                row[3 * x + 1] = std::uint8_t(y >> 5);
                row[3 * x + 2] = std::uint8_t((x ^ y) >> 4);
            }
        }
        auto picture = std::make_unique<Picture>();
        picture->set_bitmap(orbenza::studio::display_copy(texture, 2048));
        return picture;
    }();
    return *copy;
}

double latitude_of(std::int64_t turn) {
    return 45 + double(turn % 20) * 0.5;
}

// The projection view as the studio makes it: the reduced copy projected at
// width c = `width`, as the picture Qt draws. The picture shown before is
// let go once the next is made, as the view lets it go.
QImage projection_view(std::int64_t turn, std::int32_t width, int threads = 0) {
    static const orbenza::studio::LiveProjection live;
    return live.project({latitude_of(turn), 180, 90}, reduced_copy(), width, {}, {.threads = threads});
}

QImage globe_view(std::int64_t turn, const QImage& texture) {
    const orbenza::studio::SphereFrame frame(latitude_of(turn), 180, 90);
    return orbenza::studio::render_globe(texture, frame, kViewWidth / 2);
}

void BM_ProjectionView(benchmark::State& state) {
    const auto width = std::int32_t(state.range(0));
    const auto threads = int(state.range(1));
    std::int64_t turn = 0;
    QImage shown;
    for (auto _ : state) {
        QImage next = projection_view(++turn, width, threads);
        shown = std::move(next);
        benchmark::DoNotOptimize(shown);
    }
}
// The projection at the view's width (as the window makes it) and at the
// reduced copy's (a view as wide as the copy); on one thread, the CPU time is
// the work of a change alone.
BENCHMARK(BM_ProjectionView)
    ->ArgNames({"width", "threads"})
    ->Args({2048, 0})
    ->Args({kViewWidth, 0})
    ->Args({2048, 1})
    ->Args({kViewWidth, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_GlobeView(benchmark::State& state) {
    const QImage texture = orbenza::studio::to_image(*reduced_copy().bitmap());
    std::int64_t turn = 0;
    for (auto _ : state) benchmark::DoNotOptimize(globe_view(++turn, texture));
}
BENCHMARK(BM_GlobeView)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Both, as the window makes them: the projection on a worker thread while
// the globe is drawn on the window's.
void BM_BothViews(benchmark::State& state) {
    const QImage texture = orbenza::studio::to_image(*reduced_copy().bitmap());
    std::int64_t turn = 0;
    QImage shown;
    for (auto _ : state) {
        ++turn;
        QImage projection;
        std::thread worker([&] { projection = projection_view(turn, kViewWidth); });
        benchmark::DoNotOptimize(globe_view(turn, texture));
        worker.join();
        shown = std::move(projection);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_BothViews)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    reduced_copy();  // made at load, not timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
