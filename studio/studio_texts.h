// The studio's texts come from the same catalogue as the command line's
// (workflow::translated, English keys): one place for every language.
#pragma once

#include <QFile>
#include <QString>

#include <string>

#include "messages.h"

namespace orbenza::studio {

// A text the catalogue gave back (UTF-8), as Qt shows it.
inline QString shown(const std::string& text) {
    return QString::fromStdString(text);
}

// A value put into a catalogue text: UTF-8.
inline std::string utf8(const QString& text) {
    return text.toStdString();
}

// A file name as the system takes it.
inline std::string local_name(const QString& file_name) {
    return QFile::encodeName(file_name).toStdString();
}

// A file name as the system gives it, as Qt shows it.
inline QString from_local(const std::string& file_name) {
    return QFile::decodeName(QByteArray::fromStdString(file_name));
}

}  // namespace orbenza::studio
