// Failures put in words: the line for each kind of error, in English and in French.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "errors.h"
#include "languages.h"
#include "merge.h"

namespace orbenza {
namespace {

// Puts this process's messages in `language`, as the program's start does.
void speak(const char* language) {
    // LANGUAGE, LC_ALL and LC_MESSAGES all take precedence over LANG when gettext picks a message
    // language, so they are removed first and LANG alone decides.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) ::unsetenv(variable);
    ::setenv("LANG", language, 1);
    // Run again after the environment changes, so that the new LANG is read by this process.
    workflow::use_the_users_language();
}

// Sets the file and the reason on a copy of the error and returns that copy, so an error with a
// source can be built inside the table's initialiser.
template <class E>
E from(E error, const std::string& file, const std::string& reason) {
    error.set_source(file, reason);
    return error;
}

struct Case {
    const char* what;
    // Held through a pointer to const std::exception so the case keeps the error's own type;
    // message_of receives the real exception, not a sliced copy of the base.
    std::shared_ptr<const std::exception> error;
    std::string file;  // the file being worked on
    std::string english;
    std::string french;
};

// Moves the error into a shared object of its own type E, which the Case then holds as a
// std::exception.
template <class E>
std::shared_ptr<const std::exception> thrown(E error) {
    return std::make_shared<const E>(std::move(error));
}

std::vector<Case> cases() {
    // Passed through unchanged in both languages, as is any reason from the system or a library
    // such as "Disk full" or "IDAT: CRC error"; only the program's own reasons, like "not a
    // regular file", are translated.
    const std::string kNoFile = "No such file or directory";  // a system's reason comes in the user's language
    // Each line is a file name, a colon, the kind's text and any reason. An error naming its own
    // file wins over c.file: the third case works on earth.bmp yet its line names out.bmp, while
    // StreamReadError, naming none, takes cut.bmp. InsufficientMemory(3ull << 20), 3 × 1,048,576
    // bytes, is told as 3 MB, and 3 Mo in French.
    return {
        {"open, the file named once", thrown(from(CannotOpenFile("missing.bmp"), "missing.bmp", kNoFile)),
         "missing.bmp", "missing.bmp: cannot open the file: " + kNoFile,
         "missing.bmp: Impossible d'ouvrir le fichier: " + kNoFile},
        {"open, our own reason", thrown(from(CannotOpenFile("dir"), "dir", "not a regular file")), "dir",
         "dir: cannot open the file: not a regular file",
         "dir: Impossible d'ouvrir le fichier: Pas un fichier ordinaire"},
        {"an output's error names the output", thrown(from(CannotCreateFile("out.bmp"), "out.bmp", "Disk full")),
         "earth.bmp", "out.bmp: cannot create the file: Disk full",
         "out.bmp: Impossible de créer le fichier: Disk full"},
        {"created, no reason", thrown(CannotCreateFile("a/b.bmp")), "t.bmp", "a/b.bmp: cannot create the file",
         "a/b.bmp: Impossible de créer le fichier"},
        {"read", thrown(StreamReadError()), "cut.bmp", "cut.bmp: read error", "cut.bmp: Erreur de lecture du flux"},
        {"write", thrown(StreamWriteError()), "o.bmp", "o.bmp: write error", "o.bmp: Erreur d'écriture dans le flux"},
        {"PNG, our reason", thrown(InvalidImage("PNG", "the file ends too soon")), "moon.png",
         "moon.png: cannot read the PNG file: the file ends too soon",
         "moon.png: Image PNG incorrecte: Le fichier se termine trop tôt"},
        {"PNG, the library's reason", thrown(InvalidImage("PNG", "IDAT: CRC error")), "moon.png",
         "moon.png: cannot read the PNG file: IDAT: CRC error", "moon.png: Image PNG incorrecte: IDAT: CRC error"},
        {"unsupported", thrown(UnsupportedImage("JPEG", "CMYK colours")), "c.jpg",
         "c.jpg: unsupported JPEG file: CMYK colours", "c.jpg: Image JPEG non prise en charge: Couleurs CMJN"},
        {"image write", thrown(ImageWriteError("TIFF", "cannot write a strip")), "o.tif",
         "o.tif: cannot write the TIFF file: cannot write a strip",
         "o.tif: Impossible d'écrire l'image TIFF: Impossible d'écrire une bande"},
        {"no pixels",
         thrown(
             Error(ErrorKind::NoPixelsToWrite, "a PNG file cannot hold a picture without pixels", {.format = "PNG"})),
         "x.png", "x.png: a PNG file cannot hold a picture without pixels",
         "x.png: Un fichier PNG ne peut pas contenir une image sans pixels"},
        {"angle", thrown(InvalidFloatText("4,5")), "--latitude",
         "--latitude: '4,5' is not a valid floating-point value",
         "--latitude: '4,5' n'est pas une valeur en virgule flottante correcte"},
        {"empty integer", thrown(InvalidIntegerText("")), "w", "w: '' is not a valid integer value",
         "w: '' n'est pas une valeur entière correcte"},
        {"extension", thrown(UnknownGraphicExtension("gif")), "a.gif", "a.gif: unknown picture file extension (.gif)",
         "a.gif: Extension de fichier graphique inconnue (.gif)"},
        {"memory", thrown(InsufficientMemory(3ull << 20)), "big.bmp",
         "big.bmp: not enough memory for a picture of 3 MB", "big.bmp: Mémoire insuffisante pour une image de 3 Mo"},
        {"bitmap", thrown(InvalidBitmap()), "b.bmp", "b.bmp: invalid bitmap", "b.bmp: Image bitmap incorrecte"},
        {"not a bitmap", thrown(NotABitmap()), "i.ico", "i.ico: only pictures holding a bitmap can be changed",
         "i.ico: Impossible de modifier que les images comportant un bitmap"},
        {"icon", thrown(InvalidIcon()), "i.ico", "i.ico: invalid icon", "i.ico: Icône incorrecte"},
        {"metafile", thrown(InvalidMetafile()), "m.wmf", "m.wmf: invalid metafile", "m.wmf: Métafichier incorrect"},
        {"fpu invalid", thrown(InvalidOperation()), "t.bmp", "t.bmp: invalid floating-point operation",
         "t.bmp: Opération en virgule flottante incorrecte"},
        {"fpu zero", thrown(FloatZeroDivide()), "t.bmp", "t.bmp: floating-point division by zero",
         "t.bmp: Division par zéro en virgule flottante"},
        {"fpu overflow", thrown(FloatOverflow()), "t.bmp", "t.bmp: floating-point overflow",
         "t.bmp: Débordement en virgule flottante"},
        {"integer zero", thrown(IntZeroDivide()), "t.bmp", "t.bmp: division by zero", "t.bmp: Division par zéro"},
        {"merge size", thrown(projection::MergeSizeMismatch(64, 33, 64, 32)), "tall.bmp",
         "tall.bmp: is 64 x 33 pixels, but the projection of the texture is 64 x 32",
         "tall.bmp: Mesure 64 x 33 pixels, mais la projection de la texture mesure 64 x 32"},
        {"merge too different", thrown(projection::MergeTooDifferent(1500, 2048)), "p.bmp",
         "p.bmp: 1500 of its 2048 projection pixels differ from the texture's projection: the angles or the texture "
         "are probably not the ones it was projected with; nothing merged",
         "p.bmp: 1500 de ses 2048 pixels de projection diffèrent de la projection de la texture: les angles ou la "
         "texture ne sont probablement pas ceux de sa projection; rien n'a été fusionné"},
        {"stopped", thrown(Stopped()), "t.png", "t.png: stopped on request", "t.png: Arrêté à la demande"},
        {"out of memory", thrown(std::bad_alloc()), "t.bmp", "t.bmp: out of memory", "t.bmp: Mémoire insuffisante"},
        // texts of their own are shown as they are
        {"error of no kind", thrown(Error("Texte")), "t.bmp", "t.bmp: Texte", "t.bmp: Texte"},
        {"other exception", thrown(std::runtime_error("odd %s")), "t.bmp", "t.bmp: odd %s", "t.bmp: odd %s"},
    };
}

// English is restored after every test, so a test that fails midway in French still leaves the
// tests after it in English.
class MessagesTest : public ::testing::Test {
protected:
    void TearDown() override { speak(test::kEnglish); }
};

TEST_F(MessagesTest, EveryKindInEnglish) {
    // TearDown runs only after a test, so this call is what sets English for the first test run.
    speak(test::kEnglish);
    // cases() builds a new table on each call, so the English and French tests share no error
    // objects.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(workflow::line(workflow::message_of(c.file, *c.error)), c.english);
    }
}

TEST_F(MessagesTest, EveryKindInFrench) {
    // Without a French locale the French texts could not be produced, so the test is skipped
    // rather than failed.
    if (!test::french_locale_path()) GTEST_SKIP() << "no fr_FR.UTF-8 locale could be found or built";
    speak(test::kFrench);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(workflow::line(workflow::message_of(c.file, *c.error)), c.french);
    }
    // Values are put in as given, even when they hold a mark themselves.
    EXPECT_EQ(workflow::translated("merged %s into %s", {"%s.bmp", "t.bmp"}), "Fusion de %s.bmp dans t.bmp");
    // With an empty file name the line has no "name: " prefix and is only the translated text.
    EXPECT_EQ(workflow::line({"", "unknown option", {}, {}}), "Option inconnue");
}

}  // namespace
}  // namespace orbenza
