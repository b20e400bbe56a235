#include "errors.h"

#include <gtest/gtest.h>

#include <string>

#include "texts.h"

namespace orbenza {
namespace {

TEST(ErrorBoxText, AppendsAFullStopUnlessTheMessageEndsAtOrBelowIt) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const std::string kBitmap(texts::kInvalidBitmap), kZeroDivide(texts::kIntZeroDivide);
    const std::string kOpenAB = texts::fill_in(texts::kCannotOpenFile, "a/b");
    const std::string kOpenX = texts::fill_in(texts::kCannotOpenFile, "x.bmp");
    const std::string kJpg = texts::fill_in(texts::kUnknownGraphicExtension, "jpg");
    const Case kCases[] = {
        // ordinary endings get a full stop
        {kBitmap, kBitmap + "."},
        {kOpenAB, kOpenAB + "."},  // "/" sorts above "."
        {kZeroDivide, kZeroDivide + "."},
        {kOpenX, kOpenX + "."},
        {"carte é", "carte é."},  // bytes of a multi-byte character sort above "."
        // "." itself and everything that sorts below it stays as it is
        {kJpg, kJpg},
        {"Déjà fini.", "Déjà fini."},
        {"Attention!", "Attention!"},
        {"a-", "a-"},
        {"a ", "a "},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("message: \"" + c.message + '"');
        EXPECT_EQ(error_box_text(c.message), c.shown);
    }
}

TEST(Errors, CarryTheirExactTexts) {
    EXPECT_EQ(InvalidFloatText("4,5").what(), texts::fill_in(texts::kInvalidFloatText, "4,5"));
    EXPECT_EQ(InvalidIntegerText("").what(), texts::fill_in(texts::kInvalidIntegerText, ""));
    EXPECT_EQ(CannotCreateFile("/x/y.bmp").what(), texts::fill_in(texts::kCannotCreateFile, "/x/y.bmp"));
    EXPECT_EQ(UnknownGraphicExtension("JPG").what(), texts::fill_in(texts::kUnknownGraphicExtension, "JPG"));
    EXPECT_EQ(NotABitmap().what(), texts::kNotABitmap);
}

}  // namespace
}  // namespace orbenza
