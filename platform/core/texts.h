// Every French text the program can show, one named constant each: the
// errors (their box adds the full stop) and the picture dialog's preview
// pane. "%s" marks where a text names a file, an extension, a format and a
// reason, a size, or what was typed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orbenza::texts {

// --- floating-point unit and integer arithmetic ----------------------------------------
inline constexpr std::string_view kInvalidOperation = "Opération en virgule flottante incorrecte";
inline constexpr std::string_view kFloatZeroDivide = "Division par zéro en virgule flottante";
inline constexpr std::string_view kFloatOverflow = "Débordement en virgule flottante";
inline constexpr std::string_view kIntZeroDivide = "Division par zéro";

// --- number conversions: %s is the text as typed -----------------------------------------
inline constexpr std::string_view kInvalidFloatText = "'%s' n'est pas une valeur en virgule flottante correcte";
inline constexpr std::string_view kInvalidIntegerText = "'%s' n'est pas une valeur entière correcte";

// --- streams and files: %s is the file name ------------------------------------------------
inline constexpr std::string_view kStreamReadError = "Erreur de lecture du flux";
inline constexpr std::string_view kStreamWriteError = "Erreur d'écriture dans le flux";
inline constexpr std::string_view kCannotOpenFile = "Impossible d'ouvrir le fichier %s";
inline constexpr std::string_view kCannotCreateFile = "Impossible de créer le fichier %s";
// %s is the folder's name.
inline constexpr std::string_view kCannotCreateFolder = "Impossible de créer le dossier %s";

// --- pictures: %s is the extension as typed --------------------------------------------------
inline constexpr std::string_view kUnknownGraphicExtension = "Extension de fichier graphique inconnue (.%s)";
inline constexpr std::string_view kInvalidBitmap = "Image bitmap incorrecte";
inline constexpr std::string_view kNotABitmap = "Impossible de modifier que les images comportant un bitmap";
inline constexpr std::string_view kInvalidIcon = "Icône incorrecte";
inline constexpr std::string_view kInvalidMetafile = "Métafichier incorrect";
// %s is the picture's size in megabytes (2^20 bytes), rounded up.
inline constexpr std::string_view kInsufficientMemory = "Mémoire insuffisante pour une image de %s Mo";

// --- PNG, TIFF and JPEG files: the format's name, then the reason ------------------------------
inline constexpr std::string_view kInvalidImage = "Image %s incorrecte (%s)";
inline constexpr std::string_view kUnsupportedImage = "Image %s non prise en charge (%s)";
inline constexpr std::string_view kImageWriteError = "Impossible d'écrire l'image %s (%s)";

// --- the picture dialog's preview pane ------------------------------------------------------
inline constexpr std::string_view kPreviewCaption = "Image :";
// Follows the caption for a loadable picture: its width and height, in printf's manner.
inline constexpr std::string_view kPreviewSize = " (%dx%d)";
inline constexpr std::string_view kPreviewEmpty = "(vide)";
inline constexpr std::string_view kPreviewFullSizeHint = "Prévisualiser";

// `text` with its "%s" marks replaced by `values` in order (appended piece by
// piece: a value may hold "%s" itself, and no concatenation of temporaries is
// needed). Marks beyond the values stay as they are.
inline std::string fill_in(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string filled;
    for (std::string_view value : values) {
        const auto at = text.find("%s");
        if (at == std::string_view::npos) break;
        filled.append(text.substr(0, at));
        filled.append(value);
        text.remove_prefix(at + 2);
    }
    filled.append(text);
    return filled;
}
inline std::string fill_in(std::string_view text, std::string_view value) {
    return fill_in(text, {value});
}

}  // namespace orbenza::texts
