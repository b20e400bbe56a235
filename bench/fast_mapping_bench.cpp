// Pixels per second of the fast column kernel alone (no pictures), on one and
// two threads, and the share of pixels it recomputed on the x87 unit.
//
//   fast_mapping_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "fast_mapping.h"

namespace orbenza::projection {
namespace {

constexpr std::int32_t kWidth = 4096;

// Columns [start, end) of slice `job` of `jobs`, the same cut in every pass.
std::int32_t slice_start(std::int32_t columns, int job, int jobs) {
    // The 64-bit product keeps columns * job from overflowing; with 4096 columns and 2 jobs, job 0
    // gets [0, 2048) and job 1 gets [2048, 4096). The end of one job is the start of the next, so
    // the slices cover all columns without overlap.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(columns) * job / jobs);
}

// One buffer of kernel.rows() entries is reused for every column; DoNotOptimize keeps the kernel's
// writes into it from being dropped.
FastStats map_slice(const FastColumnKernel& kernel, std::int32_t columns, int job, int jobs) {
    std::vector<SourcePixel> column(static_cast<std::size_t>(kernel.rows()));
    FastStats stats;
    std::exception_ptr error;
    for (std::int32_t x = slice_start(columns, job, jobs); x < slice_start(columns, job + 1, jobs); ++x) {
        kernel.map_column(x, column.data(), error, &stats);
        benchmark::DoNotOptimize(column.data());
    }
    return stats;
}

// state.range(0) is the number of jobs. The calling thread maps slice 0 and jobs - 1 extra threads
// map the rest, so with one job no thread is started.
void BM_FastKernel(benchmark::State& state, double phi0, double lambda0, double sigma, FastPath path) {
    const int jobs = static_cast<int>(state.range(0));
    const MappingSettings s{kWidth, kWidth, phi0, lambda0, sigma};
    const FastColumnKernel kernel(s, path);
    if (!kernel.usable()) {
        state.SkipWithError("settings outside the kernel's proven region");
        return;
    }
    FastStats total;
    for (auto _ : state) {
        // Each job writes only its own entry, and the entries are summed after the joins, so no
        // counter is shared while the threads run.
        std::vector<FastStats> stats(static_cast<std::size_t>(jobs));
        std::vector<std::thread> threads;
        for (int job = 1; job < jobs; ++job)
            threads.emplace_back([&, job] { stats[std::size_t(job)] = map_slice(kernel, s.c, job, jobs); });
        stats[0] = map_slice(kernel, s.c, 0, jobs);
        for (auto& t : threads) t.join();
        for (const auto& one : stats) total += one;
    }
    // total grows over every pass, so the items and the two shares are taken over the whole run,
    // not over one pass.
    state.SetItemsProcessed(static_cast<std::int64_t>(total.pixels));
    const double pixels = static_cast<double>(total.pixels);
    state.counters["exact_share"] = static_cast<double>(total.exact_pixels) / pixels;
    state.counters["shared_share"] = static_cast<double>(total.shared) / pixels;
    // 1 when the Auto path settled on the AVX2 kernel, else 0.
    state.counters["avx2"] = kernel.path() == FastPath::Avx2;
}

// The run's own setup: exact row terms and bounds.
void BM_FastKernelSetup(benchmark::State& state) {
    // Times only the kernel's construction; no column is mapped.
    const MappingSettings s{kWidth, kWidth, 45, 180, 90};
    for (auto _ : state) {
        const FastColumnKernel kernel(s);
        benchmark::DoNotOptimize(&kernel);
    }
}

// Arg(1) and Arg(2) set the job count. Real time is measured because the work spreads over
// threads, and the main thread's processor time alone would miss the other threads' work.
BENCHMARK_CAPTURE(BM_FastKernel, default_45_180_90, 45.0, 180.0, 90.0, FastPath::Auto)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastKernel, pole_90_180_90, 90.0, 180.0, 90.0, FastPath::Auto)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastKernel, equator_0_180_90, 0.0, 180.0, 90.0, FastPath::Auto)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The scalar path is run on one thread only.
BENCHMARK_CAPTURE(BM_FastKernel, scalar_45_180_90, 45.0, 180.0, 90.0, FastPath::Scalar)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastKernelSetup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orbenza::projection

BENCHMARK_MAIN();
