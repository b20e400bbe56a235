// Pixels per second of the exact mapping, one thread, at the default angles
// (latitude 45, longitude 180, scroll 90) on a 4096-wide output. Each
// iteration maps one column; the columns are walked in turn, so a long run
// averages over the whole grid.
#include <benchmark/benchmark.h>

#include <vector>

#include "column_mapper.h"
#include "mapping.h"

namespace {

using orbenza::projection::ColumnMapper;
using orbenza::projection::MappingSettings;
using orbenza::projection::SourcePixel;

constexpr std::int32_t kWidth = 4096;
const MappingSettings kDefaults{kWidth, kWidth, 45, 180, 90};

void BM_ColumnMapper(benchmark::State& state) {
    const ColumnMapper mapper(kDefaults);
    std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
    std::int32_t x = 0;
    for (auto _ : state) {
        std::exception_ptr error;
        benchmark::DoNotOptimize(mapper.map_column(x, column.data(), error));
        benchmark::ClobberMemory();
        x = (x + 1) % kWidth;
    }
    state.SetItemsProcessed(state.iterations() * mapper.rows());
}
BENCHMARK(BM_ColumnMapper)->Unit(benchmark::kMicrosecond);

// The pixel-by-pixel mapping, for comparison.
void BM_MapPixel(benchmark::State& state) {
    const std::int32_t rows = kWidth / 2;
    std::vector<SourcePixel> column(static_cast<std::size_t>(rows));
    orbenza::fpu::Scope scope;
    std::int32_t x = 0;
    for (auto _ : state) {
        for (std::int32_t i = 0; i < rows; ++i) column[static_cast<std::size_t>(i)] = map_pixel(kDefaults, x, i);
        benchmark::ClobberMemory();
        x = (x + 1) % kWidth;
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_MapPixel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
