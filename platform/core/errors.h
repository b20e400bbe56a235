// The platform's errors. Each kind of failure is its own exception type and
// carries the exact, user-facing text that the error box shows.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orbenza {

// A message made of pieces, one of them the text the error names.
inline std::string message_of(std::initializer_list<std::string_view> pieces) {
    std::string message;
    for (std::string_view piece : pieces) message.append(piece);
    return message;
}

// Base of every error the platform reports to the user.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// --- floating-point unit -----------------------------------------------------
class InvalidOperation : public Error {
public:
    InvalidOperation() : Error("Opération en virgule flottante incorrecte") {}
};
class FloatZeroDivide : public Error {
public:
    FloatZeroDivide() : Error("Division par zéro en virgule flottante") {}
};
class FloatOverflow : public Error {
public:
    FloatOverflow() : Error("Débordement en virgule flottante") {}
};

// --- integer arithmetic --------------------------------------------------------
class IntZeroDivide : public Error {
public:
    IntZeroDivide() : Error("Division par zéro") {}
};

// --- number conversions -------------------------------------------------------------
class InvalidFloatText : public Error {
public:
    explicit InvalidFloatText(std::string_view text)
        : Error(message_of({"'", text, "' n'est pas une valeur en virgule flottante correcte"})) {}
};
class InvalidIntegerText : public Error {
public:
    explicit InvalidIntegerText(std::string_view text)
        : Error(message_of({"'", text, "' n'est pas une valeur entière correcte"})) {}
};

// --- streams and files ---------------------------------------------------------------
class StreamReadError : public Error {
public:
    StreamReadError() : Error("Erreur de lecture du flux") {}
};
class StreamWriteError : public Error {
public:
    StreamWriteError() : Error("Erreur d'écriture dans le flux") {}
};
class CannotOpenFile : public Error {
public:
    explicit CannotOpenFile(std::string_view name)
        : Error(message_of({"Impossible d'ouvrir le fichier ", name})) {}
};
class CannotCreateFile : public Error {
public:
    explicit CannotCreateFile(std::string_view name)
        : Error(message_of({"Impossible de créer le fichier ", name})) {}
};

// --- pictures ----------------------------------------------------------------------------
class UnknownGraphicExtension : public Error {
public:
    explicit UnknownGraphicExtension(std::string_view extension)
        : Error(message_of({"Extension de fichier graphique inconnue (.", extension, ")"})) {}
};
class InvalidBitmap : public Error {
public:
    InvalidBitmap() : Error("Image bitmap incorrecte") {}
};
class NotABitmap : public Error {
public:
    NotABitmap() : Error("Impossible de modifier que les images comportant un bitmap") {}
};

// Loading errors of the kinds other than bitmaps.
// An icon file whose directory is not an icon's.
class InvalidIcon : public Error {
public:
    InvalidIcon() : Error("Icône incorrecte") {}
};
// A metafile that is neither a Windows nor an enhanced metafile.
class InvalidMetafile : public Error {
public:
    InvalidMetafile() : Error("Métafichier incorrect") {}
};

// Picture files of the command line (PNG, TIFF, JPEG): the format's name
// and the reason, mostly the library's own words.
class InvalidImage : public Error {
public:
    InvalidImage(std::string_view format, std::string_view reason)
        : Error(message_of({"Image ", format, " incorrecte (", reason, ")"})) {}
};
class UnsupportedImage : public Error {
public:
    UnsupportedImage(std::string_view format, std::string_view reason)
        : Error(message_of({"Image ", format, " non prise en charge (", reason, ")"})) {}
};
class ImageWriteError : public Error {
public:
    ImageWriteError(std::string_view format, std::string_view reason)
        : Error(message_of({"Impossible d'écrire l'image ", format, " (", reason, ")"})) {}
};

// The text the error box shows for an exception's message: a full stop is
// appended unless the message already ends in "." or in a character that sorts
// below it (such as ")" or "!"). An empty message stays empty.
std::string error_box_text(std::string_view message);

}  // namespace orbenza
