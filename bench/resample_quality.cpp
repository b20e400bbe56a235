// The quality script's (resample_vs_peers.sh) picture tool.
//
//   resample_quality texture OUT.png WIDTH [SEED]
//       a WIDTH x WIDTH/2 16-bit grey texture of band-limited noise on the
//       sphere: a sum of plane waves cos(w d.P + phase) in random directions d
//       with w up to WIDTH / 8, so that the finest detail is about 8 pixels
//       long on the equator and no finer anywhere on the sphere (near the
//       poles the texture oversamples it)
//   resample_quality psnr ORIGINAL OTHER
//       the peak signal-to-noise ratio of OTHER against ORIGINAL, in dB, over
//       the whole picture, its polar caps (rows within 10 degrees of a pole)
//       and its edge columns (the 1% of columns nearest the left and right
//       edges), printed as "whole caps edges"
//
// Pictures are read and written as orbenza-cli reads and writes them (PNG, TIFF).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "image.h"

namespace {

using namespace orbenza;

constexpr double kPi = std::numbers::pi;

struct Wave {
    double dx, dy, dz, w, phase, amplitude;
};

int make_texture(const std::string& name, std::int32_t width, unsigned seed) {
    const std::int32_t height = width / 2;
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<Wave> waves(256);
    for (Wave& wave : waves) {
        double x = normal(random), y = normal(random), z = normal(random);
        const double n = std::sqrt(x * x + y * y + z * z);
        // Frequencies spread evenly up to the finest, each as loud.
        wave = {x / n, y / n, z / n, width / 8.0 * std::sqrt(uniform(random)), 2 * kPi * uniform(random), 1};
    }
    const double scale = 0.5 / std::sqrt(waves.size() / 2.0) / 3;  // about three standard deviations to the rims
    Bitmap bitmap(width, height, sample_format(PixelFormat::Samples::Grey, 16));
    for (std::int32_t y = 0; y < height; ++y) {
        const double lat = kPi / 2 - kPi * (y + 0.5) / height;
        for (std::int32_t x = 0; x < width; ++x) {
            const double lon = 2 * kPi * (x + 0.5) / width;
            const double px = std::cos(lat) * std::cos(lon), py = std::cos(lat) * std::sin(lon), pz = std::sin(lat);
            double sum = 0;
            for (const Wave& wave : waves)
                sum += wave.amplitude * std::cos(wave.w * (wave.dx * px + wave.dy * py + wave.dz * pz) + wave.phase);
            const double v = std::clamp(0.5 + scale * sum, 0.0, 1.0);
            const auto sample = static_cast<std::uint16_t>(std::lround(v * 65535));
            std::memcpy(bitmap.row(y) + 2 * static_cast<std::size_t>(x), &sample, 2);
        }
    }
    const std::vector<std::uint8_t> bytes = formats::write_image(formats::FileFormat::Png, bitmap, {});
    const std::span<const std::uint8_t> pieces[] = {bytes};
    replace_file(name, pieces);
    return 0;
}

Bitmap read(const std::string& name) {
    const std::optional<FileBytes> file = read_whole_file(name, std::uint64_t{1} << 32);
    if (!file) throw std::runtime_error(name + ": too large");
    return formats::read_image(*formats::format_of_name(name), file->bytes()).bitmap;
}

// The first sample of pixel (x, y), from 0 to 1.
double value(const Bitmap& b, std::int32_t x, std::int32_t y) {
    const PixelFormat& f = b.format();
    const std::size_t bytes = static_cast<std::size_t>(f.bits_per_pixel / 8);
    const std::uint8_t* p = b.row(y) + bytes * static_cast<std::size_t>(x);
    if (f.bits_per_sample == 16) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 65535.0;
    }
    return p[0] / 255.0;
}

double psnr(double squares, double count) {
    return squares == 0 ? INFINITY : 10 * std::log10(count / squares);
}

int compare(const std::string& original_name, const std::string& other_name) {
    const Bitmap original = read(original_name);
    const Bitmap other = read(other_name);
    if (original.width() != other.width() || original.height() != other.height()) {
        std::fprintf(stderr, "%s: not the size of %s\n", other_name.c_str(), original_name.c_str());
        return 1;
    }
    const std::int32_t width = original.width(), height = std::min(original.height(), other.height());
    const std::int32_t edge = std::max(4, width / 100);
    double all = 0, caps = 0, edges = 0, n_all = 0, n_caps = 0, n_edges = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const double lat = 90 - 180 * (y + 0.5) / height;
        for (std::int32_t x = 0; x < width; ++x) {
            const double d = value(other, x, y) - value(original, x, y);
            all += d * d, ++n_all;
            if (std::fabs(lat) >= 80) caps += d * d, ++n_caps;
            if (x < edge || x >= width - edge) edges += d * d, ++n_edges;
        }
    }
    std::printf("%.2f %.2f %.2f\n", psnr(all, n_all), psnr(caps, n_caps), psnr(edges, n_edges));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 3 && args[0] == "texture")
            return make_texture(args[1], std::stoi(args[2]), args.size() > 3 ? std::stoul(args[3]) : 1);
        if (args.size() == 3 && args[0] == "psnr") return compare(args[1], args[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resample_quality: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: resample_quality texture OUT.png WIDTH [SEED] | psnr ORIGINAL OTHER\n");
    return 2;
}
