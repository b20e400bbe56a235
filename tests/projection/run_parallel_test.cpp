// The run spread over threads and waves of columns gives exactly what the
// plain column-by-column run gives: the same output bytes, the same captions,
// the same failure at the same pixel, and no file after a failure. And the
// pixel copier's bit paths give exactly the drawing surface's pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captions.h"
#include "mapping.h"
#include "picture.h"
#include "pixel_copy.h"
#include "projection_testing.h"
#include "run.h"
#include "scratch_folder.h"
#include "window_run.h"
#include "worker_team.h"

namespace orbenza::projection {
namespace {

using workflow::RunContext;
using workflow::RunFields;

namespace fs = std::filesystem;

// --- pixel formats -------------------------------------------------------------------------

PixelFormat true_colour(int bits) {
    PixelFormat f;
    f.bits_per_pixel = bits;
    return f;
}

PixelFormat masked(int bits, std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha = 0) {
    PixelFormat f;
    f.bits_per_pixel = bits;
    f.bit_fields = true;
    f.red_mask = red, f.green_mask = green, f.blue_mask = blue, f.alpha_mask = alpha;
    return f;
}

// A colour table of `entries` colours; every fifth entry repeats an earlier
// one, so that an index and the nearest entry to its colour can differ.
PixelFormat indexed(int bits, int entries) {
    PixelFormat f;
    f.bits_per_pixel = bits;
    for (int n = 0; n < entries; ++n) {
        const int source = n % 5 == 4 ? n / 2 : n;
        f.palette.push_back(rgb(static_cast<std::uint8_t>(source * 37), static_cast<std::uint8_t>(255 - source * 11),
                                static_cast<std::uint8_t>(source * 101)));
    }
    return f;
}

const PixelFormat kRgb24 = true_colour(24);
const PixelFormat kRgb32 = true_colour(32);  // the top byte is not a channel
const PixelFormat kArgb32 = masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const PixelFormat kWide32 = masked(32, 0x3FF00000, 0xFFC00, 0x3FF);  // 10-bit channels
const PixelFormat kRgb555 = true_colour(16);
const PixelFormat kRgb565 = masked(16, 0xF800, 0x7E0, 0x1F);
const PixelFormat kArgb4444 = masked(16, 0xF00, 0xF0, 0xF, 0xF000);
const PixelFormat kIndexed8 = indexed(8, 256);
const PixelFormat kIndexed4 = indexed(4, 11);  // a short table: higher indices show black
const PixelFormat kIndexed1 = indexed(1, 2);

// Every byte of the rows pseudo-random, padding and unused bits included.
Bitmap noise_bitmap(std::int32_t width, std::int32_t height, const PixelFormat& format, std::uint32_t seed) {
    Bitmap bitmap(width, height, format);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bitmap.stored_rows()) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 11);
    }
    return bitmap;
}

std::vector<std::uint8_t> bytes_of(const Bitmap& bitmap) {
    const auto rows = bitmap.stored_rows();
    return {rows.begin(), rows.end()};
}

// --- the copier against the drawing-surface rules ---------------------------------------------

struct CopyCase {
    const char* what;
    PixelFormat texture;
    PixelFormat output;
    PixelCopier::Path path;
};

const CopyCase kCopyCases[] = {
    // the same channels: bits move
    {"24 bits", kRgb24, kRgb24, PixelCopier::Path::Bits},
    {"32 bits, unused top byte", kRgb32, kRgb32, PixelCopier::Path::Bits},
    {"32 bits with alpha", kArgb32, kArgb32, PixelCopier::Path::Bits},
    {"32 bits, 10-bit channels", kWide32, kWide32, PixelCopier::Path::Bits},
    {"16 bits, 5-5-5", kRgb555, kRgb555, PixelCopier::Path::Bits},
    {"16 bits, 5-6-5", kRgb565, kRgb565, PixelCopier::Path::Bits},
    {"16 bits, 4-4-4 with alpha", kArgb4444, kArgb4444, PixelCopier::Path::Bits},
    // colour tables: one entry at a time through the rules
    {"8 bits, repeated colours", kIndexed8, kIndexed8, PixelCopier::Path::Table},
    {"4 bits, short table", kIndexed4, kIndexed4, PixelCopier::Path::Table},
    {"1 bit", kIndexed1, kIndexed1, PixelCopier::Path::Table},
    {"8 bits into 24", kIndexed8, kRgb24, PixelCopier::Path::Table},
    {"4 bits into 16", kIndexed4, kRgb565, PixelCopier::Path::Table},
    {"1 bit into 8", kIndexed1, kIndexed8, PixelCopier::Path::Table},
    {"8 bits into 4", kIndexed8, kIndexed4, PixelCopier::Path::Table},
    // different channels: the rules
    {"24 bits into 8", kRgb24, kIndexed8, PixelCopier::Path::Rules},
    {"24 bits into 32", kRgb24, kArgb32, PixelCopier::Path::Rules},
    {"5-5-5 into 5-6-5", kRgb555, kRgb565, PixelCopier::Path::Rules},
};

// Sources all over the texture and around it, extremes included.
std::vector<SourcePixel> scattered_sources(std::size_t count, std::int32_t width, std::int32_t height) {
    std::vector<SourcePixel> sources(count);
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (std::size_t n = 0; n < count; ++n) {
        sources[n] = {static_cast<std::int32_t>(next() >> 8) % (width + 10) - 5,
                      static_cast<std::int32_t>(next() >> 8) % (height + 10) - 5};
        if (n % 97 == 0) sources[n].x = INT32_MIN;
        if (n % 89 == 0) sources[n].y = INT32_MAX;
    }
    return sources;
}

TEST(PixelCopier, GivesTheDrawingSurfacesPixels) {
    // Output columns [3, 40) and rows [0, 30), a little beyond the output's
    // 37 x 23, copied in blocks of 8 from column 3.
    constexpr std::int32_t kFirst = 3, kEnd = 40, kRows = 30;
    const std::vector<SourcePixel> sources = scattered_sources((kEnd - kFirst) * kRows, 29, 17);
    for (const CopyCase& t : kCopyCases) {
        SCOPED_TRACE(t.what);
        const Bitmap texture = noise_bitmap(29, 17, t.texture, 1);
        Bitmap fast = noise_bitmap(37, 23, t.output, 2);
        Bitmap rules = fast;
        const PixelCopier fast_copier(texture, fast);
        const PixelCopier rules_copier(texture, rules, true);
        EXPECT_EQ(fast_copier.path(), t.path);
        for (std::int32_t x = kFirst; x < kEnd; x += PixelCopier::kBlockColumns) {
            const std::int32_t end = std::min(kEnd, x + PixelCopier::kBlockColumns);
            fast_copier.copy(x, end, kRows, sources.data() + (x - kFirst) * kRows, kRows);
        }
        rules_copier.copy(kFirst, kEnd, kRows, sources.data(), kRows);
        EXPECT_EQ(bytes_of(fast), bytes_of(rules));
    }
}

TEST(PixelCopier, EverySixteenBitValue) {
    // A 256 x 256 texture holding each 16-bit value once, copied whole.
    constexpr std::int32_t kSide = 256;
    std::vector<SourcePixel> sources;
    for (std::int32_t x = 0; x < kSide; ++x)
        for (std::int32_t y = 0; y < kSide; ++y) sources.push_back({x, y});
    for (const PixelFormat& format : {kRgb555, kRgb565, kArgb4444}) {
        std::ostringstream masks;
        masks << "masks " << std::hex << format.red_mask << " " << format.green_mask << " " << format.blue_mask;
        SCOPED_TRACE(masks.str());
        Bitmap texture(kSide, kSide, format);
        for (std::int32_t y = 0; y < kSide; ++y)
            for (std::int32_t x = 0; x < kSide; ++x) {
                texture.row(y)[2 * x] = static_cast<std::uint8_t>(x);
                texture.row(y)[2 * x + 1] = static_cast<std::uint8_t>(y);
            }
        Bitmap fast(kSide, kSide, format);
        Bitmap rules = fast;
        const PixelCopier fast_copier(texture, fast);
        EXPECT_EQ(fast_copier.path(), PixelCopier::Path::Bits);
        fast_copier.copy(0, kSide, kSide, sources.data(), kSide);
        PixelCopier(texture, rules, true).copy(0, kSide, kSide, sources.data(), kSide);
        EXPECT_EQ(bytes_of(fast), bytes_of(rules));
    }
}

TEST(PixelCopier, AnEmptyTextureGivesBlack) {
    for (const PixelFormat& format : {kRgb24, kIndexed4, kArgb32}) {
        SCOPED_TRACE(std::to_string(format.bits_per_pixel) + " bits");
        const Bitmap texture(0, 0, format);
        Bitmap output = noise_bitmap(9, 4, format, 3);
        Bitmap expected = output;
        const std::vector<SourcePixel> sources(9 * 4, SourcePixel{0, 0});
        PixelCopier(texture, output).copy(0, 9, 4, sources.data(), 4);
        for (std::int32_t x = 0; x < 9; ++x)
            for (std::int32_t y = 0; y < 4; ++y) expected.set_pixel(x, y, kInvalidColour);
        EXPECT_EQ(bytes_of(output), bytes_of(expected));
    }
}

// --- whole runs against a plain sequential run ---------------------------------------------

// With b = 4096 the longitude shift brings the source column's sum within a few
// thousand of 2^63: pixels whose longitude angle pushes it past fail.
const std::string kLambda0NearInt64Limit = "8.1064793292668902e17";

struct GridCase {
    const char* what;
    RunFields fields;
    std::int32_t texture_width, texture_height;
    PixelFormat texture_format;
    std::int32_t output_width, output_height;
    PixelFormat output_format;
    std::int32_t failing_column = -1;  // where the run stops, -1 when it does not
    const char* refused_caption = "";  // the caption callback throws on this one
    bool same_picture = false;         // the texture is also the output
    bool shared = false;               // the output shares the texture's pixels (one file read once)
};

const GridCase kGridCases[] = {
    // formats and sizes
    {"24 bits", {"45", "180", "200", "200", "90"}, 200, 100, kRgb24, 200, 100, kRgb24},
    {"32 bits with alpha, 4n + 3", {"-30", "17.5", "131", "131", "-12"}, 131, 65, kArgb32, 131, 65, kArgb32},
    {"5-6-5", {"10", "-300", "96", "96", "0"}, 96, 48, kRgb565, 96, 48, kRgb565},
    {"8 bits with repeated colours", {"45", "180", "128", "128", "90"}, 128, 64, kIndexed8, 128, 64, kIndexed8},
    {"4 bits, 4n + 2", {"-45", "180", "130", "130", "33"}, 130, 65, kIndexed4, 130, 65, kIndexed4},
    {"1 bit, narrow output", {"60", "45", "300", "150", "-45"}, 300, 150, kIndexed1, 150, 75, kIndexed1},
    {"8 bits into 24", {"45", "180", "128", "128", "90"}, 128, 64, kIndexed8, 128, 64, kRgb24},
    {"24 bits into 4", {"45", "180", "128", "128", "90"}, 128, 64, kRgb24, 128, 64, kIndexed4},
    // sizes other than the grid's
    {"small texture, large output", {"45", "180", "200", "200", "90"}, 50, 20, kRgb24, 230, 140, kRgb24},
    {"output smaller than the grid", {"45", "180", "200", "200", "90"}, 200, 100, kRgb24, 77, 31, kIndexed4},
    {"beyond the pole: black row", {"100", "0", "160", "160", "0"}, 160, 80, kRgb555, 160, 80, kRgb555},
    // one picture as texture and output: later sources are earlier outputs
    {"one picture, 24 bits", {"45", "180", "120", "120", "90"}, 120, 60, kRgb24, 0, 0, kRgb24, -1, "", true},
    {"one picture, 4 bits", {"-20", "30", "120", "120", "10"}, 120, 60, kIndexed4, 0, 0, kIndexed4, -1, "", true},
    // failures part-way (at row 13, row 32, row 0, the last row of column 0)
    {"fails mid-column", {"45", kLambda0NearInt64Limit, "4096", "100", "90"}, 4096, 64, kIndexed8, 100, 50, kRgb24, 25},
    {"fails mid-column, later",
     {"45", kLambda0NearInt64Limit, "4096", "256", "90"},
     4096,
     64,
     kRgb24,
     256,
     128,
     kRgb24,
     64},
    {"fails at a column's first row",
     {"-90", kLambda0NearInt64Limit, "4096", "100", "90"},
     4096,
     64,
     kRgb24,
     100,
     50,
     kIndexed1,
     47},
    {"fails in column 0", {"-1e200", "180", "18", "18", "90"}, 18, 9, kRgb24, 18, 9, kRgb24, 0},
    {"caption refused", {"45", "180", "200", "200", "90"}, 200, 100, kRgb24, 200, 100, kRgb24, 74, "37%"},
    {"caption refused right of the output",
     {"45", "180", "200", "200", "90"},
     200,
     100,
     kRgb24,
     77,
     31,
     kIndexed4,
     120,
     "60%"},
    // the output shares the texture's pixels: it gets new rows, and its old
    // pixels back wherever the run wrote none
    {"shared, covered", {"45", "180", "120", "120", "90"}, 120, 60, kRgb24, 0, 0, kRgb24, -1, "", false, true},
    {"shared, taller than the grid",
     {"-30", "17.5", "96", "96", "-12"},
     96,
     70,
     kArgb32,
     0,
     0,
     kArgb32,
     -1,
     "",
     false,
     true},
    {"shared, 1 bit, grid narrower and shorter",
     {"60", "45", "300", "101", "-45"},
     300,
     160,
     kIndexed1,
     0,
     0,
     kIndexed1,
     -1,
     "",
     false,
     true},
    {"shared, 4 bits, grid wider",
     {"-45", "180", "130", "163", "33"},
     130,
     65,
     kIndexed4,
     0,
     0,
     kIndexed4,
     -1,
     "",
     false,
     true},
    {"shared, fails mid-column",
     {"45", kLambda0NearInt64Limit, "4096", "100", "90"},
     4096,
     64,
     kIndexed8,
     0,
     0,
     kIndexed8,
     25,
     "",
     false,
     true},
    {"shared, caption refused",
     {"45", "180", "200", "200", "90"},
     200,
     100,
     kRgb24,
     0,
     0,
     kRgb24,
     74,
     "37%",
     false,
     true},
};

// A run as the columns were done before threads: one column at a time, its
// caption first, then each pixel mapped and moved through the drawing
// surface, stopping at the first failure.
struct Outcome {
    std::string error;  // "" when the run succeeded
    std::vector<std::string> captions;
    std::vector<std::uint8_t> output;  // the output's bytes afterwards
    bool saved = false;
};

// round(x * 100 / c), halves to even.
std::string caption_of(std::int32_t x, std::int32_t c) {
    return std::to_string(std::lrint(static_cast<long double>(std::int64_t{x} * 100) / c)) + "%";
}

Outcome sequential_run(const GridCase& t, const Bitmap& texture, const Bitmap& output) {
    Outcome outcome;
    Bitmap result = t.same_picture || t.shared ? texture : output;
    const Bitmap& source = t.same_picture ? result : texture;
    const MappingSettings s = test::settings_of(t.fields);
    fpu::Scope scope;
    try {
        for (std::int32_t x = 0; x < s.c; ++x) {
            const std::string caption = caption_of(x, s.c);
            if (outcome.captions.empty() || outcome.captions.back() != caption) {
                outcome.captions.push_back(caption);
                if (caption == t.refused_caption) throw std::runtime_error("caption refused");
            }
            for (std::int32_t i = 0; i < s.c / 2; ++i) {
                const SourcePixel p = map_pixel(s, x, i);
                result.set_pixel(x, i, source.pixel(p.x, p.y));
            }
        }
        outcome.saved = true;
    } catch (const std::exception& e) {
        fpu::clear();
        outcome.error = e.what();
    }
    outcome.output = bytes_of(result);
    return outcome;
}

class ParallelRunTest : public ::testing::Test {
protected:
    Outcome parallel_run(const GridCase& t, const Bitmap& texture, const Bitmap& output, const RunTuning& tuning) {
        Outcome outcome;
        Picture texture_picture;
        Picture output_picture;
        texture_picture.set_bitmap(texture);
        if (t.shared)
            output_picture.assign(texture_picture);
        else if (!t.same_picture)
            output_picture.set_bitmap(output);
        Picture& written = t.same_picture ? texture_picture : output_picture;
        const RunContext context{'.', [&](const std::string& caption) {
                                     outcome.captions.push_back(caption);
                                     if (caption == t.refused_caption) throw std::runtime_error("caption refused");
                                 }};
        const std::string saved_as = dir_ / "out.bmp";
        try {
            workflow::project_fields_and_save(t.fields, texture_picture, written, "", context, saved_as, tuning);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        outcome.output = bytes_of(*std::as_const(written).bitmap());
        if (t.shared) {
            EXPECT_TRUE(bytes_of(*std::as_const(texture_picture).bitmap()) == bytes_of(texture)) << t.what;
        }
        outcome.saved = fs::exists(saved_as);
        fs::remove(saved_as);
        return outcome;
    }

    test::ScratchFolder dir_{"orbenza-parallel"};
};

// Thread counts beyond the machine's, and waves that do not divide the grid
// or start on a byte of 1- and 4-bit rows.
const RunTuning kTunings[] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 8}, {3, 13}, {3, 37}, {4, 7}, {4, 64}, {0, 0}};

TEST_F(ParallelRunTest, EveryTuningGivesTheSequentialRun) {
    for (const GridCase& t : kGridCases) {
        SCOPED_TRACE(t.what);
        const Bitmap texture = noise_bitmap(t.texture_width, t.texture_height, t.texture_format, 7);
        const Bitmap output = noise_bitmap(t.output_width, t.output_height, t.output_format, 8);
        const Outcome expected = sequential_run(t, texture, output);
        // The reference itself stops where the case says.
        EXPECT_EQ(expected.saved, t.failing_column < 0);
        if (t.failing_column >= 0) {
            const std::string last = expected.captions.empty() ? "" : expected.captions.back();
            EXPECT_EQ(last, caption_of(t.failing_column, std::stoi(t.fields.output_width)));
        }
        for (const RunTuning& tuning : kTunings) {
            SCOPED_TRACE("threads " + std::to_string(tuning.threads) + ", wave " + std::to_string(tuning.wave_columns));
            const Outcome actual = parallel_run(t, texture, output, tuning);
            EXPECT_EQ(actual.error, expected.error);
            EXPECT_EQ(actual.captions, expected.captions);
            EXPECT_TRUE(actual.output == expected.output) << "output bytes differ";
            EXPECT_EQ(actual.saved, expected.saved);
        }
    }
}

// --- runs in bands of rows ------------------------------------------------------------------

// The bands of a run put back together, with the captions and whether every
// band came in order from a thread other than the caller's.
struct BandOutcome {
    bool banded = false;
    std::vector<std::uint8_t> output;
    std::vector<std::string> captions;
    bool in_order = true;
    bool off_the_caller = true;
};

BandOutcome band_run(const RunFields& fields, const Picture& texture, const RunTuning& tuning) {
    BandOutcome outcome;
    const Bitmap& surface = *texture.bitmap();
    Bitmap whole(surface.width(), surface.height(), surface.format());
    std::int32_t next = 0;
    const std::thread::id caller = std::this_thread::get_id();
    workflow::Captions captions([&](const std::string& caption) { outcome.captions.push_back(caption); });
    const BandSink sink = [&](const OutputBand& band) {
        outcome.in_order = outcome.in_order && band.first == next && band.rows.height() == band.count;
        outcome.off_the_caller = outcome.off_the_caller && std::this_thread::get_id() != caller;
        next = band.first + band.count;
        for (std::int32_t y = 0; y < band.count; ++y)
            std::memcpy(whole.row(band.first + y), band.rows.row(y), whole.stride());
    };
    // Rows placed all over their first 4096 bytes.
    const BandPlacement placement = [](std::int32_t first, std::int32_t count) {
        return static_cast<std::size_t>(first) * 131 + static_cast<std::size_t>(count);
    };
    // Fields that do not convert never reach a run in bands: their run goes the whole-run way.
    std::optional<MappingSettings> settings;
    try {
        settings = workflow::mapping_settings(fields, '.');
    } catch (const Error&) {
    }
    outcome.banded =
        settings && project_in_bands(*settings, texture, sink, {.progress = captions.progress()}, tuning, placement);
    outcome.in_order = outcome.in_order && next == (outcome.banded ? surface.height() : 0);
    outcome.output = bytes_of(whole);
    return outcome;
}

struct BandCase {
    const char* what;
    RunFields fields;
    std::int32_t height;
    PixelFormat format;
};

// Textures as tall as several bands, with random padding bytes: heights of
// the grid, above it (the texture's own rows below) and below it.
const BandCase kBandCases[] = {
    {"24 bits, 4n + 1 wide", {"45", "180", "301", "301", "90"}, 150, kRgb24},
    {"24 bits, taller than the grid", {"-30", "17.5", "300", "300", "-12"}, 230, kRgb24},
    {"32 bits with alpha, shorter than the grid", {"10", "-300", "260", "260", "0"}, 97, kArgb32},
    {"5-6-5, pole", {"90", "0", "258", "258", "45"}, 129, kRgb565},
    {"8 bits with repeated colours", {"45", "180", "256", "256", "90"}, 140, kIndexed8},
    {"4 bits, 4n + 2", {"-45", "180", "270", "270", "33"}, 135, kIndexed4},
    {"1 bit, 8n + 5", {"60", "45", "333", "333", "-45"}, 166, kIndexed1},
    {"16-bit RGB samples", {"45", "180", "300", "300", "90"}, 150, sample_format(PixelFormat::Samples::Rgb, 16)},
    {"texture column outside", {"45", "180", "500", "300", "90"}, 150, kRgb24},
};

TEST(BandRun, GivesTheRowsAndCaptionsOfTheWholeRun) {
    for (const BandCase& t : kBandCases) {
        SCOPED_TRACE(t.what);
        Picture texture;
        texture.set_bitmap(noise_bitmap(std::stoi(t.fields.output_width), t.height, t.format, 3));
        Picture output;
        output.assign(texture);
        std::vector<std::string> expected_captions;
        const RunContext context{'.', [&](const std::string& caption) { expected_captions.push_back(caption); }};
        workflow::project_fields(t.fields, texture, output, context);
        const std::vector<std::uint8_t> expected = bytes_of(*std::as_const(output).bitmap());
        // Bands of one row, of a few rows not dividing the height, and the
        // default (one band at these sizes).
        for (const RunTuning& tuning : {RunTuning{1, 0, 1}, RunTuning{2, 0, 13}, RunTuning{3, 0, 64}, RunTuning{}}) {
            SCOPED_TRACE("threads " + std::to_string(tuning.threads) + ", band " + std::to_string(tuning.band_rows));
            const BandOutcome actual = band_run(t.fields, texture, tuning);
            ASSERT_TRUE(actual.banded);
            EXPECT_TRUE(actual.output == expected) << "output bytes differ";
            EXPECT_EQ(actual.captions, expected_captions);
            EXPECT_TRUE(actual.in_order);
            EXPECT_TRUE(actual.off_the_caller);
        }
    }
}

TEST(BandRun, LeavesOtherRunsUntouched) {
    // Pixels that may fail, fields that do not convert, an output width other
    // than the texture's, no picture: nothing is shown or made.
    const RunFields kFields[] = {
        {"45", kLambda0NearInt64Limit, "300", "300", "90"},
        {"45", "180", "300", "300", "x"},
        {"45,5", "180", "300", "300", "90"},
        {"45", "180", "300", "200", "90"},
    };
    Picture texture;
    texture.set_bitmap(noise_bitmap(300, 150, kRgb24, 4));
    for (const RunFields& fields : kFields) {
        SCOPED_TRACE(fields.longitude + " " + fields.output_width + " " + fields.scroll);
        const BandOutcome outcome = band_run(fields, texture, {});
        EXPECT_FALSE(outcome.banded);
        EXPECT_TRUE(outcome.captions.empty());
        EXPECT_TRUE(outcome.in_order);  // no band either
    }
    int bands = 0;
    EXPECT_FALSE(
        project_in_bands(workflow::mapping_settings(kFields[0], '.'), Picture(), [&](const OutputBand&) { ++bands; }));
    EXPECT_EQ(bands, 0);
}

// An empty texture (no rows or no columns) has no band to give: the whole
// run takes it, writes nothing and leaves the picture as it was, shared with
// the output or not.
TEST(BandRun, EmptyTexturesGoTheWholeRunWay) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        PixelFormat format;
    };
    const Case kCases[] = {
        {"no rows, 24 bits", 300, 0, kRgb24},
        {"no rows, 8 bits", 300, 0, kIndexed8},
        {"no rows, samples", 300, 0, sample_format(PixelFormat::Samples::Rgb, 8)},
        {"no columns", 0, 150, kRgb24},
        {"nothing", 0, 0, kRgb24},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        const std::string width = std::to_string(t.width);
        const RunFields fields{"45", "180", width, width, "90"};
        Picture texture;
        texture.set_bitmap(noise_bitmap(t.width, t.height, t.format, 6));
        const std::vector<std::uint8_t> before = bytes_of(*std::as_const(texture).bitmap());
        int bands = 0;
        std::vector<std::string> captions;
        workflow::Captions shown([&](const std::string& caption) { captions.push_back(caption); });
        EXPECT_FALSE(project_in_bands(workflow::mapping_settings(fields, '.'), texture,
                                      [&](const OutputBand&) { ++bands; }, {.progress = shown.progress()}));
        EXPECT_EQ(bands, 0);
        EXPECT_TRUE(captions.empty());

        Picture shared;
        shared.assign(texture);
        EXPECT_NO_THROW(workflow::project_fields(fields, texture, shared, {}));
        EXPECT_TRUE(bytes_of(*std::as_const(shared).bitmap()) == before);
        Picture separate;
        separate.set_bitmap(noise_bitmap(t.width, t.height, t.format, 6));
        EXPECT_NO_THROW(workflow::project_fields(fields, texture, separate, {}));
        EXPECT_TRUE(bytes_of(*std::as_const(separate).bitmap()) == before);
    }
}

TEST(BandRun, ASinkErrorEndsTheRun) {
    Picture texture;
    texture.set_bitmap(noise_bitmap(300, 300, kRgb24, 5));
    int bands = 0;
    const BandSink failing = [&](const OutputBand&) {
        if (++bands == 2) throw std::runtime_error("disk full");
    };
    EXPECT_THROW(project_in_bands(MappingSettings{300, 300, 45, 180, 90}, texture, failing, {}, RunTuning{2, 0, 10}),
                 std::runtime_error);
    EXPECT_EQ(bands, 2);
}

// A stop asked for ends a run with Stopped at its next wave or band: asked
// before the run, nothing is told or written.
TEST(StopRequest, EndsTheRunEarly) {
    Picture texture;
    texture.set_bitmap(noise_bitmap(300, 150, kRgb24, 9));
    const std::vector<std::uint8_t> before = bytes_of(*std::as_const(texture).bitmap());
    const MappingSettings s{300, 300, 45, 180, 90};
    for (const std::int32_t stop_at : {-1, 0, 100}) {
        for (const bool bands : {false, true}) {
            SCOPED_TRACE(std::to_string(stop_at) + (bands ? " in bands" : " whole"));
            std::atomic<bool> stop{stop_at < 0};
            std::int32_t last = -1;
            const RunControl control{[&](std::int32_t x, std::int32_t) {
                                         last = x;
                                         if (x == stop_at) stop = true;
                                     },
                                     &stop};
            int given = 0;
            Picture output;
            output.set_bitmap(*texture.bitmap());
            EXPECT_THROW(bands ? (void)project_in_bands(
                                     s, texture, [&](const OutputBand&) { ++given; }, control, RunTuning{2, 8, 10})
                               : project_in_memory(s, texture, output, control, RunTuning{2, 8, 10}),
                         Stopped);
            EXPECT_LT(last, 299);
            if (stop_at < 0) {
                EXPECT_EQ(last, -1);
                EXPECT_EQ(given, 0);
                EXPECT_TRUE(bytes_of(*std::as_const(output).bitmap()) == before);
            }
        }
    }
}

}  // namespace
}  // namespace orbenza::projection
