// BMP input and output of a 4096 x 2048 true-colour texture: parsing and
// encoding in memory, and whole loads and saves through files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bmp.h"
#include "picture.h"

namespace {

using namespace orbenza;
namespace fs = std::filesystem;

constexpr std::int32_t kWidth = 4096;
constexpr std::int32_t kHeight = 2048;

// Fills every byte of each row up to the stride with a pattern that changes along the row and
// between rows, cut to 8 bits by the cast; for example, byte 2 of row 1 is 2 * 7 + 1 * 13 = 27.
Bitmap texture() {
    Bitmap b(kWidth, kHeight, display_format());
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.row(y);
        for (std::size_t i = 0; i < b.stride(); ++i) row[i] = std::uint8_t(i * 7 + std::size_t(y) * 13);
    }
    return b;
}

// Encoded once, on the first call, and then shared by every benchmark; its size is the byte count
// each one reports per pass.
const std::vector<std::uint8_t>& texture_file() {
    static const std::vector<std::uint8_t> file = bmp::write_bmp(texture());
    return file;
}

// Made once per process: creates the folder (throwing if it cannot), writes texture.bmp into it,
// and leaves both there after the run.
std::string folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "orbenza-bmp-bench";
        fs::create_directories(d);
        const auto& bytes = texture_file();
        std::ofstream(d / "texture.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return d;
    }();
    return dir.string();
}

void BM_ReadBmpInMemory(benchmark::State& state) {
    const auto& file = texture_file();
    for (auto _ : state) benchmark::DoNotOptimize(bmp::read_bmp(file));
    // Counting the file's size per pass lets the read and write rates be set side by side.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_ReadBmpInMemory)->Unit(benchmark::kMillisecond);

void BM_WriteBmpInMemory(benchmark::State& state) {
    const Bitmap b = texture();
    for (auto _ : state) benchmark::DoNotOptimize(bmp::write_bmp(b));
    // texture_file() is called after the timed loop, so any first-time encoding it does stays out
    // of the timing.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(texture_file().size()));
}
BENCHMARK(BM_WriteBmpInMemory)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
    // Calling folder() before the loop keeps the one-time file writing out of the timed part.
    const std::string name = folder() + "/texture.bmp";
    for (auto _ : state) {
        // A new Picture each pass, so every load starts from an empty picture.
        Picture p;
        p.load_from_file(name);
        benchmark::DoNotOptimize(p.width());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(texture_file().size()));
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

// Includes flushing the file to disk before it replaces the old one.
void BM_SaveToFile(benchmark::State& state) {
    Picture p;
    p.set_bitmap(texture());
    // The same file is replaced on every pass.
    const std::string name = folder() + "/saved.bmp";
    for (auto _ : state) p.save_to_file(name);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(texture_file().size()));
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
