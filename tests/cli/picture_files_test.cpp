// A run saved a band of rows at a time gives the bytes of the run saved whole,
// in every format that takes the texture's pixels as they are, and leaves
// every other run to the whole way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "image.h"
#include "picture.h"
#include "picture_files.h"
#include "pictures.h"
#include "projection_record.h"
#include "resample.h"
#include "run.h"
#include "scratch_folder.h"

namespace orbenza::workflow {
namespace {

namespace fs = std::filesystem;
using formats::FileFormat;
using S = PixelFormat::Samples;

using test::read_file;

// Every byte of the pixels pseudo-random (indices within the palette).
Bitmap noise(std::int32_t width, std::int32_t height, const PixelFormat& format) {
    Bitmap bitmap(width, height, format);
    std::uint32_t state = 99;
    for (std::uint8_t& byte : bitmap.stored_rows()) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 7);
        if (format.samples == S::Index) byte %= static_cast<std::uint8_t>(format.palette.size());
    }
    return bitmap;
}

PixelFormat palette_with_alpha() {
    PixelFormat format = sample_format(S::Index, 8);
    for (int i = 0; i < 40; ++i) format.palette.push_back(rgb(std::uint8_t(i * 6), std::uint8_t(255 - i), 9));
    format.palette_alpha = {0, 80, 160};
    return format;
}

struct BandSaveCase {
    const char* texture;  // its extension says its format
    std::int32_t width, height;
    PixelFormat format;
    const char* output;
};

class BandSaveTest : public ::testing::Test {
protected:
    void write_texture(const BandSaveCase& t) const {
        const Bitmap bitmap = noise(t.width, t.height, t.format);
        const auto format = formats::format_of_name(t.texture).value_or(FileFormat::Bmp);
        if (format == FileFormat::Bmp) return test::picture_of(bitmap).save_to_file(folder_ / t.texture);
        formats::Metadata metadata;
        metadata.texts.push_back({"Title", "a texture", {}, {}, formats::TextEntry::Kind::Plain});
        const std::vector<std::uint8_t> bytes = formats::write_image(format, bitmap, metadata);
        std::ofstream(folder_ / t.texture, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static projection::MappingSettings fields_for(const LoadedTexture& loaded, double latitude = 30) {
        return settings_for({latitude, 180, 90}, loaded.texture);
    }

    test::ScratchFolder folder_{"orbenza-band-save"};
};

TEST_F(BandSaveTest, GivesTheBytesOfTheWholeRun) {
    const BandSaveCase kCases[] = {
        {"rgb8.png", 301, 150, sample_format(S::Rgb, 8), "out.png"},
        {"rgba16.png", 200, 130, sample_format(S::Rgba, 16), "out.png"},
        {"grey8.png", 256, 90, sample_format(S::Grey, 8), "out.png"},
        {"palette.png", 300, 150, palette_with_alpha(), "out.png"},
        {"rgb16.tif", 222, 111, sample_format(S::Rgb, 16), "out.tif"},
        {"grey16.tif", 300, 170, sample_format(S::Grey, 16), "out.tiff"},
        {"true colour.bmp", 301, 150, display_format(), "out.bmp"},
        {"four bits.bmp", 263, 140, test::format_of(4, {rgb(1, 2, 3), rgb(250, 0, 7), rgb(0, 90, 9)}), "out.bmp"},
    };
    SaveSettings settings;
    settings.write.compression = 2;
    for (const BandSaveCase& t : kCases) {
        SCOPED_TRACE(t.texture);
        write_texture(t);
        const LoadedTexture banded = load_texture(folder_ / t.texture, {});
        // Bands of a few rows that do not divide the height, on two threads.
        EXPECT_TRUE(project_and_save_in_bands(banded, fields_for(banded), {}, projection::RunTuning{2, 0, 7},
                                              folder_ / t.output, settings));
        LoadedTexture whole = load_texture(folder_ / t.texture, {});
        projection::project_in_memory(fields_for(whole), whole.texture, whole.output);
        const std::string whole_name = folder_ / ("whole " + std::string(t.output));
        save_picture(whole.output, whole_name, whole.metadata, settings);
        EXPECT_TRUE(read_file(folder_ / t.output) == read_file(whole_name));
    }
}

TEST_F(BandSaveTest, LeavesOtherRunsToTheWholeWay) {
    // Pixels the output's format must convert, a lossy format, settings whose
    // pixels may fail: nothing is written.
    write_texture({"rgb8.png", 64, 32, sample_format(S::Rgb, 8), ""});
    const LoadedTexture loaded = load_texture(folder_ / "rgb8.png", {});
    EXPECT_FALSE(project_and_save_in_bands(loaded, fields_for(loaded), {}, {}, folder_ / "out.bmp", {}));
    EXPECT_FALSE(project_and_save_in_bands(loaded, fields_for(loaded), {}, {}, folder_ / "out.jpg", {}));
    EXPECT_FALSE(project_and_save_in_bands(loaded, fields_for(loaded, 1e300), {}, {}, folder_ / "out.png", {}));
    EXPECT_FALSE(fs::exists(folder_ / "out.bmp") || fs::exists(folder_ / "out.jpg") || fs::exists(folder_ / "out.png"));
}

TEST_F(BandSaveTest, AFailedSaveNamesTheFileAndLeavesNothing) {
    for (const char* texture : {"rgb8.png", "true colour.bmp"}) {
        SCOPED_TRACE(texture);
        write_texture({texture, 64, 32, texture[0] == 'r' ? sample_format(S::Rgb, 8) : display_format(), ""});
        const LoadedTexture loaded = load_texture(folder_ / texture, {});
        const std::string output = folder_ / "no such folder" + (texture[0] == 'r' ? "/out.png" : "/out.bmp");
        try {
            project_and_save_in_bands(loaded, fields_for(loaded), {}, {}, output, {});
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            EXPECT_EQ(e.file(), output);
        }
        EXPECT_FALSE(fs::exists(folder_ / "no such folder"));
    }
}

// A stop asked for before the run, or while it goes, saves nothing: in
// bands (BMP written in place, PNG through its encoder) or the whole way
// (a format that must convert the pixels).
TEST_F(BandSaveTest, AStoppedRunSavesNothing) {
    struct Case {
        const char* texture;
        const char* output;
        std::int32_t stop_at;  // the column whose progress asks for the stop
    };
    const Case kCases[] = {
        {"true colour.bmp", "out.bmp", 0}, {"true colour.bmp", "out.bmp", 150}, {"rgb8.png", "out.png", 150},
        {"rgb8.png", "out.bmp", 0},        {"rgb8.png", "out.bmp", 150},        {"rgb8.png", "out.jpg", 299},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(std::string(t.texture) + " to " + t.output + " at " + std::to_string(t.stop_at));
        write_texture({t.texture, 300, 600, t.texture[0] == 'r' ? sample_format(S::Rgb, 8) : display_format(), ""});
        LoadedTexture loaded = load_texture(folder_ / t.texture, {});
        std::atomic<bool> stop{false};
        std::int32_t last = -1;
        const projection::RunControl control{[&](std::int32_t x, std::int32_t) {
                                                 last = x;
                                                 if (x == t.stop_at) stop = true;
                                             },
                                             &stop};
        try {
            project_to_file(loaded, {45, 180, 90}, folder_ / t.output, {}, control, projection::RunTuning{2, 8, 16});
            ADD_FAILURE() << "saved";
        } catch (const Stopped&) {
        }
        if (t.stop_at < 299) {
            EXPECT_LT(last, 299);  // the run ended early
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{t.texture});
        fs::remove(folder_ / t.texture);
    }
}

// The output shares the texture's pixels until it is drawn on: a run reads
// them where they are, recorded or not and in either kind of sampling, and
// a large texture is not copied first.
TEST_F(BandSaveTest, ReadsTheTextureWithoutCopyingIt) {
    write_texture({"true colour.bmp", 300, 150, display_format(), ""});
    SaveSettings settings;
    settings.record = Recording{"true colour.bmp", "45", "180", "90", false};
    for (const projection::Resample resample : {projection::Resample::Nearest, projection::Resample::Bicubic}) {
        SCOPED_TRACE(static_cast<int>(resample));
        LoadedTexture loaded = load_texture(folder_ / "true colour.bmp", {});
        const std::uint8_t* const pixels = std::as_const(loaded.texture).bitmap()->row(0);
        project_to_file(loaded, {45, 180, 90}, folder_ / "out.bmp", settings, {}, {}, 0, resample);
        EXPECT_EQ(std::as_const(loaded.texture).bitmap()->row(0), pixels);
    }
}

}  // namespace
}  // namespace orbenza::workflow
