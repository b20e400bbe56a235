// The projection run's own costs on a 24-bit texture (4096 x 2048 unless
// said) at the default angles (latitude 45, longitude 180, scroll 90):
//
// - BM_PixelCopy: moving the whole grid's pixels from precomputed sources, by
//   the drawing-surface rules or as bits, column by column (as the run did
//   before it had waves) or in blocks of columns copied row by row.
// - BM_Run: whole runs in memory with a given number of threads and wave
//   width (0: the run's own choice) on a texture of a given width, saved
//   into memory (/dev/shm) where there is one, so that the disk's flushing
//   does not drown the run's own time.
//
// Real time is reported: the point of the threads is the wall clock. BM_Run's
// CPU time is the whole process's, so it shows what sharing out costs.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "column_mapper.h"
#include "picture.h"
#include "pixel_copy.h"
#include "run.h"
#include "worker_team.h"

namespace {

using namespace orbenza;
using namespace orbenza::projection;

constexpr std::int32_t kWidth = 4096;
constexpr std::int32_t kHeight = kWidth / 2;

Bitmap texture_bitmap(std::int32_t width = kWidth) {
    const std::int32_t height = width / 2;
    Bitmap bitmap(width, height, display_format());
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 7), row[3 * x + 1] = static_cast<std::uint8_t>(y * 3);
            row[3 * x + 2] = static_cast<std::uint8_t>(x >> 4);
        }
    }
    return bitmap;
}

// The grid's sources, column after column, mapped once for all copy benchmarks.
const std::vector<SourcePixel>& grid_sources() {
    static const std::vector<SourcePixel> sources = [] {
        const ColumnMapper mapper({kWidth, kWidth, 45, 180, 90});
        std::vector<SourcePixel> all(static_cast<std::size_t>(kWidth) * kHeight);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            std::exception_ptr error;
            mapper.map_column(x, all.data() + static_cast<std::size_t>(x) * kHeight, error);
        }
        return all;
    }();
    return sources;
}

// Arguments: by the rules (1) or as bits (0); columns per block. As in a run,
// the sources come from a buffer of 64 columns just filled (untimed), so they
// are read from the cache rather than from memory, its columns an odd number
// of cache lines apart.
void BM_PixelCopy(benchmark::State& state) {
    constexpr std::int32_t kWave = 64;
    constexpr std::size_t kStride = kHeight + 8;
    const bool rules = state.range(0) != 0;
    const auto block = static_cast<std::int32_t>(state.range(1));
    const Bitmap texture = texture_bitmap();
    Bitmap output(kWidth, kHeight, display_format());
    const std::vector<SourcePixel>& sources = grid_sources();
    std::vector<SourcePixel> wave(kWave * kStride);
    const PixelCopier copier(texture, output, rules);
    for (auto _ : state) {
        for (std::int32_t x0 = 0; x0 < kWidth; x0 += kWave) {
            state.PauseTiming();
            for (std::size_t n = 0; n < kWave; ++n)
                std::copy_n(sources.begin() + static_cast<std::ptrdiff_t>(x0 + n) * kHeight, kHeight,
                            wave.begin() + static_cast<std::ptrdiff_t>(n * kStride));
            state.ResumeTiming();
            for (std::int32_t x = x0; x < x0 + kWave; x += block)
                copier.copy(x, x + block, kHeight, wave.data() + static_cast<std::size_t>(x - x0) * kStride, kStride);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PixelCopy)
    ->ArgNames({"rules", "block"})
    ->Args({1, 1})
    ->Args({1, 16})
    ->Args({0, 1})
    ->Args({0, 16})
    ->Args({0, 32})
    ->Args({0, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: threads, wave columns, texture width.
void BM_Run(benchmark::State& state) {
    const RunTuning tuning{static_cast<int>(state.range(0)), static_cast<std::int32_t>(state.range(1))};
    const auto texture_width = static_cast<std::int32_t>(state.range(2));
    const Bitmap texture = texture_bitmap(texture_width);
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
    std::string dir = (base / "orbenza-run-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const MappingSettings settings{texture_width, texture_width, 45, 180, 90};
    for (auto _ : state) {
        state.PauseTiming();
        Picture texture_picture;
        Picture output_picture;
        texture_picture.set_bitmap(texture);
        output_picture.set_bitmap(texture);
        state.ResumeTiming();
        project_in_memory(settings, texture_picture, output_picture, {}, tuning);
        output_picture.save_to_file(dir + "/out.bmp");
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * std::int64_t{texture_width} * (texture_width / 2));
}
BENCHMARK(BM_Run)
    ->ArgNames({"threads", "wave", "width"})
    ->Args({1, 0, kWidth})
    ->Args({2, 0, kWidth})
    ->Args({2, 8, kWidth})
    ->Args({2, 16, kWidth})
    ->Args({2, 32, kWidth})
    ->Args({2, 64, kWidth})
    ->Args({2, 128, kWidth})
    ->Args({2, 256, kWidth})
    ->Args({0, 0, kWidth})
    ->Args({2, 0, 2048})
    ->Args({2, 0, 16384})
    ->Args({2, 16, 16384})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

// The projection alone, without saving, as the command line runs it (the
// output shares the texture's pixels): whole, or in bands of rows handed to a
// sink that does nothing. Arguments: bands (0 whole, 1 in bands), band rows,
// texture width.
void BM_Projection(benchmark::State& state) {
    const bool bands = state.range(0) != 0;
    const RunTuning tuning{0, 0, static_cast<std::int32_t>(state.range(1))};
    const auto texture_width = static_cast<std::int32_t>(state.range(2));
    Picture texture;
    texture.set_bitmap(texture_bitmap(texture_width));
    const MappingSettings settings{texture_width, texture_width, 45, 180, 90};
    for (auto _ : state) {
        if (bands) {
            project_in_bands(
                settings, texture, [](const OutputBand&) {}, {}, tuning);
        } else {
            Picture output;
            output.assign(texture);
            project_in_memory(settings, texture, output, {}, tuning);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{texture_width} * (texture_width / 2));
}
BENCHMARK(BM_Projection)
    ->ArgNames({"bands", "rows", "width"})
    ->Args({0, 0, 2048})
    ->Args({1, 0, 2048})
    ->Args({0, 0, kWidth})
    ->Args({1, 0, kWidth})
    ->Args({1, 32, kWidth})
    ->Args({1, 64, kWidth})
    ->Args({1, 128, kWidth})
    ->Args({1, 256, kWidth})
    ->Args({1, 512, kWidth})
    ->Args({0, 0, 16384})
    ->Args({1, 0, 16384})
    ->Args({1, 128, 16384})
    ->Args({1, 256, 16384})
    ->Args({1, 512, 16384})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The studio's live view: a 1600 x 800 output from a 2048 x 1024 texture,
// made again for every change of the angles. BM_LiveView is the whole run in
// memory (the output picture kept from one run to the next, as the view's
// would be); the others are what a run pays before its first pixel: the
// mapper's set-up (argument: 1 with a latitude that changes every time, 0 with
// the same settings) and the start of a team of two threads.
constexpr std::int32_t kViewTexture = 2048;
constexpr std::int32_t kViewWidth = 1600;

void BM_LiveView(benchmark::State& state) {
    Picture texture;
    texture.set_bitmap(texture_bitmap(kViewTexture));
    Picture output;
    output.set_bitmap(Bitmap(kViewWidth, kViewWidth / 2, display_format()));
    double phi0 = 45;
    for (auto _ : state) {
        phi0 = phi0 == 45 ? 46 : 45;
        project_in_memory({kViewTexture, kViewWidth, phi0, 180, 90}, texture, output);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kViewWidth} * (kViewWidth / 2));
}
BENCHMARK(BM_LiveView)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_LiveViewMapperSetup(benchmark::State& state) {
    const bool turning = state.range(0) != 0;
    double phi0 = 45;
    for (auto _ : state) {
        if (turning) phi0 = phi0 == 45 ? 46 : 45;
        const ColumnMapper mapper({kViewTexture, kViewWidth, phi0, 180, 90});
        benchmark::DoNotOptimize(&mapper);
    }
}
BENCHMARK(BM_LiveViewMapperSetup)->ArgNames({"turning"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LiveViewTeamStart(benchmark::State& state) {
    for (auto _ : state) {
        WorkerTeam team(2);
        team.run([](int member) { benchmark::DoNotOptimize(member); });
    }
}
BENCHMARK(BM_LiveViewTeamStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
