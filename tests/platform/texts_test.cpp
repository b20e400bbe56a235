// The catalogue of French texts, compared byte for byte here once; every
// other test refers to the texts by their names.
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orbenza::texts {
namespace {

struct TextCase {
    const char* name;
    std::string_view text;
    const char* bytes;
};

const TextCase kTexts[] = {
    // floating-point unit and integer arithmetic
    {"kInvalidOperation", kInvalidOperation, "Opération en virgule flottante incorrecte"},
    {"kFloatZeroDivide", kFloatZeroDivide, "Division par zéro en virgule flottante"},
    {"kFloatOverflow", kFloatOverflow, "Débordement en virgule flottante"},
    {"kIntZeroDivide", kIntZeroDivide, "Division par zéro"},
    // number conversions
    {"kInvalidFloatText", kInvalidFloatText, "'%s' n'est pas une valeur en virgule flottante correcte"},
    {"kInvalidIntegerText", kInvalidIntegerText, "'%s' n'est pas une valeur entière correcte"},
    // streams and files
    {"kStreamReadError", kStreamReadError, "Erreur de lecture du flux"},
    {"kStreamWriteError", kStreamWriteError, "Erreur d'écriture dans le flux"},
    {"kCannotOpenFile", kCannotOpenFile, "Impossible d'ouvrir le fichier %s"},
    {"kCannotCreateFile", kCannotCreateFile, "Impossible de créer le fichier %s"},
    {"kCannotCreateFolder", kCannotCreateFolder, "Impossible de créer le dossier %s"},
    // pictures
    {"kUnknownGraphicExtension", kUnknownGraphicExtension, "Extension de fichier graphique inconnue (.%s)"},
    {"kInvalidBitmap", kInvalidBitmap, "Image bitmap incorrecte"},
    {"kNotABitmap", kNotABitmap, "Impossible de modifier que les images comportant un bitmap"},
    {"kInvalidIcon", kInvalidIcon, "Icône incorrecte"},
    {"kInvalidMetafile", kInvalidMetafile, "Métafichier incorrect"},
    {"kInsufficientMemory", kInsufficientMemory, "Mémoire insuffisante pour une image de %s Mo"},
    // PNG, TIFF and JPEG files
    {"kInvalidImage", kInvalidImage, "Image %s incorrecte (%s)"},
    {"kUnsupportedImage", kUnsupportedImage, "Image %s non prise en charge (%s)"},
    {"kImageWriteError", kImageWriteError, "Impossible d'écrire l'image %s (%s)"},
    // the preview pane
    {"kPreviewCaption", kPreviewCaption, "Image :"},
    {"kPreviewSize", kPreviewSize, " (%dx%d)"},
    {"kPreviewEmpty", kPreviewEmpty, "(vide)"},
    {"kPreviewFullSizeHint", kPreviewFullSizeHint, "Prévisualiser"},
};

TEST(Texts, AreTheExactBytes) {
    for (const TextCase& c : kTexts) EXPECT_EQ(c.text, c.bytes) << c.name;
    // Accented letters are stored as UTF-8, whatever the compiler was told.
    EXPECT_EQ(kFloatOverflow.substr(0, 3), "D\xC3\xA9");
    EXPECT_EQ(kInvalidIntegerText.substr(30, 3), "\xC3\xA8r");
    EXPECT_EQ(kInvalidIcon.substr(0, 4), "Ic\xC3\xB4");
}

TEST(Texts, FillInReplacesTheMarksInOrder) {
    EXPECT_EQ(fill_in("file %s here", "a.bmp"), "file a.bmp here");
    EXPECT_EQ(fill_in("'%s' typed", ""), "'' typed");
    EXPECT_EQ(fill_in("(.%s) and %s", "%s"), "(.%s) and %s");  // only the first mark, and not in the value
    EXPECT_EQ(fill_in("no mark", "x"), "no mark");
    EXPECT_EQ(fill_in("%s then %s.", {"a", "b"}), "a then b.");
    EXPECT_EQ(fill_in("%s and %s", {"%s", "b"}), "%s and b");
    EXPECT_EQ(fill_in("%s, %s, %s", {"a"}), "a, %s, %s");  // marks beyond the values stay
}

}  // namespace
}  // namespace orbenza::texts
