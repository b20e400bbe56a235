// Rebuilding a texture from its projection alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "column_mapper.h"
#include "format_colours.h"
#include "merge.h"
#include "picture.h"
#include "run.h"
#include "texts.h"
#include "unproject.h"
#include "window_run.h"

namespace orbenza::projection {
namespace {

// Each pixel's colour names it: red and green its column, blue its row.
Colour name_of(std::int32_t x, std::int32_t y) {
    return rgb(static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y));
}
std::int32_t column_named(Colour c) {
    return static_cast<std::int32_t>((c & 0xFF) | ((c >> 8) & 0xFF) << 8);
}
std::int32_t row_named(Colour c) {
    return static_cast<std::int32_t>((c >> 16) & 0xFF);
}

// Which texture pixels some output pixel reads.
std::vector<bool> read_pixels(const MappingSettings& s, std::int32_t height) {
    std::vector<bool> read(static_cast<std::size_t>(s.b) * static_cast<std::size_t>(height));
    const ColumnMapper mapper(s);
    std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
    for (std::int32_t x = 0; x < s.c; ++x) {
        std::exception_ptr error;
        mapper.map_column(x, column.data(), error);
        for (const SourcePixel& t : column)
            if (t.y >= 0 && t.y < height) read[static_cast<std::size_t>(t.y) * s.b + t.x] = true;
    }
    return read;
}

// Wherever the texture is not denser than the projection (the pixel and its
// eight neighbours all show in it), the rebuilt texture gives each pixel the
// colour of itself or of a neighbour.
TEST(Unproject, GivesTheTextureBackWithinAPixel) {
    struct Case {
        const char* latitude;
        const char* longitude;
        const char* scroll;
        std::int32_t width;
    };
    const Case kCases[] = {
        {"45", "180", "90", 256},
        {"0", "-270", "0", 255},
        {"-37.5", "1e5", "360.5", 254},
        {"90", "0", "0", 253},
    };
    for (const Case& t : kCases) {
        const std::string w = std::to_string(t.width);
        const workflow::RunFields fields{t.latitude, t.longitude, w, w, t.scroll};
        const std::int32_t height = t.width / 2;
        Bitmap named(t.width, height, display_format());
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < t.width; ++x) named.set_pixel(x, y, name_of(x, y));
        Picture texture, projection;
        texture.set_bitmap(named);
        projection.set_bitmap(named);
        const MappingSettings s = workflow::mapping_settings(fields, '.');
        project_in_memory(s, texture, projection);
        const Bitmap rebuilt = unproject(s, *projection.bitmap());

        const std::vector<bool> read = read_pixels(s, height);
        const auto shown = [&](std::int32_t x, std::int32_t y) {
            return y < 0 || y >= height || read[static_cast<std::size_t>(y) * t.width + (x + t.width) % t.width];
        };
        std::int64_t checked = 0, wrong = 0;
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < t.width; ++x) {
                bool dense = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) dense = dense || !shown(x + dx, y + dy);
                if (dense) continue;
                ++checked;
                const Colour c = rebuilt.pixel(x, y);
                std::int32_t dx = std::abs(column_named(c) - x);
                dx = std::min(dx, t.width - dx);
                if (dx > 1 || std::abs(row_named(c) - y) > 1) {
                    ++wrong;
                    ADD_FAILURE() << t.latitude << "/" << t.longitude << "/" << t.scroll << " width " << t.width
                                  << ": pixel " << x << "," << y << " came from " << column_named(c) << ","
                                  << row_named(c);
                }
            }
        EXPECT_GT(checked, t.width * height / 8) << t.latitude;  // not an empty check
        if (wrong > 5) break;
    }
}

// Rows on the sphere take their colours from the output grid; rows below the
// south pole keep the projection's own pixels, which a run leaves as the
// texture's.
TEST(Unproject, RowsBelowTheSouthPoleStay) {
    Bitmap projection(16, 12, display_format());  // grid: 8 rows; on the sphere: rows 0 to 8
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 16; ++x) projection.set_pixel(x, y, name_of(x, y));
    const Bitmap rebuilt = unproject({16, 16, 45, 180, 90}, projection);
    EXPECT_EQ(rebuilt.format(), projection.format());
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 16; ++x) {
            if (y > 8) {
                EXPECT_EQ(rebuilt.pixel(x, y), name_of(x, y)) << x << "," << y;
            } else {
                EXPECT_LT(row_named(rebuilt.pixel(x, y)), 8) << x << "," << y;
            }
        }
}

// --- shapes and failures, shared with merging ---------------------------------------------

std::string shape_error(std::int32_t width, std::int32_t height) {
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, but a projection is at least 4 pixels wide and at least half as high as wide";
}

// The error of a step, "" when it went through.
template <typename Step>
std::string error_of(Step&& step) {
    try {
        step();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Merging and unprojecting map through the run's mapping: they fail as a run
// of the picture fails, with its error, and otherwise need the run's whole
// grid inside the picture (a grid row beyond it was read past its end).
TEST(RoundTrip, FailAsTheRunDoesThenNeedTheWholeGrid) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        const char* latitude;
        std::string run_error;  // of the projection run
        std::string error;      // of merging and unprojecting
    };
    const std::string kInvalid(texts::kInvalidOperation);
    const Case kCases[] = {
        {"the grid", 64, 32, "45", "", ""},
        {"odd width", 65, 32, "45", "", ""},
        {"narrowest", 4, 2, "45", "", ""},
        {"taller", 16, 12, "45", "", ""},
        {"wider than twice as high", 64, 8, "45", "", shape_error(64, 8)},
        {"a row short", 64, 31, "45", "", shape_error(64, 31)},
        {"width 3", 3, 8, "45", kInvalid, kInvalid},
        {"width 2", 2, 1, "45", kInvalid, kInvalid},
        {"width 1: no grid", 1, 1, "45", "", shape_error(1, 1)},
        {"no rows", 64, 0, "45", "", shape_error(64, 0)},
        {"no columns", 0, 5, "45", "", shape_error(0, 5)},
        {"no pixels", 0, 0, "45", "", shape_error(0, 0)},
        {"south pole row beyond 64 bits", 18, 9, "-1e200", kInvalid, kInvalid},
        {"south pole row beyond 64 bits, short picture", 66, 8, "-1e200", kInvalid, kInvalid},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        // Samples, which are read without the drawing surface's bounds.
        const Bitmap picture(t.width, t.height, sample_format(PixelFormat::Samples::Rgb, 8));
        const std::string width = std::to_string(t.width);
        const MappingSettings s = workflow::mapping_settings({t.latitude, "180", width, width, "90"}, '.');

        Picture texture, output;
        texture.set_bitmap(picture);
        output.set_bitmap(picture);
        EXPECT_EQ(error_of([&] { project_in_memory(s, texture, output); }), t.run_error);

        EXPECT_EQ(error_of([&] { unproject(s, picture); }), t.error);

        Picture merged, painted;
        merged.set_bitmap(picture);
        painted.set_bitmap(picture);
        EXPECT_EQ(error_of([&] { merge(s, merged, painted); }), t.error);
    }
}

TEST(FormatColours, PixelsOutsideThePictureAreRefused) {
    for (const PixelFormat& format : {sample_format(PixelFormat::Samples::Rgba, 16), display_format()}) {
        SCOPED_TRACE(format.bits_per_pixel);
        Bitmap bitmap(5, 3, format);
        const FormatColours colours(format, format);
        EXPECT_NO_THROW(colours.write(bitmap, 4, 2, colours.read(bitmap, 0, 0)));
        for (const auto& [x, y] : {std::pair{5, 0}, std::pair{0, 3}, std::pair{-1, 0}, std::pair{0, -1}}) {
            EXPECT_THROW(colours.read(bitmap, x, y), std::out_of_range) << x << "," << y;
            EXPECT_THROW(colours.write(bitmap, x, y, 0), std::out_of_range) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace orbenza::projection
