// Writes the seed corpora of the PNG, TIFF and JPEG reader fuzzers with our
// own writers: one tiny file per layout, bit depth and compression, a few
// with metadata.
//   make_image_corpus FUZZ_FOLDER    (writes corpus_png/, corpus_tiff/, corpus_jpeg/ in it)
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "image.h"

using namespace orbenza;
using formats::FileFormat;
using S = PixelFormat::Samples;

namespace {

// Builds a 7 by 5 picture of the given layout from a fixed formula, so every run writes the same
// seeds. Indexed layouts get a 16-entry colour table, with alpha given for its first three entries
// only.
Bitmap pattern(S samples, int bits) {
    PixelFormat format = sample_format(samples, bits);
    if (samples == S::Index) {
        for (int i = 0; i < 16; ++i) format.palette.push_back(rgb(std::uint8_t(i * 16), std::uint8_t(255 - i * 9), 40));
        format.palette_alpha = {0, 128, 255};
    }
    Bitmap b(7, 5, format);
    for (std::int32_t y = 0; y < b.height(); ++y)
        for (std::size_t i = 0; i < b.stride(); ++i) b.row(y)[i] = std::uint8_t((i * 29 + std::size_t(y) * 7) & 15);
    return b;
}

// Encodes the whole picture in memory with the format's writer, then writes the bytes unchanged in
// binary mode.
void save(const std::filesystem::path& path, FileFormat format, const Bitmap& b, const formats::Metadata& m) {
    const std::vector<std::uint8_t> bytes = formats::write_image(format, b, m);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the folder, is accepted; anything else prints the usage and returns 2.
    if (argc != 2) {
        std::cerr << "usage: make_image_corpus FUZZ_FOLDER\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Each layout gives the sample kind, the bits per sample and the stem of its file names.
    const struct {
        S samples;
        int bits;
        const char* name;
    } layouts[] = {{S::Grey, 8, "grey8"},  {S::Grey, 16, "grey16"}, {S::GreyAlpha, 8, "grey_alpha8"},
                   {S::Rgb, 8, "rgb8"},    {S::Rgb, 16, "rgb16"},   {S::Rgba, 16, "rgba16"},
                   {S::Index, 8, "index8"}};
    // Most seeds share this metadata, a resolution in dots per inch and one text entry, so the
    // readers' metadata paths get input too.
    formats::Metadata described;
    described.resolution = formats::Resolution{300, 300, formats::Resolution::Unit::Inch};
    formats::TextEntry text;
    text.key = "Description";
    text.text = "seed";
    described.texts = {text};
    // create_directories also makes the root folder when it is missing and leaves existing folders
    // alone, so a rerun writes over the same files.
    for (const char* folder : {"corpus_png", "corpus_tiff", "corpus_jpeg"})
        std::filesystem::create_directories(root / folder);
    for (const auto& l : layouts) {
        const Bitmap b = pattern(l.samples, l.bits);
        save(root / "corpus_png" / (std::string(l.name) + ".png"), FileFormat::Png, b, described);
        formats::Metadata packed = described;
        // Every value the pattern makes is below 16, so the indexed and 8-bit grey pictures fit in
        // 4 bits.
        packed.packed_bits = 4;
        if (l.samples == S::Index || (l.samples == S::Grey && l.bits == 8))
            save(root / "corpus_png" / (std::string(l.name) + "_packed4.png"), FileFormat::Png, b, packed);
        if (l.samples == S::Index) {  // TIFF colour maps hold no transparency
            // The copy keeps the format but clears palette_alpha. A new Bitmap allocates its own
            // rows, so the original bytes are copied in afterwards; both buffers have the same
            // size, since only the alpha list differs.
            Bitmap opaque(b.width(), b.height(), [&] {
                PixelFormat f = b.format();
                f.palette_alpha.clear();
                return f;
            }());
            std::copy(b.stored_rows().begin(), b.stored_rows().end(), opaque.stored_rows().begin());
            save(root / "corpus_tiff" / "index8_packbits.tif", FileFormat::Tiff, opaque, described);
            save(root / "corpus_tiff" / "index4_deflate.tif", FileFormat::Tiff, opaque, packed);
        } else {
            // Each non-indexed layout gets one TIFF file per compression code, with the code's tag
            // in the file name.
            for (const auto& [compression, tag] :
                 {std::pair{1, "none"}, {5, "lzw"}, {8, "deflate"}, {32773, "packbits"}}) {
                formats::Metadata m = described;
                m.tiff_compression = compression;
                // The lzw and deflate files get predictor 2; the none and packbits files keep 1.
                m.tiff_predictor = compression == 5 || compression == 8 ? 2 : 1;
                save(root / "corpus_tiff" / (std::string(l.name) + "_" + tag + ".tif"), FileFormat::Tiff, b, m);
            }
        }
        // Only 8-bit grey and 8-bit RGB get JPEG seeds.
        if ((l.samples == S::Grey || l.samples == S::Rgb) && l.bits == 8)
            save(root / "corpus_jpeg" / (std::string(l.name) + ".jpg"), FileFormat::Jpeg, b, described);
    }
    // An XMP packet where each format keeps it, as a projection's record is.
    formats::Metadata recorded = described;
    recorded.xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:orbenza=\"urn:orbenza:projection:1\" orbenza:latitude=\"0\" "
        "orbenza:texture=\"seed.png\"/></rdf:RDF></x:xmpmeta>";
    // One 8-bit RGB pattern carries the XMP metadata in all three formats.
    const Bitmap rgb8 = pattern(S::Rgb, 8);
    save(root / "corpus_png" / "rgb8_xmp.png", FileFormat::Png, rgb8, recorded);
    save(root / "corpus_tiff" / "rgb8_xmp.tif", FileFormat::Tiff, rgb8, recorded);
    save(root / "corpus_jpeg" / "rgb8_xmp.jpg", FileFormat::Jpeg, rgb8, recorded);
    return 0;
}
