// The format a file's name gives: its extension, as the window reads one.
#include <gtest/gtest.h>

#include <optional>

#include "image.h"

namespace orbenza::formats {
namespace {

TEST(FormatOfName, ExtensionWithoutRegardToCase) {
    struct Case {
        const char* name;
        std::optional<FileFormat> format;
    };
    const Case kCases[] = {
        {"moon.png", FileFormat::Png},
        {"maps/earth.TIFF", FileFormat::Tiff},
        {"a.b.Tif", FileFormat::Tiff},
        {"x.JpEg", FileFormat::Jpeg},
        {"x.jpg", FileFormat::Jpeg},
        {"./x.bmp", FileFormat::Bmp},
        {"archive.png.gz", std::nullopt},
        {"maps.png/texture", std::nullopt},  // a folder's dot
        {"maps.png\\texture", std::nullopt},
        {"c.png:texture", std::nullopt},
        {"png", std::nullopt},
        {"dot.", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_of_name(c.name), c.format);
    }
}

}  // namespace
}  // namespace orbenza::formats
