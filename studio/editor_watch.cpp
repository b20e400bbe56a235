/*
 * Watches one file for an editor's saves and stores the editor command that the preferences dialog
 * edits. Each fileChanged restarts a single-shot timer, so a burst of writes ends in one changed
 * signal kSettleMs after the last. settled() then adds the path back, because a save by rename
 * drops it from the watcher. The dialog writes the command under the same settings key that
 * editor_command() reads.
 */
#include "editor_watch.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "studio_texts.h"
#include "studio_window.h"

namespace orbenza::studio {

namespace {

using workflow::translated;

// The settings key shared by the dialog's accept() and editor_command().
const QString kEditorCommand = QStringLiteral("editorCommand");

}  // namespace

EditorWatch::EditorWatch(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &EditorWatch::noticed);
    connect(&settle_, &QTimer::timeout, this, &EditorWatch::settled);
}

void EditorWatch::watch(const QString& file_name) {
    // stop() comes first, so a timer armed for the old file cannot tell a change under the new
    // name.
    stop();
    file_name_ = file_name;
    watcher_.addPath(file_name);
}

void EditorWatch::stop() {
    settle_.stop();
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    file_name_.clear();
}

void EditorWatch::noticed() {
    settle_.start();
}

void EditorWatch::settled() {
    // After stop() the name is empty, so a timeout already under way tells nothing.
    if (file_name_.isEmpty()) return;
    if (!QFileInfo::exists(file_name_)) {
        // Between the editor's removal and its rename: look again later.
        settle_.start();
        return;
    }
    // A file replaced by rename has left the watcher's list. Adding it back keeps later saves
    // noticed, and the check keeps the path from being added twice.
    if (!watcher_.files().contains(file_name_)) watcher_.addPath(file_name_);
    emit changed(file_name_);
}

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(shown(translated("Preferences")));
    editor_ = new QLineEdit(editor_command(), this);
    editor_->setMinimumWidth(360);
    editor_->setPlaceholderText(shown(translated("the desktop's application for the file")));
    auto* note =
        new QLabel(shown(translated("The projection's file name is added as the command's last argument.")), this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(shown(translated("Cancel")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(shown(translated("Image editor command:")), editor_);
    form->addRow(note);
    form->addRow(buttons);
}

void PreferencesDialog::accept() {
    // Trimmed, so a command of only spaces is stored empty and the desktop's application is used.
    studio_settings().setValue(kEditorCommand, editor_->text().trimmed());
    QDialog::accept();
}

QString PreferencesDialog::editor_command() {
    return studio_settings().value(kEditorCommand).toString();
}

}  // namespace orbenza::studio
