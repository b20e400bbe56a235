// The codecs alone, for the whole-run timings of bench/formats_vs_floor.sh:
//   codec_floor IN OUT              reads IN and writes its pixels and metadata to OUT, in OUT's
//                                   format, with orbenza-cli's default settings: what a run of
//                                   orbenza-cli costs besides the projection.
//   codec_floor --make KIND WIDTH OUT   writes a WIDTH x WIDTH/2 texture, KIND rgb8 or rgb16,
//                                   in OUT's format (rows of a shifted colour ramp, as make_texture.py)
#include <cstdlib>
#include <iostream>
#include <string>

#include "file_io.h"
#include "image.h"

using namespace orbenza;

namespace {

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
        if (argc != 3) {
            std::cerr << "usage: codec_floor IN OUT | codec_floor --make rgb8|rgb16 WIDTH OUT\n";
            return 2;
        }
        const std::optional<FileBytes> file = read_whole_file(argv[1], formats::kMaxPixelBytes * 2);
        const formats::Image image = formats::read_image(*formats::format_of_name(argv[1]), file->bytes());
        save(image.bitmap, image.metadata, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
