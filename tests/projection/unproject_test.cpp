// Rebuilding a texture from its projection alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "column_mapper.h"
#include "picture.h"
#include "run.h"
#include "unproject.h"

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
        const RunFields fields{t.latitude, t.longitude, w, w, t.scroll};
        const std::int32_t height = t.width / 2;
        Bitmap named(t.width, height, display_format());
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < t.width; ++x) named.set_pixel(x, y, name_of(x, y));
        Picture texture, projection;
        texture.set_bitmap(named);
        projection.set_bitmap(named);
        project_in_memory(fields, texture, projection, {});
        const MappingSettings s = mapping_settings(fields, '.');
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

}  // namespace
}  // namespace orbenza::projection
