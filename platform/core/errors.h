// The platform's errors. Each kind of failure is its own exception type and
// carries the exact, user-facing text that the error box shows; the texts
// themselves are in texts.h.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "texts.h"

namespace orbenza {

// Base of every error the platform reports to the user. Besides its message
// (all the window shows), an error may name the file it concerns and the
// system's reason ("No space left on device"), for reports that list many files.
class Error : public std::runtime_error {
public:
    explicit Error(std::string_view message) : std::runtime_error(std::string(message)) {}

    // Empty when the error concerns no file, or the system gave no reason.
    const std::string& file() const { return source_ ? source_->file : empty(); }
    const std::string& reason() const { return source_ ? source_->reason : empty(); }
    void set_source(std::string file, std::string reason) {
        source_ = std::make_shared<const Source>(Source{std::move(file), std::move(reason)});
    }

private:
    struct Source {
        std::string file;
        std::string reason;
    };
    static const std::string& empty() {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const Source> source_;  // shared, so copying an error cannot throw
};

// --- floating-point unit -----------------------------------------------------
class InvalidOperation : public Error {
public:
    InvalidOperation() : Error(texts::kInvalidOperation) {}
};
class FloatZeroDivide : public Error {
public:
    FloatZeroDivide() : Error(texts::kFloatZeroDivide) {}
};
class FloatOverflow : public Error {
public:
    FloatOverflow() : Error(texts::kFloatOverflow) {}
};

// --- integer arithmetic --------------------------------------------------------
class IntZeroDivide : public Error {
public:
    IntZeroDivide() : Error(texts::kIntZeroDivide) {}
};

// --- number conversions -------------------------------------------------------------
class InvalidFloatText : public Error {
public:
    explicit InvalidFloatText(std::string_view text) : Error(texts::fill_in(texts::kInvalidFloatText, text)) {}
};
class InvalidIntegerText : public Error {
public:
    explicit InvalidIntegerText(std::string_view text) : Error(texts::fill_in(texts::kInvalidIntegerText, text)) {}
};

// --- streams and files ---------------------------------------------------------------
class StreamReadError : public Error {
public:
    StreamReadError() : Error(texts::kStreamReadError) {}
};
class StreamWriteError : public Error {
public:
    StreamWriteError() : Error(texts::kStreamWriteError) {}
};
class CannotOpenFile : public Error {
public:
    explicit CannotOpenFile(std::string_view name) : Error(texts::fill_in(texts::kCannotOpenFile, name)) {}
};
class CannotCreateFile : public Error {
public:
    explicit CannotCreateFile(std::string_view name) : Error(texts::fill_in(texts::kCannotCreateFile, name)) {}
};

// --- pictures ----------------------------------------------------------------------------
class UnknownGraphicExtension : public Error {
public:
    explicit UnknownGraphicExtension(std::string_view extension)
        : Error(texts::fill_in(texts::kUnknownGraphicExtension, extension)) {}
};
class InvalidBitmap : public Error {
public:
    InvalidBitmap() : Error(texts::kInvalidBitmap) {}
};
// A picture larger than the memory the machine can give it, refused before
// it is allocated; the size in megabytes (2^20 bytes), rounded up.
class InsufficientMemory : public Error {
public:
    explicit InsufficientMemory(unsigned long long bytes)
        : Error(texts::fill_in(texts::kInsufficientMemory, std::to_string((bytes + 0xFFFFF) >> 20))) {}
};
class NotABitmap : public Error {
public:
    NotABitmap() : Error(texts::kNotABitmap) {}
};
// A picture of a shape an operation cannot work on, with what it needs:
// "is 64 x 8 pixels, but <need>".
class UnsuitablePicture : public Error {
public:
    UnsuitablePicture(std::int64_t width, std::int64_t height, std::string_view need)
        : Error("is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, but " + std::string(need)) {}
};

// Loading errors of the kinds other than bitmaps.
// An icon file whose directory is not an icon's.
class InvalidIcon : public Error {
public:
    InvalidIcon() : Error(texts::kInvalidIcon) {}
};
// A metafile that is neither a Windows nor an enhanced metafile.
class InvalidMetafile : public Error {
public:
    InvalidMetafile() : Error(texts::kInvalidMetafile) {}
};

// Picture files of the command line (PNG, TIFF, JPEG): the format's name
// and the reason, mostly the library's own words.
class InvalidImage : public Error {
public:
    InvalidImage(std::string_view format, std::string_view reason)
        : Error(texts::fill_in(texts::kInvalidImage, {format, reason})) {}
};
class UnsupportedImage : public Error {
public:
    UnsupportedImage(std::string_view format, std::string_view reason)
        : Error(texts::fill_in(texts::kUnsupportedImage, {format, reason})) {}
};
class ImageWriteError : public Error {
public:
    ImageWriteError(std::string_view format, std::string_view reason)
        : Error(texts::fill_in(texts::kImageWriteError, {format, reason})) {}
};

// The text the error box shows for an exception's message: a full stop is
// appended unless the message already ends in "." or in a character that sorts
// below it (such as ")" or "!"). An empty message stays empty.
std::string error_box_text(std::string_view message);

}  // namespace orbenza
