// Orbenza Studio: the painter's window.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>

#include "messages.h"
#include "studio_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Qt took the whole locale from the environment; numbers keep the "C" form.
    std::setlocale(LC_NUMERIC, "C");
    orbenza::workflow::use_the_users_language();
    // Our texts come from our catalogue; Qt's own dialogs and buttons from Qt's.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&qt_texts);
    orbenza::studio::StudioWindow window(orbenza::studio::parse_command_line(QApplication::arguments()));
    window.show();
    return application.exec();
}
