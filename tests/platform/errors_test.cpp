#include "errors.h"

#include <gtest/gtest.h>

namespace orbenza {
namespace {

TEST(ErrorBoxText, AppendsAFullStopUnlessTheMessageEndsAtOrBelowIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case kCases[] = {
        // ordinary endings get a full stop
        {"Image bitmap incorrecte", "Image bitmap incorrecte."},
        {"Impossible d'ouvrir le fichier a/b", "Impossible d'ouvrir le fichier a/b."},  // "/" sorts above "."
        {"Division par zéro", "Division par zéro."},
        {"Impossible d'ouvrir le fichier x.bmp", "Impossible d'ouvrir le fichier x.bmp."},
        {"carte é", "carte é."},  // bytes of a multi-byte character sort above "."
        // "." itself and everything that sorts below it stays as it is
        {"Extension de fichier graphique inconnue (.jpg)", "Extension de fichier graphique inconnue (.jpg)"},
        {"Déjà fini.", "Déjà fini."},
        {"Attention!", "Attention!"},
        {"a-", "a-"},
        {"a ", "a "},
        {"", ""},
    };
    for (const Case& c : kCases) EXPECT_EQ(error_box_text(c.message), c.shown) << "message: \"" << c.message << '"';
}

TEST(Errors, CarryTheirExactTexts) {
    EXPECT_STREQ(InvalidFloatText("4,5").what(), "'4,5' n'est pas une valeur en virgule flottante correcte");
    EXPECT_STREQ(InvalidIntegerText("").what(), "'' n'est pas une valeur entière correcte");
    EXPECT_STREQ(CannotCreateFile("/x/y.bmp").what(), "Impossible de créer le fichier /x/y.bmp");
    EXPECT_STREQ(UnknownGraphicExtension("JPG").what(), "Extension de fichier graphique inconnue (.JPG)");
    EXPECT_STREQ(NotABitmap().what(), "Impossible de modifier que les images comportant un bitmap");
}

}  // namespace
}  // namespace orbenza
