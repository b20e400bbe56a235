// Files written a band of rows at a time: the bytes of the whole save once
// committed, nothing left when dropped before, and the formats that cannot
// take bands refused.
#include "band_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "picture_files.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace orbenza::workflow {
namespace {

namespace fs = std::filesystem;
using formats::FileFormat;
using S = PixelFormat::Samples;

// `rows` rows of `picture` from `first`, as a run hands them over.
Bitmap rows_of(const Bitmap& picture, std::int32_t first, std::int32_t rows) {
    Bitmap band(picture.width(), rows, picture.format());
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < picture.width(); ++x) band.set_pixel(x, y, picture.pixel(x, first + y));
    return band;
}

TEST(BandFileTest, CommittedGivesTheWholeSaveDroppedLeavesNothing) {
    struct Case {
        const char* output;
        FileFormat format;
        PixelFormat pixels;
        bool placed;  // BMP bands go straight to their place in the file
    };
    const Case kCases[] = {
        {"out.bmp", FileFormat::Bmp, display_format(), true},
        {"out.bmp", FileFormat::Bmp, test::format_of(4, {rgb(1, 2, 3), rgb(250, 0, 7)}), true},
        {"out.png", FileFormat::Png, sample_format(S::Rgb, 8), false},
        {"out.tif", FileFormat::Tiff, sample_format(S::Grey, 16), false},
    };
    const test::ScratchFolder folder("orbenza-band-file");
    allow_unnamed_temporaries(false);  // a temporary left behind would show in the folder
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.output);
        const Bitmap picture = test::gradient_bitmap(37, 20, t.pixels);
        const std::string output = folder / t.output;
        std::ofstream(output) << "old";
        {
            const std::unique_ptr<BandFile> file = open_band_file(t.format, picture, output, {}, {});
            ASSERT_TRUE(file);
            EXPECT_EQ(bool(file->placement()), t.placed);
            const Bitmap band = rows_of(picture, 0, 7);
            file->add_band({band, 0, 7});
        }
        EXPECT_EQ(test::read_file(output), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

        // Bands that do not divide the height.
        const std::unique_ptr<BandFile> file = open_band_file(t.format, picture, output, {}, {});
        for (std::int32_t first = 0; first < picture.height(); first += 7) {
            const std::int32_t count = std::min(7, picture.height() - first);
            const Bitmap band = rows_of(picture, first, count);
            file->add_band({band, first, count});
        }
        file->commit();
        const std::string whole = folder / ("whole " + std::string(t.output));
        save_picture(test::picture_of(picture), whole, {}, {});
        EXPECT_TRUE(test::read_file(output) == test::read_file(whole));
        fs::remove(output), fs::remove(whole);
    }
    allow_unnamed_temporaries(true);
}

TEST(BandFileTest, RefusesWhatCannotGoInBands) {
    const Bitmap rgb8 = test::gradient_bitmap(8, 4, sample_format(S::Rgb, 8));
    const Bitmap rgb16 = test::gradient_bitmap(8, 4, sample_format(S::Rgb, 16));
    EXPECT_FALSE(open_band_file(FileFormat::Jpeg, rgb8, "out.jpg", {}, {}));  // no encoder that streams
    EXPECT_FALSE(open_band_file(FileFormat::Bmp, rgb16, "out.bmp", {}, {}));  // pixels BMP must convert
    EXPECT_FALSE(fs::exists("out.jpg") || fs::exists("out.bmp"));
}

}  // namespace
}  // namespace orbenza::workflow
