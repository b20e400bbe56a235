// The painter's editor: the file it has open is watched, and each save the
// editor makes is told once, when the file is whole again. Editors often
// write a new file and rename it over the old one, which ends a plain
// watch, so the file is watched again after every change.
#pragma once

#include <QDialog>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class QLineEdit;

namespace orbenza::studio {

class EditorWatch : public QObject {
    Q_OBJECT

public:
    // How long the file must stay untouched before a change is told: an
    // editor's save is often several writes.
    static constexpr int kSettleMs = 300;

    explicit EditorWatch(QObject* parent = nullptr);

    // Watches `file_name` instead of any file before.
    void watch(const QString& file_name);
    // Watches nothing; changes not told yet are forgotten.
    void stop();
    const QString& file_name() const { return file_name_; }

signals:
    void changed(const QString& file_name);

private:
    void noticed();
    void settled();

    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString file_name_;
};

// The preferences: the command that opens a projection in the painter's
// editor, run with the file as its last argument and without a shell; none
// means the desktop's application for the file.
class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    explicit PreferencesDialog(QWidget* parent = nullptr);
    void accept() override;

    // The command stored, or empty.
    static QString editor_command();

private:
    QLineEdit* editor_ = nullptr;
};

}  // namespace orbenza::studio
