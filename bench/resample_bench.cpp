// Smooth resampling's own costs in memory, one thread, a 24-bit texture 4096
// x 2048 with the pole brought to the equator (latitude 0): the exact run
// beside each smooth mode, and the smooth unprojection.
#include <benchmark/benchmark.h>

#include "picture.h"
#include "resample.h"
#include "run.h"

namespace {

using namespace orbenza;
using namespace orbenza::projection;

constexpr std::int32_t kWidth = 4096;
// Texture and output are both 4096 wide, and latitude, longitude and scroll are all 0.
const MappingSettings kSettings{kWidth, kWidth, 0, 0, 0};

const Bitmap& texture() {
    // Built once, on the first call, and shared by every benchmark here; later calls only return
    // the reference.
    static const Bitmap bitmap = [] {
        Bitmap b(kWidth, kWidth / 2, display_format());
        for (std::int32_t y = 0; y < b.height(); ++y) {
            std::uint8_t* row = b.row(y);
            for (std::int32_t x = 0; x < kWidth; ++x) {
                // Red is x * 7 wrapped to a byte (x = 40 gives 280 - 256 = 24), green y * 3, and
                // blue rises by one every 16 columns.
                row[3 * x] = static_cast<std::uint8_t>(x * 7), row[3 * x + 1] = static_cast<std::uint8_t>(y * 3);
                row[3 * x + 2] = static_cast<std::uint8_t>(x >> 4);
            }
        }
        return b;
    }();
    return bitmap;
}

void BM_Nearest(benchmark::State& state) {
    Picture in, out;
    // Each picture gets its own copy of the texture, made outside the timed loop, so only the
    // projection is timed and the output has the texture's size.
    in.set_bitmap(Bitmap(texture()));
    out.set_bitmap(Bitmap(texture()));
    for (auto _ : state) project_in_memory(kSettings, in, out, {}, {.threads = 1});
}
BENCHMARK(BM_Nearest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Smooth(benchmark::State& state) {
    const auto mode = static_cast<Resample>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(resample_projection(kSettings, mode, texture(), texture(), {}, {.threads = 1}));
    // The label names each mode, since the benchmark arguments give only its number.
    state.SetLabel(std::string(resample_name(mode)));
}
BENCHMARK(BM_Smooth)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmoothUnproject(benchmark::State& state) {
    // Only the bicubic unprojection is measured, on one thread.
    for (auto _ : state)
        benchmark::DoNotOptimize(unproject_resampled(kSettings, Resample::Bicubic, texture(), {.threads = 1}));
}
BENCHMARK(BM_SmoothUnproject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
