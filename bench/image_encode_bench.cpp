// Encoding a 4096 x 2048 8-bit RGB texture's worth of output as PNG and as
// Deflate TIFF, with the command line's default settings:
//
// - BM_WriteImage: the whole picture at once, as a run saves today.
// - BM_EncodeInBands: the same picture fed to ImageEncoder in bands of a
//   given number of rows (rows taken where they are, no copy), which must
//   cost no more than the whole, so that a run may encode while it projects.
//
// The picture is a shifted colour ramp, as bench/make_texture.py makes.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "image.h"

namespace {

using namespace orbenza;
using formats::FileFormat;

const Bitmap& picture() {
    static const Bitmap bitmap = [] {
        constexpr std::int32_t width = 4096;
        Bitmap b(width, width / 2, sample_format(PixelFormat::Samples::Rgb, 8));
        for (std::int32_t y = 0; y < b.height(); ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t s = std::uint32_t(x + y) % std::uint32_t(width);
                std::uint8_t* pixel = b.row(y) + 3 * x;
                pixel[0] = std::uint8_t(s * 7), pixel[1] = std::uint8_t(s * 3), pixel[2] = std::uint8_t(s >> 4);
            }
        return b;
    }();
    return bitmap;
}

FileFormat format_of(const benchmark::State& state) {
    return state.range(0) == 0 ? FileFormat::Png : FileFormat::Tiff;
}

void BM_WriteImage(benchmark::State& state) {
    const Bitmap& bitmap = picture();
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = formats::write_image(format_of(state), bitmap, {});
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(std::string(formats::format_label(format_of(state))));
}
BENCHMARK(BM_WriteImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeInBands(benchmark::State& state) {
    const Bitmap& bitmap = picture();
    const auto band = static_cast<std::int32_t>(state.range(1));
    for (auto _ : state) {
        formats::ImageEncoder encoder(format_of(state), bitmap.width(), bitmap.height(), bitmap.format(), {});
        for (std::int32_t y = 0; y < bitmap.height(); y += band)
            encoder.add_rows(bitmap, y, std::min(band, bitmap.height() - y));
        const std::vector<std::uint8_t> bytes = encoder.finish();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(std::string(formats::format_label(format_of(state))));
}
BENCHMARK(BM_EncodeInBands)->ArgsProduct({{0, 1}, {16, 128}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
