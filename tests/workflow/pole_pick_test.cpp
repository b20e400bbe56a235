// The angles that make a texture pixel the new north pole: row 0 of the
// projection takes that pixel in every column, for every pixel of small
// textures and the corners and equator of a large one.
#include <gtest/gtest.h>

#include <string>

#include "mapping.h"
#include "picture_files.h"
#include "pole_pick.h"

namespace orbenza::test {
namespace {

// How many columns of row 0 do not read (x, y).
int columns_off(std::int32_t width, const workflow::PoleAngles& pole, const char* scroll, std::int32_t x,
                std::int32_t y) {
    const workflow::Angles angles = workflow::angles_of(pole.latitude, pole.longitude, scroll);
    const projection::MappingSettings s = workflow::settings_for(angles, Picture());
    const projection::MappingSettings sized{width, width, s.phi0_deg, s.lambda0_deg, s.sigma_deg};
    fpu::Scope scope;
    int off = 0;
    for (std::int32_t column = 0; column < width; ++column)
        off += projection::map_pixel(sized, column, 0) != projection::SourcePixel{x, y};
    return off;
}

TEST(PolePick, EveryPixelOfTheGridCanBeTheNorthPole) {
    struct Case {
        std::int32_t width;
        const char* scroll;
        bool every_pixel;
    };
    const Case cases[] = {
        {8, "90", true}, {37, "90", true}, {64, "33.3", true}, {16384, "90", false}, {16384, "-400.25", false},
    };
    for (const Case& c : cases) {
        const std::int32_t rows = c.width / 2;
        const auto check = [&](std::int32_t x, std::int32_t y) {
            SCOPED_TRACE(std::to_string(c.width) + " wide, scroll " + c.scroll + ", pixel " + std::to_string(x) + ", " +
                         std::to_string(y));
            const auto pole = workflow::pole_at(c.width, x, y, workflow::angles_of("0", "0", c.scroll).sigma_deg);
            ASSERT_TRUE(pole.has_value());
            EXPECT_EQ(columns_off(c.width, *pole, c.scroll, x, y), 0) << pole->latitude << ", " << pole->longitude;
        };
        if (c.every_pixel) {
            for (std::int32_t y = 0; y < rows; ++y)
                for (std::int32_t x = 0; x < c.width; ++x) check(x, y);
            continue;
        }
        for (std::int32_t y : {0, 1, rows / 2 - 1, rows / 2, rows - 2, rows - 1})
            for (std::int32_t x : {0, 1, c.width / 2, c.width - 1}) check(x, y);
    }
}

TEST(PolePick, TextsAreTheShortestThatHitThePixel) {
    struct Case {
        std::int32_t x, y;
        const char* latitude;
        const char* longitude;
    };
    // 360 wide: a pixel is one degree. Whole degrees fall on the pixels'
    // edges, where the mapping's rounding goes to one side or the other.
    const Case cases[] = {
        {179, 0, "90", "0.5"},
        {0, 179, "-89.5", "179.5"},
        {90, 45, "44.5", "90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const auto pole = workflow::pole_at(360, c.x, c.y, 90);
        ASSERT_TRUE(pole.has_value());
        EXPECT_EQ(pole->latitude, c.latitude);
        EXPECT_EQ(pole->longitude, c.longitude);
    }
}

TEST(PolePick, RowsBelowTheGridHaveNoAngles) {
    // A texture taller than half its width: latitude -90 ends at row width / 2.
    EXPECT_FALSE(workflow::pole_at(64, 3, 32, 90).has_value());
    EXPECT_FALSE(workflow::pole_at(64, 64, 3, 90).has_value());
}

}  // namespace
}  // namespace orbenza::test
