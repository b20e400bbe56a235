// The projection run on pictures held in memory: captions, pixels, failures
// and the saved file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mapping.h"
#include "picture.h"
#include "projection_testing.h"
#include "run.h"
#include "scratch_folder.h"
#include "texts.h"
#include "window_run.h"

namespace orbenza::projection {
namespace {

using workflow::mapping_settings;
using workflow::output_file_name;
using workflow::RunContext;
using workflow::RunFields;

namespace fs = std::filesystem;
using test::pattern_picture;
using test::plain_picture;
using test::same_pixels;
using test::settings_of;

// --- output file name --------------------------------------------------------------------

struct NameCase {
    const char* dialog_file_name;
    const char* latitude;
    const char* longitude;
    const char* expected;
};

const NameCase kNameCases[] = {
    {"/maps/earth.bmp", "45", "180", "/maps/earth45-180-FE.bmp"},
    {"", "45", "180", "45-180-FE.bmp"},                                // nothing confirmed yet
    {"x.jpeg", "45", "180", "x.45-180-FE.bmp"},                        // the last four characters, whatever they are
    {"abcd", "45", "180", "45-180-FE.bmp"},                            // exactly four
    {"abc", "45", "180", "45-180-FE.bmp"},                             // fewer than four
    {"/maps/earth.bmp", "45.0", "180", "/maps/earth45.0-180-FE.bmp"},  // texts as typed
    {"/maps/earth.bmp", " -20", "1e2", "/maps/earth -20-1e2-FE.bmp"},
    // characters, not bytes
    {"/cartes/été.bmp", "45", "180", "/cartes/été45-180-FE.bmp"},
    {"/cartes/carte.bmé", "45", "180", "/cartes/carte45-180-FE.bmp"},
    {"/cartes/été", "45", "180", "/cartes45-180-FE.bmp"},
    {"éèêë", "45", "180", "45-180-FE.bmp"},
    {"aéèêë", "45", "180", "a45-180-FE.bmp"},
    // a byte that is not part of a UTF-8 character counts as one
    {"\xb0.bmp", "45", "180",
     "\xb0"
     "45-180-FE.bmp"},
    {"\x80\x80.bmp", "45", "180",
     "\x80\x80"
     "45-180-FE.bmp"},
    {"a\xc3.bmp", "45", "180",
     "a\xc3"
     "45-180-FE.bmp"},  // sequence cut short
    {"x\xe2\x82.bmp", "45", "180",
     "x\xe2\x82"
     "45-180-FE.bmp"},
    {"\xc0\xaf.bmp", "45", "180",
     "\xc0\xaf"
     "45-180-FE.bmp"},  // overlong "/"
    {"\xed\xa0\x80.bmp", "45", "180",
     "\xed\xa0\x80"
     "45-180-FE.bmp"},                                    // a surrogate
    {"carte.bm\xe9", "45", "180", "carte45-180-FE.bmp"},  // Latin-1 "é"
};

TEST(OutputFileName, DropsFourCharactersAndAppendsTheAngleTexts) {
    for (const NameCase& t : kNameCases) {
        SCOPED_TRACE(std::string("dialog=\"") + t.dialog_file_name + "\" latitude=\"" + t.latitude + "\" longitude=\"" +
                     t.longitude + "\"");
        EXPECT_EQ(output_file_name(t.dialog_file_name, t.latitude, t.longitude), t.expected);
    }
}

// --- runs ------------------------------------------------------------------------------------

const std::string kDefaultLatitude = "45";
const std::string kDefaultLongitude = "180";
const std::string kDefaultScroll = "90";
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kBlack = 0;

RunFields fields_for(std::int32_t b, std::int32_t c) {
    return {kDefaultLatitude, kDefaultLongitude, std::to_string(b), std::to_string(c), kDefaultScroll};
}

// Columns [0, columns) and rows [0, rows) of `output` take their sources' colours
// from `texture` (black from outside it).
void copy_mapped(Bitmap& output, const Bitmap& texture, const MappingSettings& s, std::int32_t columns,
                 std::int32_t rows) {
    fpu::Scope scope;
    for (std::int32_t x = 0; x < columns; ++x)
        for (std::int32_t i = 0; i < rows; ++i) {
            const SourcePixel p = map_pixel(s, x, i);
            output.set_pixel(x, i, texture.pixel(p.x, p.y));
        }
}

// What the output should hold after a run that mapped every pixel: the source
// colour inside the grid, the old pixel elsewhere.
Bitmap expected_output(const Bitmap& texture, const Bitmap& before, const MappingSettings& s) {
    Bitmap expected = before;
    // Only the pixels inside the output picture can change.
    copy_mapped(expected, texture, s, std::min(s.c, before.width()), std::min(s.c / 2, before.height()));
    return expected;
}

// Each test works in its own empty folder, which is also the current one.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_dir_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(previous_dir_); }

    RunContext context(char decimal_separator = '.') {
        return {decimal_separator, [this](const std::string& caption) { captions_.push_back(caption); }};
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path(const std::string& name) const { return dir_ / name; }

    // The message of the run's error, "" when it succeeded.
    std::string run(const RunFields& fields, Picture& texture, Picture& output, const std::string& dialog_file_name,
                    char decimal_separator = '.') {
        try {
            saved_as_ = workflow::project_fields_and_save(fields, texture, output, dialog_file_name,
                                                          context(decimal_separator));
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    test::ScratchFolder dir_{"orbenza-run"};
    fs::path previous_dir_;
    std::vector<std::string> captions_;
    std::string saved_as_;
};

TEST_F(RunTest, FillsTheGridAndSavesUnderTheTexturesName) {
    Picture texture = pattern_picture(16, 8);
    Picture output = pattern_picture(16, 8);
    const RunFields fields = fields_for(16, 16);
    const Bitmap expected = expected_output(*texture.bitmap(), *output.bitmap(), settings_of(fields));

    EXPECT_EQ(run(fields, texture, output, path("earth.bmp")), "");
    EXPECT_EQ(saved_as_, path("earth45-180-FE.bmp"));
    EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
    const std::vector<std::string> kCaptions = {"0%",  "6%",  "12%", "19%", "25%", "31%", "38%", "44%",
                                                "50%", "56%", "62%", "69%", "75%", "81%", "88%", "94%"};
    EXPECT_EQ(captions_, kCaptions);

    Picture saved;
    saved.load_from_file(saved_as_);
    ASSERT_NE(saved.bitmap(), nullptr);
    EXPECT_TRUE(same_pixels(*saved.bitmap(), expected));
}

TEST_F(RunTest, CaptionChangesOnlyWithItsText) {
    Picture texture = pattern_picture(400, 200);
    Picture output = pattern_picture(400, 200);
    EXPECT_EQ(run(fields_for(400, 400), texture, output, ""), "");
    // 400 columns, 101 percentages: 0.5 rounds to 0, 99.75 to 100.
    ASSERT_EQ(captions_.size(), 101u);
    for (std::size_t n = 0; n < captions_.size(); ++n) EXPECT_EQ(captions_[n], std::to_string(n) + "%");
    EXPECT_EQ(saved_as_, "45-180-FE.bmp");
}

TEST_F(RunTest, DecimalSeparatorOfTheLocale) {
    Picture texture = pattern_picture(16, 8);
    Picture output = pattern_picture(16, 8);
    RunFields fields = fields_for(16, 16);
    fields.latitude = "22,5";
    fields.scroll = "-12,25";
    const Bitmap expected = expected_output(*texture.bitmap(), *output.bitmap(), {16, 16, 22.5, 180, -12.25L});
    EXPECT_EQ(run(fields, texture, output, "map.bmp", ','), "");
    EXPECT_EQ(saved_as_, "map22,5-180-FE.bmp");
    EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
}

// Output pictures of other sizes than the grid, and sources outside the texture.
struct SizeCase {
    const char* what;
    std::int32_t texture_width, texture_height;
    std::int32_t output_width, output_height;
    double phi0;
};

const SizeCase kSizeCases[] = {
    {"larger output keeps its other pixels", 16, 8, 21, 13, 45},
    {"smaller output takes what falls inside", 16, 8, 11, 5, 45},
    {"texture less than half as high: black below it", 16, 3, 16, 8, 45},
    {"latitude beyond the pole: black above the texture", 16, 8, 16, 8, 100},
    {"texture more than half as high keeps its lower rows", 16, 12, 16, 12, -30},
};

TEST_F(RunTest, OutputAndTextureSizes) {
    for (const SizeCase& t : kSizeCases) {
        SCOPED_TRACE(t.what);
        Picture texture = pattern_picture(t.texture_width, t.texture_height);
        Picture output = plain_picture(t.output_width, t.output_height, rgb(1, 2, 3));
        RunFields fields = fields_for(t.texture_width, 16);
        fields.latitude = std::to_string(static_cast<int>(t.phi0));
        const Bitmap expected = expected_output(*texture.bitmap(), *output.bitmap(), settings_of(fields));
        EXPECT_EQ(run(fields, texture, output, "t.bmp"), "");
        EXPECT_TRUE(same_pixels(*output.bitmap(), expected));

        Picture saved;
        saved.load_from_file(saved_as_);
        EXPECT_NE(saved.bitmap(), nullptr);
        if (saved.bitmap()) {
            EXPECT_TRUE(same_pixels(*saved.bitmap(), expected));
        }
    }
}

TEST_F(RunTest, SourcesOutsideTheTextureAreBlack) {
    // phi0 = 100 puts the north row above the texture (Y = -2 for b = 100); a
    // 3-row texture ends above the southern rows.
    Picture texture = plain_picture(100, 3, kWhite);
    Picture output = plain_picture(16, 8, rgb(1, 2, 3));
    RunFields fields = fields_for(100, 16);
    fields.latitude = "100";
    EXPECT_EQ(run(fields, texture, output, "t.bmp"), "");
    const Bitmap& out = *output.bitmap();
    for (std::int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(out.pixel(x, 0), kBlack) << "x=" << x;
        EXPECT_EQ(out.pixel(x, 7), kBlack) << "x=" << x;
    }
}

// No grid: the output picture is saved as it was.
struct NoGridCase {
    const char* output_width;
    std::vector<std::string> captions;
};

TEST_F(RunTest, WithoutRowsNothingIsWrittenAndTheOutputIsSavedUnchanged) {
    const NoGridCase kCases[] = {{"1", {"0%"}}, {"0", {}}, {"-7", {}}};
    for (const NoGridCase& t : kCases) {
        SCOPED_TRACE(std::string("c=") + t.output_width);
        captions_.clear();
        Picture texture = pattern_picture(16, 8);
        Picture output = pattern_picture(5, 4);
        RunFields fields = fields_for(16, 16);
        fields.output_width = t.output_width;
        fields.scroll = "not a number";  // never read without a pixel
        EXPECT_EQ(run(fields, texture, output, "t.bmp"), "");
        EXPECT_EQ(captions_, t.captions);
        Picture saved;
        saved.load_from_file(saved_as_);
        EXPECT_NE(saved.bitmap(), nullptr);
        if (saved.bitmap()) {
            EXPECT_TRUE(same_pixels(*saved.bitmap(), *pattern_picture(5, 4).bitmap()));
        }
    }
}

TEST_F(RunTest, WithoutRowsEmptyPicturesStayEmptyAndNothingIsSaved) {
    for (const char* c : {"1", "0"}) {
        SCOPED_TRACE(std::string("c=") + c);
        Picture texture;
        Picture output;
        RunFields fields = fields_for(4096, 4096);
        fields.output_width = c;
        EXPECT_EQ(run(fields, texture, output, ""), "");
        EXPECT_TRUE(texture.empty());
        EXPECT_TRUE(output.empty());
        EXPECT_TRUE(files().empty());
    }
}

// With no texture loaded at start: a white 512 x 256 texture, black around it
// (the widths say 1024, so half the sources lie beyond it), projected into a
// white 512 x 256 output, saved under the angles alone.
TEST_F(RunTest, EmptyPicturesBecomeWhiteSurfaces) {
    Picture texture;
    Picture output;
    const RunFields fields = fields_for(1024, 1024);
    EXPECT_EQ(run(fields, texture, output, ""), "");
    EXPECT_EQ(saved_as_, "45-180-FE.bmp");
    ASSERT_NE(texture.bitmap(), nullptr);
    EXPECT_TRUE(same_pixels(*texture.bitmap(), *plain_picture(512, 256, kWhite).bitmap()));

    const Bitmap expected = expected_output(*plain_picture(512, 256, kWhite).bitmap(),
                                            *plain_picture(512, 256, kWhite).bitmap(), settings_of(fields));
    ASSERT_NE(output.bitmap(), nullptr);
    EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
    EXPECT_EQ(captions_.back(), "100%");
    Picture saved;
    saved.load_from_file(saved_as_);
    ASSERT_NE(saved.bitmap(), nullptr);
    EXPECT_TRUE(same_pixels(*saved.bitmap(), expected));
}

// Pixels outside the output picture are never written, so a run does not map
// them: a texture far wider than twice its height, or a latitude beyond the
// fast kernel's reach, runs in the time of the rows it has (these took
// minutes, every c div 2 rows of every column going through the x87 steps).
TEST_F(RunTest, RowsBelowTheOutputAreNotMapped) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        const char* latitude;
    };
    const Case kCases[] = {
        {"wider than the fast kernel takes", 262145, 1, "45"},
        {"latitude beyond the fast kernel", 16384, 2, "1e7"},
        {"latitude beyond the fast kernel, southern", 16384, 2, "-1e7"},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        Picture texture = pattern_picture(t.width, t.height);
        Picture output = plain_picture(t.width, t.height, rgb(1, 2, 3));
        RunFields fields = fields_for(t.width, t.width);
        fields.latitude = t.latitude;
        const Bitmap expected = expected_output(*texture.bitmap(), *output.bitmap(), mapping_settings(fields, '.'));
        EXPECT_EQ(run(fields, texture, output, "t.bmp"), "");
        EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
    }
}

// --- failures --------------------------------------------------------------------------------

// A picture that is not a bitmap: an icon file with one 16 x 16 image entry.
Picture icon_picture(const std::string& file_name) {
    const unsigned char kIcon[] = {0,  0,  1, 0, 1, 0,  // directory: reserved, type 1, one image
                                   16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
    static_assert(sizeof(kIcon) == 22);
    std::ofstream(file_name, std::ios::binary).write(reinterpret_cast<const char*>(kIcon), sizeof(kIcon));
    Picture picture;
    picture.load_from_file(file_name);
    return picture;
}

enum class PictureKind { Pattern, Icon, Empty };

struct FailureCase {
    const char* what;
    RunFields fields;
    PictureKind texture;
    PictureKind output;
    std::string message;
    std::vector<std::string> captions;
    std::int32_t written_rows;  // rows of column 0 written before the failure
};

const std::string kInvalid(texts::kInvalidOperation);
const std::string kOverflow(texts::kFloatOverflow);
const std::string kNotABitmap(texts::kNotABitmap);
const std::vector<std::string> kNoCaption;
const std::vector<std::string> kZero = {"0%"};

const FailureCase kFailureCases[] = {
    // before any change, in field order
    {"latitude",
     {"4 5", "180", "18", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     texts::fill_in(texts::kInvalidFloatText, "4 5"),
     kNoCaption,
     0},
    {"longitude",
     {"45", "180°", "18", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     texts::fill_in(texts::kInvalidFloatText, "180°"),
     kNoCaption,
     0},
    {"latitude beyond double",
     {"1e400", "x", "18", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     kOverflow,
     kNoCaption,
     0},
    {"longitude beyond double",
     {"45", "-1e400", "x", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     kOverflow,
     kNoCaption,
     0},
    {"texture width",
     {"45", "180", "18.0", "x", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     texts::fill_in(texts::kInvalidIntegerText, "18.0"),
     kNoCaption,
     0},
    {"output width",
     {"45", "180", "18", "99999999999", "x"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     texts::fill_in(texts::kInvalidIntegerText, "99999999999"),
     kNoCaption,
     0},
    // at the first pixel, after its caption
    {"scroll",
     {"45", "180", "18", "18", "9O"},
     PictureKind::Icon,
     PictureKind::Pattern,
     texts::fill_in(texts::kInvalidFloatText, "9O"),
     kZero,
     0},
    {"c = 2", {"45", "180", "18", "2", "90"}, PictureKind::Pattern, PictureKind::Pattern, kInvalid, kZero, 0},
    {"c = 3", {"45", "180", "18", "3", "90"}, PictureKind::Icon, PictureKind::Pattern, kInvalid, kZero, 0},
    {"b = 0",
     {"45", "180", "0", "18", "90"},
     PictureKind::Icon,
     PictureKind::Icon,
     std::string(texts::kIntZeroDivide),
     kZero,
     0},
    {"texture not a bitmap",
     {"45", "180", "18", "18", "90"},
     PictureKind::Icon,
     PictureKind::Pattern,
     kNotABitmap,
     kZero,
     0},
    {"output not a bitmap",
     {"45", "180", "18", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Icon,
     kNotABitmap,
     kZero,
     0},
    {"output not a bitmap, texture made white",
     {"45", "180", "18", "18", "90"},
     PictureKind::Empty,
     PictureKind::Icon,
     kNotABitmap,
     kZero,
     0},
    // a grid too large to map first fails at once: the surfaces come with the first pixel
    {"huge grid, texture not a bitmap",
     {"45", "180", "18", "2000000000", "90"},
     PictureKind::Icon,
     PictureKind::Pattern,
     kNotABitmap,
     kZero,
     0},
    // in mid-column: the south pole row takes phi' = 1e200 degrees
    {"row beyond 64 bits",
     {"-1e200", "180", "18", "18", "90"},
     PictureKind::Pattern,
     PictureKind::Pattern,
     kInvalid,
     kZero,
     8},
};

TEST_F(RunTest, FailuresStopTheRunAndSaveNothing) {
    for (const FailureCase& t : kFailureCases) {
        SCOPED_TRACE(t.what);
        captions_.clear();
        auto make = [&](PictureKind kind, const char* name) {
            return kind == PictureKind::Pattern ? pattern_picture(18, 9)
                   : kind == PictureKind::Icon  ? icon_picture(path(name))
                                                : Picture();
        };
        Picture texture = make(t.texture, "texture.ico");
        Picture output = make(t.output, "output.ico");
        const auto before = files();

        EXPECT_EQ(run(t.fields, texture, output, path("t.bmp")), t.message);
        EXPECT_EQ(captions_, t.captions);
        EXPECT_EQ(files(), before);
        if (t.output == PictureKind::Pattern) {
            // Rows written before the failure stay; nothing else changed.
            Bitmap expected = *pattern_picture(18, 9).bitmap();
            if (t.written_rows > 0) copy_mapped(expected, *texture.bitmap(), settings_of(t.fields), 1, t.written_rows);
            EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
        }
        if (t.texture == PictureKind::Empty) {
            // The texture's surface was made before the output's was asked for.
            EXPECT_EQ(texture.kind(), Picture::Kind::Bitmap);
        }
    }
}

// Rows below the output picture are not written, but a pixel there that fails
// still stops the run: the pixels before it in column order stay written.
TEST_F(RunTest, FailuresBelowTheOutputStillStopTheRun) {
    struct Case {
        const char* what;
        RunFields fields;
        std::int32_t output_height;
    };
    const Case kCases[] = {
        {"south pole row beyond 64 bits", {"-1e200", "180", "18", "18", "90"}, 4},
        {"south pole row beyond 64 bits, one row", {"-1e200", "180", "18", "18", "90"}, 1},
        {"no row", {"-1e200", "180", "18", "18", "90"}, 0},
        {"column sums near the 64-bit limit", {"45", "8.1064793292668902e17", "4096", "64", "90"}, 3},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        const MappingSettings s = mapping_settings(t.fields, '.');
        // The first failing pixel, in column order.
        std::int32_t fx = 0, fi = 0;
        for (; fx < s.c; ++fx) {
            std::exception_ptr error;
            fi = static_cast<std::int32_t>(test::exact_column(s, fx, s.c / 2, error).size());
            if (error) break;
        }
        ASSERT_LT(fx, s.c);
        ASSERT_GE(fi, t.output_height);

        Picture texture = pattern_picture(18, 9);
        Picture output = plain_picture(s.c, t.output_height, rgb(1, 2, 3));
        Bitmap expected = *output.bitmap();
        copy_mapped(expected, *texture.bitmap(), s, fx + 1, t.output_height);
        EXPECT_EQ(run(t.fields, texture, output, "t.bmp"), kInvalid);
        EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(RunTest, AnOutputThatCannotBeCreatedFailsAfterAllPixels) {
    Picture texture = pattern_picture(16, 8);
    Picture output = pattern_picture(16, 8);
    const RunFields fields = fields_for(16, 16);
    const Bitmap expected = expected_output(*texture.bitmap(), *output.bitmap(), settings_of(fields));
    const std::string dialog = path("missing/earth.bmp");
    EXPECT_EQ(run(fields, texture, output, dialog),
              texts::fill_in(texts::kCannotCreateFile, path("missing/earth45-180-FE.bmp")));
    EXPECT_EQ(captions_.back(), "94%");
    EXPECT_TRUE(same_pixels(*output.bitmap(), expected));
    EXPECT_TRUE(files().empty());
}

TEST_F(RunTest, SaveAsReplacesTheDerivedName) {
    Picture texture = pattern_picture(16, 8);
    Picture output = pattern_picture(16, 8);
    EXPECT_EQ(workflow::project_fields_and_save(fields_for(16, 16), texture, output, path("earth.bmp"), context(),
                                                path("chosen.bmp")),
              path("chosen.bmp"));
    EXPECT_EQ(files(), std::vector<std::string>{"chosen.bmp"});
}

}  // namespace
}  // namespace orbenza::projection
