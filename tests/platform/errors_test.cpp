/*
 * Checks how errors turn into text and what they carry. error_box_text decides whether a message
 * gets a full stop, and each error type builds its what() by filling its argument into its
 * template through texts::fill_in. Every error also exposes a kind and the details it was made
 * from: file, value, format and reason. set_source changes a copy's file and reason while leaving
 * the original alone.
 */
#include "errors.h"

#include <gtest/gtest.h>

#include <string>

#include "texts.h"

namespace orbenza {
namespace {

// The test treats the message's last byte as a byte value: if it sorts above '.', a full stop is
// appended. If it is '.' or sorts below it ('!', '-', space), the message is shown unchanged, and
// an empty message stays empty. For "carte é" to gain a stop, the last byte of é must compare as
// unsigned. A signed char would make it negative.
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
        // Each failure then names the row's message.
        SCOPED_TRACE("message: \"" + c.message + '"');
        EXPECT_EQ(error_box_text(c.message), c.shown);
    }
}

TEST(Errors, CarryTheirExactTexts) {
    EXPECT_EQ(InvalidFloatText("4,5").what(), texts::fill_in(texts::kInvalidFloatText, "4,5"));
    // An empty argument is still filled into the template, with no special case.
    EXPECT_EQ(InvalidIntegerText("").what(), texts::fill_in(texts::kInvalidIntegerText, ""));
    EXPECT_EQ(CannotCreateFile("/x/y.bmp").what(), texts::fill_in(texts::kCannotCreateFile, "/x/y.bmp"));
    EXPECT_EQ(UnknownGraphicExtension("JPG").what(), texts::fill_in(texts::kUnknownGraphicExtension, "JPG"));
    EXPECT_EQ(NotABitmap().what(), texts::kNotABitmap);
}

// What each error says besides its text: its kind and the values the text was made from.
TEST(Errors, CarryTheirKindAndDetails) {
    // Designated initialisers leave the other details empty, so every accessor a row does not
    // mention must return "".
    struct Case {
        const char* what;
        Error error;
        ErrorKind kind;
        ErrorDetails details;
    };
    const Case kCases[] = {
        {"plain text", Error("x"), ErrorKind::Unspecified, {}},
        {"fpu", FloatOverflow(), ErrorKind::FloatOverflow, {}},
        {"float text", InvalidFloatText("4,5"), ErrorKind::InvalidFloatText, {.value = "4,5"}},
        {"integer text", InvalidIntegerText(""), ErrorKind::InvalidIntegerText, {}},
        {"open", CannotOpenFile("a/b.bmp"), ErrorKind::CannotOpenFile, {.file = "a/b.bmp"}},
        {"create", CannotCreateFile("c.bmp"), ErrorKind::CannotCreateFile, {.file = "c.bmp"}},
        {"extension", UnknownGraphicExtension("gif"), ErrorKind::UnknownGraphicExtension, {.value = "gif"}},
        {"memory", InsufficientMemory((3ull << 20) + 1), ErrorKind::InsufficientMemory, {.value = "4"}},
        {"invalid image", InvalidImage("PNG", "cut"), ErrorKind::InvalidImage, {.format = "PNG", .reason = "cut"}},
        {"unsupported",
         UnsupportedImage("TIFF", "CMYK"),
         ErrorKind::UnsupportedImage,
         {.format = "TIFF", .reason = "CMYK"}},
        {"write", ImageWriteError("JPEG", "full"), ErrorKind::ImageWriteError, {.format = "JPEG", .reason = "full"}},
    };
    // Every accessor is checked on every row, which catches details leaking into the wrong field.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.file(), c.details.file);
        EXPECT_EQ(c.error.value(), c.details.value);
        EXPECT_EQ(c.error.format(), c.details.format);
        EXPECT_EQ(c.error.reason(), c.details.reason);
    }
    // Naming the file and the system's reason keeps the rest, in the copy thrown and not in the original.
    const InvalidImage original("PNG", "cut");
    // Copying into a plain Error keeps the kind, so the kind lives in Error itself. set_source
    // replaces file and reason but keeps format and what(). The original's empty file() shows that
    // the copy is independent.
    Error named = original;
    named.set_source("m.png", "Input/output error");
    EXPECT_EQ(named.kind(), ErrorKind::InvalidImage);
    EXPECT_EQ(named.format(), "PNG");
    EXPECT_EQ(named.file(), "m.png");
    EXPECT_EQ(named.reason(), "Input/output error");
    EXPECT_EQ(original.file(), "");
    EXPECT_EQ(named.what(), std::string(original.what()));
}

}  // namespace
}  // namespace orbenza
