// The codecs alone, for the whole-run timings of bench/formats_vs_floor.sh:
//   codec_floor TEXTURE RUN_OUTPUT OUT
//       first decodes RUN_OUTPUT (the picture a run of orbenza-cli wrote from TEXTURE), untimed;
//       then, timed: reads and decodes TEXTURE, and encodes RUN_OUTPUT's pixels with TEXTURE's
//       metadata into OUT, in OUT's format, with orbenza-cli's default settings, and saves it.
//       That is the same input decoded and the same output encoded, with the same libraries and
//       settings, and nothing else: what a run costs besides the projection. Prints the timed
//       part's seconds and processor seconds on standard output, then its three parts. OUT
//       should come out byte for byte the run's output. Everything happens on one thread: the
//       codecs' own cost. With ORBENZA_FLOOR_THREADS=N in the environment, a TIFF's strips are
//       compressed on N threads, as orbenza-cli does with --threads N.
//   codec_floor --make KIND WIDTH OUT
//       writes a WIDTH x WIDTH/2 texture, KIND rgb8 or rgb16, in OUT's format (rows of a
//       shifted colour ramp, as make_texture.py)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "file_io.h"
#include "image.h"

using namespace orbenza;

namespace {

formats::Image load(const std::string& name) {
    const std::optional<FileBytes> file = read_whole_file(name, formats::kMaxPixelBytes * 2);
    return formats::read_image(*formats::format_of_name(name), file->bytes());
}

void save(const Bitmap& bitmap, const formats::Metadata& metadata, const std::string& name) {
    const auto format = formats::format_of_name(name);
    const std::vector<std::uint8_t> bytes = formats::write_image(*format, bitmap, metadata);
    const std::span<const std::uint8_t> pieces[] = {bytes};
    replace_file(name, pieces);
}

Bitmap ramp(bool wide, std::int32_t width) {
    Bitmap b(width, width / 2, sample_format(PixelFormat::Samples::Rgb, wide ? 16 : 8));
    for (std::int32_t y = 0; y < b.height(); ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t s = std::uint32_t(x + y) % std::uint32_t(width);
            const std::uint32_t v[3] = {s * 7, s * 3, s >> 4};
            for (int c = 0; c < 3; ++c) {
                if (wide)
                    reinterpret_cast<std::uint16_t*>(b.row(y))[3 * x + c] = std::uint16_t(v[c] * 97);
                else
                    b.row(y)[3 * x + c] = std::uint8_t(v[c]);
            }
        }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--make") {
            save(ramp(std::string(argv[2]) == "rgb16", std::atoi(argv[3])), {}, argv[4]);
            return 0;
        }
        if (argc != 4) {
            std::cerr << "usage: codec_floor TEXTURE RUN_OUTPUT OUT | codec_floor --make rgb8|rgb16 WIDTH OUT\n";
            return 2;
        }
        const formats::Image output = load(argv[2]);
        using Clock = std::chrono::steady_clock;
        const auto seconds = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        const std::clock_t start_cpu = std::clock();
        const auto start = Clock::now();
        const formats::Image texture = load(argv[1]);
        const auto decoded = Clock::now();
        const auto format = formats::format_of_name(argv[3]);
        formats::WriteOptions options;
        if (const char* threads = std::getenv("ORBENZA_FLOOR_THREADS")) options.threads = std::atoi(threads);
        const std::vector<std::uint8_t> bytes = formats::write_image(*format, output.bitmap, texture.metadata, options);
        const auto encoded = Clock::now();
        const std::span<const std::uint8_t> pieces[] = {bytes};
        replace_file(argv[3], pieces);
        const auto end = Clock::now();
        const double cpu = static_cast<double>(std::clock() - start_cpu) / CLOCKS_PER_SEC;
        std::printf("%.3f %.3f (seconds, processor seconds; read and decode %.3f, encode %.3f, save %.3f)\n",
                    seconds(start, end), cpu, seconds(start, decoded), seconds(decoded, encoded),
                    seconds(encoded, end));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
