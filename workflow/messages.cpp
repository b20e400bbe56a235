/*
 * Turns exceptions into messages and messages into the user's language. message_of picks an
 * English text for each platform error kind and keeps its values, subject file and reason. line()
 * translates the text, fills its "%s" marks and appends the translated reason.
 * use_the_users_language sets the locale and binds the catalogue folder that these lookups read.
 */
#include "messages.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <new>
#include <system_error>

#include "errors.h"

namespace orbenza::workflow {

namespace {

// bindtextdomain and every dgettext lookup must name this same domain.
constexpr const char* kDomain = "orbenza";

// The catalogue's folder: beside the installed program, else the build tree's.
std::string catalogue_folder() {
    std::error_code error;
    // If /proc/self/exe cannot be read, or the installed folder is not there, the build tree's
    // folder is used.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = program.parent_path() / ORBENZA_LOCALE_FROM_PROGRAM;
        // is_directory reports failure through `error` instead of throwing, so a missing folder
        // falls through.
        if (std::filesystem::is_directory(installed, error)) return installed.lexically_normal().string();
    }
    return ORBENZA_BUILD_LOCALE_DIR;
}

// `text` with its "%s" marks replaced by `values` in order; a value may hold "%s" itself.
std::string filled_in(std::string_view text, const std::vector<std::string>& values) {
    std::string filled;
    // The search goes on after each inserted value, so a value holding "%s" is never filled
    // itself. For example, "%s of %s" with {"3", "%s"} gives "3 of %s". Values beyond the marks
    // are dropped, and marks beyond the values stay.
    for (const std::string& value : values) {
        const auto at = text.find("%s");
        if (at == std::string_view::npos) break;
        filled.append(text.substr(0, at)).append(value);
        text.remove_prefix(at + 2);
    }
    return filled.append(text);
}

const char* in_users_language(const char* english) {
    // dgettext returns the English text itself when the catalogue has no entry for it.
    return *english ? dgettext(kDomain, english) : english;  // the empty key holds the catalogue's header
}

// The message of each kind of platform error: the file is the line's
// subject, the reason follows the message.
const char* text_of(ErrorKind kind) {
    // Unspecified yields null, so the error's own text is used. Every other kind yields an English
    // key that line() translates later.
    switch (kind) {
        case ErrorKind::Unspecified: return nullptr;
        case ErrorKind::InvalidOperation: return english("invalid floating-point operation");
        case ErrorKind::FloatZeroDivide: return english("floating-point division by zero");
        case ErrorKind::FloatOverflow: return english("floating-point overflow");
        case ErrorKind::IntZeroDivide: return english("division by zero");
        case ErrorKind::InvalidFloatText: return english("'%s' is not a valid floating-point value");
        case ErrorKind::InvalidIntegerText: return english("'%s' is not a valid integer value");
        case ErrorKind::StreamReadError: return english("read error");
        case ErrorKind::StreamWriteError: return english("write error");
        case ErrorKind::CannotOpenFile: return english("cannot open the file");
        case ErrorKind::CannotCreateFile: return english("cannot create the file");
        case ErrorKind::UnknownGraphicExtension: return english("unknown picture file extension (.%s)");
        case ErrorKind::InvalidBitmap: return english("invalid bitmap");
        case ErrorKind::InsufficientMemory: return english("not enough memory for a picture of %s MB");
        case ErrorKind::NotABitmap: return english("only pictures holding a bitmap can be changed");
        case ErrorKind::InvalidIcon: return english("invalid icon");
        case ErrorKind::InvalidMetafile: return english("invalid metafile");
        case ErrorKind::InvalidImage: return english("cannot read the %s file");
        case ErrorKind::UnsupportedImage: return english("unsupported %s file");
        case ErrorKind::ImageWriteError: return english("cannot write the %s file");
        case ErrorKind::NoPixelsToWrite: return english("a %s file cannot hold a picture without pixels");
        case ErrorKind::NotAProjectionShape:
            return english(
                "the picture is %s pixels, but a projection is at least 4 pixels wide and at least half as high as "
                "wide");
        case ErrorKind::TooManyPixelsToMerge:
            return english("the picture is %s pixels, more than a merge takes (fewer than 2^32 - 2)");
        case ErrorKind::MergeSizeMismatch:
            return english("is %s x %s pixels, but the projection of the texture is %s x %s");
        case ErrorKind::MergeTooDifferent:
            return english(
                "%s of its %s projection pixels differ from the texture's projection: the angles or the texture are "
                "probably not the ones it was projected with; nothing merged");
        case ErrorKind::Stopped: return english("stopped on request");
    }
    // Reached only for a kind outside the enumerators, which is then treated like Unspecified.
    return nullptr;
}

Message message_of_error(std::string_view file, const Error& error) {
    // The error's own file wins over `file`. The text starts as what(), and the reason is kept as
    // given.
    Message message{error.file().empty() ? std::string(file) : error.file(), error.what(), {}, error.reason()};
    const char* text = text_of(error.kind());
    if (text == nullptr) return message;  // a text of its own: shown as it is
    message.text = text;
    // A text with several marks has its values listed; others have at most
    // one: the format, or else the value.
    if (!error.values().empty())
        message.values = error.values();
    else
        message.values = {error.format().empty() ? error.value() : error.format()};
    return message;
}

}  // namespace

void use_the_users_language() {
    // LC_MESSAGES picks the catalogue's language, and LC_CTYPE is taken from the environment as
    // well.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(kDomain, catalogue_folder().c_str());
    // Translations come back as UTF-8 whatever the locale's own encoding.
    bind_textdomain_codeset(kDomain, "UTF-8");
}

std::string translated(const char* english, std::initializer_list<std::string_view> values) {
    // The text is translated first and then filled, so a catalogue's text keeps its marks for the
    // values.
    return texts::fill_in(in_users_language(english), values);
}

Message message_of(std::string_view file, const std::exception& error) {
    // Error is tried first. bad_alloc gets a fixed English key, and any other exception keeps its
    // what() text, which line() still looks up in the catalogue.
    if (const auto* e = dynamic_cast<const Error*>(&error)) return message_of_error(file, *e);
    if (dynamic_cast<const std::bad_alloc*>(&error)) return {std::string(file), english("out of memory"), {}, {}};
    return {std::string(file), error.what(), {}, {}};
}

std::string line(const Message& message) {
    const std::string separator = ": ";
    std::string text;
    // A message without a subject gets no leading separator.
    if (!message.subject.empty()) text = message.subject + separator;
    // The text is translated before it is filled, so the values are never looked up in the
    // catalogue.
    text += filled_in(in_users_language(message.text.c_str()), message.values);
    // Our own reasons are in the catalogue; the system's come translated, a library's stay as it gives them.
    if (!message.reason.empty()) text += separator + in_users_language(message.reason.c_str());
    return text;
}

}  // namespace orbenza::workflow
