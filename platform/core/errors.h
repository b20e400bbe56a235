// The platform's errors. Each kind of failure is its own exception type and
// carries the exact, user-facing text that the error box shows (the texts
// themselves are in texts.h), and also what happened, as a kind and the
// values the text was made from, for front ends that word it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts.h"

namespace orbenza {

// One value per error type below.
enum class ErrorKind {
    Unspecified,  // an error made from its text alone
    // floating-point unit and integer arithmetic
    InvalidOperation,
    FloatZeroDivide,
    FloatOverflow,
    IntZeroDivide,
    // number conversions
    InvalidFloatText,
    InvalidIntegerText,
    // streams and files
    StreamReadError,
    StreamWriteError,
    CannotOpenFile,
    CannotCreateFile,
    // pictures
    UnknownGraphicExtension,
    InvalidBitmap,
    InsufficientMemory,
    NotABitmap,
    InvalidIcon,
    InvalidMetafile,
    // PNG, TIFF and JPEG files of the command line
    InvalidImage,
    UnsupportedImage,
    ImageWriteError,
    NoPixelsToWrite,
    // the round trip's pictures
    NotAProjectionShape,
    TooManyPixelsToMerge,
    MergeSizeMismatch,
    MergeTooDifferent,
    // a run or save stopped on request
    Stopped,
};

// What an error's text was made from; each field is empty where the error has none.
struct ErrorDetails {
    std::string file = {};                 // the file it concerns
    std::string value = {};                // a text as typed, an extension, a size in megabytes
    std::string format = {};               // "PNG", "TIFF", "JPEG"
    std::string reason = {};               // why: the system's words ("No space left on device") or a library's
    std::vector<std::string> values = {};  // the numbers of a text with several, in the order of its marks
};

// Base of every error the platform reports to the user. Its message is all
// the window shows; reports that list many files also use its details.
class Error : public std::runtime_error {
public:
    explicit Error(std::string_view message) : Error(ErrorKind::Unspecified, message, {}) {}
    Error(ErrorKind kind, std::string_view message, ErrorDetails details)
        : std::runtime_error(std::string(message)),
          kind_(kind),
          details_(std::make_shared<const ErrorDetails>(std::move(details))) {}

    ErrorKind kind() const { return kind_; }
    const std::string& file() const { return details_->file; }
    const std::string& value() const { return details_->value; }
    const std::string& format() const { return details_->format; }
    const std::string& reason() const { return details_->reason; }
    const std::vector<std::string>& values() const { return details_->values; }
    // Names the file the error concerns and why; the other details stay.
    void set_source(std::string file, std::string reason) {
        ErrorDetails details = *details_;
        details.file = std::move(file);
        details.reason = std::move(reason);
        details_ = std::make_shared<const ErrorDetails>(std::move(details));
    }

private:
    ErrorKind kind_;
    std::shared_ptr<const ErrorDetails> details_;  // shared, so copying an error cannot throw
};

// --- floating-point unit -----------------------------------------------------
class InvalidOperation : public Error {
public:
    InvalidOperation() : Error(ErrorKind::InvalidOperation, texts::kInvalidOperation, {}) {}
};
class FloatZeroDivide : public Error {
public:
    FloatZeroDivide() : Error(ErrorKind::FloatZeroDivide, texts::kFloatZeroDivide, {}) {}
};
class FloatOverflow : public Error {
public:
    FloatOverflow() : Error(ErrorKind::FloatOverflow, texts::kFloatOverflow, {}) {}
};

// --- integer arithmetic --------------------------------------------------------
class IntZeroDivide : public Error {
public:
    IntZeroDivide() : Error(ErrorKind::IntZeroDivide, texts::kIntZeroDivide, {}) {}
};

// --- number conversions -------------------------------------------------------------
class InvalidFloatText : public Error {
public:
    explicit InvalidFloatText(std::string_view text)
        : Error(ErrorKind::InvalidFloatText, texts::fill_in(texts::kInvalidFloatText, text),
                {.value = std::string(text)}) {}
};
class InvalidIntegerText : public Error {
public:
    explicit InvalidIntegerText(std::string_view text)
        : Error(ErrorKind::InvalidIntegerText, texts::fill_in(texts::kInvalidIntegerText, text),
                {.value = std::string(text)}) {}
};

// --- streams and files ---------------------------------------------------------------
class StreamReadError : public Error {
public:
    StreamReadError() : Error(ErrorKind::StreamReadError, texts::kStreamReadError, {}) {}
};
class StreamWriteError : public Error {
public:
    StreamWriteError() : Error(ErrorKind::StreamWriteError, texts::kStreamWriteError, {}) {}
};
class CannotOpenFile : public Error {
public:
    explicit CannotOpenFile(std::string_view name)
        : Error(ErrorKind::CannotOpenFile, texts::fill_in(texts::kCannotOpenFile, name), {.file = std::string(name)}) {}
};
class CannotCreateFile : public Error {
public:
    explicit CannotCreateFile(std::string_view name)
        : Error(ErrorKind::CannotCreateFile, texts::fill_in(texts::kCannotCreateFile, name),
                {.file = std::string(name)}) {}
};

// --- pictures ----------------------------------------------------------------------------
class UnknownGraphicExtension : public Error {
public:
    explicit UnknownGraphicExtension(std::string_view extension)
        : Error(ErrorKind::UnknownGraphicExtension, texts::fill_in(texts::kUnknownGraphicExtension, extension),
                {.value = std::string(extension)}) {}
};
class InvalidBitmap : public Error {
public:
    InvalidBitmap() : Error(ErrorKind::InvalidBitmap, texts::kInvalidBitmap, {}) {}
};
// A picture larger than the memory the machine can give it, refused before
// it is allocated; the size in megabytes (2^20 bytes), rounded up.
class InsufficientMemory : public Error {
public:
    explicit InsufficientMemory(unsigned long long bytes)
        : InsufficientMemory(std::to_string((bytes + 0xFFFFF) >> 20)) {}

private:
    explicit InsufficientMemory(const std::string& megabytes)
        : Error(ErrorKind::InsufficientMemory, texts::fill_in(texts::kInsufficientMemory, megabytes),
                {.value = megabytes}) {}
};
class NotABitmap : public Error {
public:
    NotABitmap() : Error(ErrorKind::NotABitmap, texts::kNotABitmap, {}) {}
};
// A picture of a shape an operation cannot work on, with what it needs:
// "is 64 x 8 pixels, but <need>".
class UnsuitablePicture : public Error {
public:
    enum class Need {
        ProjectionShape,  // at least 4 pixels wide and at least half as high as wide
        FewerPixels,      // a merge names its projection's pixels in 32 bits
    };
    // The picture's size, "W x H", is the error's value.
    UnsuitablePicture(std::int64_t width, std::int64_t height, Need need)
        : UnsuitablePicture(std::to_string(width) + " x " + std::to_string(height), need) {}

private:
    UnsuitablePicture(const std::string& size, Need need)
        : Error(need == Need::ProjectionShape ? ErrorKind::NotAProjectionShape : ErrorKind::TooManyPixelsToMerge,
                texts::fill_in(need == Need::ProjectionShape ? kProjectionShape : kTooManyPixels, size),
                {.value = size}) {}
    // The window never meets these: their texts are the command line's.
    static constexpr std::string_view kProjectionShape =
        "the picture is %s pixels, but a projection is at least 4 pixels wide and at least half as high as wide";
    static constexpr std::string_view kTooManyPixels =
        "the picture is %s pixels, more than a merge takes (fewer than 2^32 - 2)";
};

// A run, or a save, stopped on request before its end. The window never
// asks: its text is the command line's.
class Stopped : public Error {
public:
    Stopped() : Error(ErrorKind::Stopped, "stopped on request", {}) {}
};

// Loading errors of the kinds other than bitmaps.
// An icon file whose directory is not an icon's.
class InvalidIcon : public Error {
public:
    InvalidIcon() : Error(ErrorKind::InvalidIcon, texts::kInvalidIcon, {}) {}
};
// A metafile that is neither a Windows nor an enhanced metafile.
class InvalidMetafile : public Error {
public:
    InvalidMetafile() : Error(ErrorKind::InvalidMetafile, texts::kInvalidMetafile, {}) {}
};

// Picture files of the command line (PNG, TIFF, JPEG): the format's name
// and the reason, mostly the library's own words.
class InvalidImage : public Error {
public:
    InvalidImage(std::string_view format, std::string_view reason)
        : Error(ErrorKind::InvalidImage, texts::fill_in(texts::kInvalidImage, {format, reason}),
                {.format = std::string(format), .reason = std::string(reason)}) {}
};
class UnsupportedImage : public Error {
public:
    UnsupportedImage(std::string_view format, std::string_view reason)
        : Error(ErrorKind::UnsupportedImage, texts::fill_in(texts::kUnsupportedImage, {format, reason}),
                {.format = std::string(format), .reason = std::string(reason)}) {}
};
class ImageWriteError : public Error {
public:
    ImageWriteError(std::string_view format, std::string_view reason)
        : Error(ErrorKind::ImageWriteError, texts::fill_in(texts::kImageWriteError, {format, reason}),
                {.format = std::string(format), .reason = std::string(reason)}) {}
};

// The text the error box shows for an exception's message: a full stop is
// appended unless the message already ends in "." or in a character that sorts
// below it (such as ")" or "!"). An empty message stays empty.
std::string error_box_text(std::string_view message);

}  // namespace orbenza
