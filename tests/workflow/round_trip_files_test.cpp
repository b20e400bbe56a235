// Merged files: the merge saved as save_picture saves it, whether the file is
// begun while the merge finishes (a BMP file of the texture's own pixels) or
// written after it, and nothing left when the merge or the save fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "errors.h"
#include "merge.h"
#include "messages.h"
#include "picture_files.h"
#include "pictures.h"
#include "round_trip_files.h"
#include "run.h"
#include "scratch_folder.h"

namespace orbenza::workflow {
namespace {

namespace fs = std::filesystem;
using test::format_of;
using test::gradient_bitmap;
using test::picture_of;

const Angles kAngles{45, 180, 90};

MergeAngles given_angles() {
    return {{"45", true}, {"180", true}, {"90", true}};
}

class MergedFileTest : public ::testing::Test {
protected:
    // `texture` and its projection with a disc painted on it, as painted.bmp (no record).
    void write_pictures(const std::string& texture, const Bitmap& bitmap) {
        save_picture(picture_of(bitmap), folder_ / texture, {}, {});
        Picture projection = picture_of(bitmap);
        Picture source = picture_of(bitmap);
        projection::project_in_memory(settings_for(kAngles, source), source, projection);
        Bitmap& painted = *projection.bitmap();
        for (std::int32_t i = 4; i <= 12; ++i)
            for (std::int32_t x = 90; x <= 98; ++x)
                if ((x - 94) * (x - 94) + (i - 8) * (i - 8) <= 16) painted.set_pixel(x, i, rgb(240, 10, 10));
        save_picture(projection, folder_ / "painted.bmp", {}, {});
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::ScratchFolder folder_{"orbenza-merged-file"};
};

TEST_F(MergedFileTest, IsTheMergeSaved) {
    struct Case {
        const char* texture;
        PixelFormat format;
        const char* output;
    };
    PixelFormat top_down = display_format();
    top_down.top_down = true;
    const Case kCases[] = {
        {"earth.bmp", display_format(), "merged.bmp"},  // begun while the merge finishes
        {"earth.bmp", top_down, "merged.bmp"},          // rows stored top to bottom
        {"earth.bmp", format_of(8, {rgb(0, 0, 0), rgb(240, 10, 10), rgb(9, 99, 199)}), "merged.bmp"},
        {"earth.bmp", display_format(), "merged.png"},                             // another format: after the merge
        {"earth.png", sample_format(PixelFormat::Samples::Rgb, 8), "merged.bmp"},  // converted: after it
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(std::string(t.texture) + " to " + t.output);
        write_pictures(t.texture, gradient_bitmap(128, 64, t.format));
        merge_files(folder_ / t.texture, folder_ / "painted.bmp", given_angles(), folder_ / t.output, {});

        LoadedTexture expected = load_texture(folder_ / t.texture, {});
        expected.output.clear();
        const LoadedTexture painted = load_texture(folder_ / "painted.bmp", {});
        const projection::MergeReport report =
            projection::merge(settings_for(kAngles, expected.texture), expected.texture, painted.texture);
        EXPECT_GT(report.changed, 0);
        const std::string expected_name = folder_ / ("expected" + fs::path(t.output).extension().string());
        save_picture(expected.texture, expected_name, expected.metadata, {});
        EXPECT_TRUE(test::read_file(folder_ / t.output) == test::read_file(expected_name));
        for (const std::string& name : files()) fs::remove(folder_ / name);
    }
}

// An output that cannot be saved is named, and a stop asked for once the
// merge has begun the file saves nothing: no file, no temporary beside it.
TEST_F(MergedFileTest, FailedOrStoppedSavesNothing) {
    write_pictures("earth.bmp", gradient_bitmap(128, 64));
    fs::create_directory(folder_ / "taken.bmp");
    try {
        merge_files(folder_ / "earth.bmp", folder_ / "painted.bmp", given_angles(), folder_ / "taken.bmp", {});
        ADD_FAILURE() << "saved";
    } catch (const Message& m) {
        EXPECT_EQ(m.subject, folder_ / "taken.bmp");
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"earth.bmp", "painted.bmp", "taken.bmp"}));
    EXPECT_TRUE(fs::is_empty(folder_ / "taken.bmp"));

    // The last column's progress asks for the stop: the merge hears it after it knows its rows.
    std::atomic<bool> stop{false};
    const projection::RunControl control{[&](std::int32_t x, std::int32_t c) { stop = stop || x == c - 1; }, &stop};
    try {
        merge_files(folder_ / "earth.bmp", folder_ / "painted.bmp", given_angles(), folder_ / "merged.bmp", {},
                    control);
        ADD_FAILURE() << "saved";
    } catch (const Message& m) {
        EXPECT_EQ(m.text, message_of("", Stopped()).text);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"earth.bmp", "painted.bmp", "taken.bmp"}));
}

// The texture and the painted picture are read side by side, but a failure
// to read the texture is told first, as when the texture is read first.
TEST_F(MergedFileTest, UnreadableTextureIsToldFirst) {
    struct Case {
        const char* texture;
        const char* painted;
        const char* named;
    };
    const Case kCases[] = {
        {"none.bmp", "gone.bmp", "none.bmp"},
        {"none.bmp", "painted.bmp", "none.bmp"},
        {"earth.bmp", "gone.bmp", "gone.bmp"},
    };
    write_pictures("earth.bmp", gradient_bitmap(128, 64));
    for (const Case& t : kCases) {
        SCOPED_TRACE(std::string(t.texture) + ", " + t.painted);
        try {
            merge_files(folder_ / t.texture, folder_ / t.painted, given_angles(), folder_ / "merged.bmp", {});
            ADD_FAILURE() << "merged";
        } catch (const Message& m) {
            EXPECT_EQ(m.subject, folder_ / t.named);
        }
    }
}

}  // namespace
}  // namespace orbenza::workflow
