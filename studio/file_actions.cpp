// The studio's file work beyond opening and Ctrl+S: Save As, merging a
// painting back with its preview, unprojecting, the editor loop, and the
// questions and drops that lead to them.
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QUndoStack>
#include <QUrl>

#include <filesystem>
#include <system_error>
#include <utility>

#include "editor_watch.h"
#include "loaded_texture.h"
#include "merge_preview.h"
#include "output_names.h"
#include "picture_files.h"
#include "picture_view.h"
#include "round_trip_files.h"
#include "save_as_dialog.h"
#include "studio_texts.h"
#include "studio_window.h"
#include "worker_team.h"

namespace orbenza::studio {

namespace {

// The typed angle texts, with the full stop, for a merge or an unprojection:
// they stand in for a record the file lacks; where it has one, its angles are
// those of the projection. Throws where a text does not convert.
workflow::MergeAngles typed_angles(QStringList texts, const QString& decimal_point) {
    // Each text gets "." for the locale's separator. angles_of is called only so that a bad text
    // throws here, before any file is made or job started; its result is not kept, and the texts
    // go on as typed.
    for (QString& text : texts) text.replace(decimal_point, QStringLiteral("."));
    workflow::angles_of(utf8(texts[0]), utf8(texts[1]), utf8(texts[2]));
    return {{utf8(texts[0]), false}, {utf8(texts[1]), false}, {utf8(texts[2]), false}};
}

using workflow::english;
using workflow::translated;

// The studio's change of texture as an undoable step.
class TextureChange : public QUndoCommand {
public:
    // Both directions are closures chosen by the caller. QUndoStack::push runs redo() once at push
    // time, so the change takes place as it is recorded.
    TextureChange(const QString& text, std::function<void()> redo, std::function<void()> undo)
        : QUndoCommand(text), redo_(std::move(redo)), undo_(std::move(undo)) {}
    void redo() override { redo_(); }
    void undo() override { undo_(); }

private:
    std::function<void()> redo_;
    std::function<void()> undo_;
};

QString failure_line(const std::string& subject, const char* text, std::vector<std::string> values = {},
                     std::string reason = {}) {
    // A message line for `subject` built from an English text, the values it takes and an optional
    // reason, in the form shown to the painter.
    return shown(workflow::line({subject, text, std::move(values), std::move(reason)}));
}

// Progress of a run, as whole percents sent to the window's bar.
std::function<void(std::int32_t, std::int32_t)> percent_to(QProgressBar* bar) {
    // last starts at -1, so the first call always sends. After that the bar is sent a value only
    // when the whole percent changes: 1000 columns give at most 101 updates. The column is widened
    // to 64 bits before the multiplication by 100. The queued call runs setValue on the bar's
    // thread, because this callback runs on a worker.
    return [bar, last = -1](std::int32_t column, std::int32_t columns) mutable {
        const int percent = int(std::int64_t(column) * 100 / columns);
        if (percent == std::exchange(last, percent)) return;
        QMetaObject::invokeMethod(
            bar, [bar, percent] { bar->setValue(percent); }, Qt::QueuedConnection);
    };
}

}  // namespace

void StudioWindow::set_resample(projection::Resample resample) {
    // Checks the one menu action whose data equals the mode and stores the mode's name, which
    // build_file_actions reads back at the next start.
    resample_ = resample;
    for (QAction* action : std::as_const(resample_actions_))
        action->setChecked(action->data().toInt() == int(resample));
    studio_settings().setValue(QStringLiteral("resample"),
                               QString::fromStdString(std::string(projection::resample_name(resample))));
}

void StudioWindow::build_file_actions(QMenu* file) {
    save_as_action_ =
        file->addAction(QIcon::fromTheme(QStringLiteral("document-save-as")),
                        shown(translated("Save Projection &As...")), this, &StudioWindow::save_projection_as);
    save_as_action_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S);  // QKeySequence::SaveAs is empty on some desktops
    save_as_action_->setEnabled(false);
    file->addSeparator();
    merge_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("document-import")),
                                    shown(translated("&Merge Painting...")), this, &StudioWindow::choose_painting);
    merge_action_->setShortcut(Qt::CTRL | Qt::Key_M);
    merge_action_->setStatusTip(shown(translated("Bring a painted projection back into the texture")));
    merge_action_->setEnabled(false);
    file->addAction(shown(translated("&Unproject...")), this, &StudioWindow::choose_unprojection)
        ->setStatusTip(shown(translated("Rebuild a texture from a projection alone")));
    edit_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("applications-graphics")),
                                   shown(translated("&Edit in Image Editor")), this, &StudioWindow::edit_projection);
    edit_action_->setShortcut(Qt::CTRL | Qt::Key_E);
    edit_action_->setStatusTip(
        shown(translated("Paint the projection in your editor; its saves are offered to merge")));
    edit_action_->setEnabled(false);
    file->addSeparator();
    QMenu* resampling = file->addMenu(shown(translated("&Resampling")));
    resampling->setStatusTip(shown(translated("How saves, merges and unprojections sample the texture")));
    auto* modes = new QActionGroup(resampling);
    const std::pair<projection::Resample, const char*> kModes[] = {
        {projection::Resample::Nearest, english("&Nearest (exact)")},
        {projection::Resample::Bilinear, english("&Bilinear")},
        {projection::Resample::Bicubic, english("Bi&cubic")},
        {projection::Resample::Lanczos, english("&Lanczos")},
    };
    for (const auto& [mode, text] : kModes) {
        QAction* action = resampling->addAction(shown(translated(text)));
        action->setCheckable(true);
        action->setData(int(mode));
        modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { set_resample(mode); });
        resample_actions_.append(action);
    }
    // An unknown or missing stored name falls back to Nearest. The default "nearest" is read like
    // any stored name.
    const std::optional<projection::Resample> stored = projection::resample_of(
        studio_settings().value(QStringLiteral("resample"), QStringLiteral("nearest")).toString().toStdString());
    set_resample(stored.value_or(projection::Resample::Nearest));
    file->addAction(shown(translated("&Preferences...")), this, &StudioWindow::edit_preferences);

    merge_preview_ = new MergePreview(this);
    connect(merge_preview_, &QDialog::accepted, this, &StudioWindow::save_merge);
    connect(merge_preview_, &QDialog::rejected, this, &StudioWindow::drop_merge);
    editor_watch_ = new EditorWatch(this);
    // While a job runs, only the newest painting is kept in later_painting_, for
    // merge_later_painting. Otherwise a merge starts with edited_angles_, the angles the editor's
    // projection was saved with, not the texts typed now.
    connect(editor_watch_, &EditorWatch::changed, this, [this](const QString& painted) {
        if (saving_) {
            later_painting_ = painted;
            return;
        }
        // A newer painting replaces a preview not saved yet.
        drop_merge();
        if (texture_) start_merge(painted, edited_angles_, false);
    });
}

void StudioWindow::merge_later_painting() {
    // A job started meanwhile takes it when it ends.
    if (saving_ || later_painting_.isEmpty()) return;
    // Taking the name clears it, so each later painting is merged once.
    const QString painted = std::exchange(later_painting_, QString());
    drop_merge();
    if (texture_) start_merge(painted, edited_angles_, false);
}

bool StudioWindow::is_texture_file(const QString& file_name) const {
    if (texture_name_.isEmpty()) return false;
    const QFileInfo output(file_name);
    const QFileInfo texture(texture_name_);
    // Canonical paths, which resolve links, are compared only when both files exist, since a
    // missing file has no canonical path. Otherwise absolute paths are compared.
    if (output.exists() && texture.exists()) return output.canonicalFilePath() == texture.canonicalFilePath();
    return output.absoluteFilePath() == texture.absoluteFilePath();
}

bool StudioWindow::has_unsaved_work() const {
    // Work is unsaved when a texture's angles differ from those last saved, when a merge waits in
    // its hidden file, or while a job runs.
    return (texture_ && angle_texts() != saved_angles_) || !merge_file_.isEmpty() || saving_;
}

// ---- Save As

void StudioWindow::save_projection_as() {
    // Returns without asking when there is no texture, when a job runs, or when no name can be
    // suggested.
    if (!texture_ || saving_) return;
    const QString suggested = default_projection_name();
    if (suggested.isEmpty()) return;
    if (const std::optional<SaveChoice> choice = ask_save_choice(suggested)) save_projection_to(*choice);
}

void StudioWindow::save_projection_to(const SaveChoice& choice) {
    if (!texture_ || saving_ || choice.file_name.isEmpty()) return;
    // Writing over the texture and writing over another existing file are asked in different
    // words. A No to either ends the save with nothing written.
    if (is_texture_file(choice.file_name)) {
        if (!ask(shown(translated("%s is the texture itself. Replace the texture with its projection?",
                                  {utf8(choice.file_name)}))))
            return;
    } else if (QFileInfo::exists(choice.file_name) &&
               !ask(shown(translated("%s exists already. Replace it?", {utf8(choice.file_name)})))) {
        return;
    }
    formats::WriteOptions write = choice.write;
    // The dialog's write options are kept; only the thread count is set, to the team's size.
    write.threads = projection::default_team_size();
    start_save(choice.file_name, write);
}

std::optional<SaveChoice> StudioWindow::ask_save_choice(const QString& suggested) {
    SaveAsDialog dialog(suggested, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // remember() runs only on Accept, so a cancelled dialog leaves the stored choices as they
    // were.
    dialog.remember();
    return SaveChoice{dialog.file_name(), dialog.write_options()};
}

// ---- Merging a painting back

void StudioWindow::choose_painting() {
    if (!texture_ || saving_) return;
    const QString painted = ask_file_name(shown(translated("Merge Painting")));
    if (!painted.isEmpty()) merge_painting(painted);
}

void StudioWindow::merge_painting(const QString& painted) {
    if (!texture_ || saving_) return;
    // A merge waiting in the preview is dropped, and its hidden file removed, before the new one
    // starts with the typed angles.
    drop_merge();
    start_merge(painted, angle_texts(), false);
}

void StudioWindow::start_merge(const QString& painted, const QStringList& texts, bool force) {
    // The angles typed stand in for a record the painted file lacks; where it
    // has one, its angles are those of the projection that was painted.
    workflow::MergeAngles angles;
    try {
        angles = typed_angles(texts, locale().decimalPoint());
    } catch (...) {
        // A text that does not convert ends the merge here, before any hidden file exists.
        report(failure_text({}));
        return;
    }
    // The merge is made under a hidden name beside its final one, so that
    // Save is a rename and the file is the command line's to the byte.
    const QString output = from_local(workflow::free_name_beside(local_name(texture_name_), "-merged"));
    const QFileInfo final_name(output);
    // The suffix is kept so the hidden file has the final one's format. For a final name
    // dir/earth-merged.png the template is dir/.earth-merged-XXXXXX.png, and QTemporaryFile fills
    // in the X's. Staying in the same folder lets save_merge rename the file rather than copy it.
    const QString suffix = final_name.suffix().isEmpty() ? QString() : QStringLiteral(".") + final_name.suffix();
    QTemporaryFile hidden(final_name.absolutePath() + QStringLiteral("/.") + final_name.completeBaseName() +
                          QStringLiteral("-XXXXXX") + suffix);
    // Auto-removal is off so the file outlives `hidden`. The worker writes to it by name, and
    // finish_merge or drop_merge removes it.
    hidden.setAutoRemove(false);
    if (!hidden.open()) {
        report(failure_line(local_name(output), english("cannot be written"), {}, utf8(hidden.errorString())));
        return;
    }
    const QString temporary = hidden.fileName();
    // Closed at once: only the reserved name is wanted.
    hidden.close();
    merge_making_ = temporary;

    // Marks a job as running. The entry points here return while saving_ is set, and the four
    // actions are disabled as well.
    saving_ = true;
    for (QAction* action : {save_action_, save_as_action_, merge_action_, edit_action_}) action->setEnabled(false);
    show_busy(shown(translated("Merging %s...", {utf8(painted)})), 100);
    // The worker captures by value what it reads: the resample mode, the texture name and the
    // texture as they are now. Changes made in the window meanwhile do not reach this job.
    run_worker([this, painted, texts, force, angles, temporary, resample = resample_, texture_name = texture_name_,
                texture = texture_, stop = new_job_stop(), progress = percent_to(progress_)] {
        auto merged = std::make_shared<Loaded>();
        QImage highlight;
        projection::MergeReport numbers;
        QString error;
        bool too_different = false;
        const std::string edited = local_name(painted);
        try {
            workflow::RoundTripSettings settings;
            settings.force = force;
            settings.tuning.threads = projection::default_team_size();
            settings.save.write.threads = settings.tuning.threads;
            settings.resample = resample;
            // merge_files writes to the hidden name, and that file is then loaded back, so the
            // preview shows the merge as written.
            numbers = workflow::merge_files(local_name(texture_name), edited, angles, local_name(temporary), settings,
                                            {.progress = progress, .stop = stop})
                          .report;
            merged->texture = workflow::load_texture(local_name(temporary), {});
            const Bitmap& after = merged->texture.texture.read_canvas();
            merged->display.set_bitmap(display_copy(after, kDisplayWidth));
            merged->shown = to_image(*merged->display.bitmap());
            // When the old texture has a bitmap, changed_pixels compares it with the result at the
            // shown size. Otherwise highlight stays a null image.
            if (const Bitmap* before = texture->texture.bitmap())
                highlight = changed_pixels(*before, after, merged->shown.size());
        } catch (const projection::MergeTooDifferent& e) {
            too_different = true;
            error = shown(workflow::line(workflow::message_of(edited, e)));
        } catch (...) {
            error = failure_text(edited);
        }
        // finish_merge runs on the window's thread through a queued call.
        QMetaObject::invokeMethod(
            this,
            [=, this] { finish_merge(painted, texts, temporary, merged, highlight, numbers, error, too_different); },
            Qt::QueuedConnection);
    });
}

void StudioWindow::finish_merge(const QString& painted, const QStringList& texts, const QString& temporary,
                                std::shared_ptr<Loaded> merged, const QImage& highlight,
                                const projection::MergeReport& numbers, const QString& error, bool too_different) {
    merge_making_.clear();
    // A too-different result goes to end_job as no error, so it is asked about below rather than
    // reported. The hidden file is removed when end_job returns false or the merge was too
    // different; in neither case is anything previewed.
    const bool done = too_different ? end_job({}) : end_job(error);
    if (!done || too_different) QFile::remove(temporary);
    if (!done) return;
    if (too_different) {
        // The command line stops here unless forced; the painter is asked. A
        // newer painting from the editor, merged meanwhile, goes first.
        if (ask(shown(translated("%s\n\nThe angles or the texture are probably not the ones the painting was "
                                 "projected with. Merge it all the same?",
                                 {utf8(error)}))) &&
            !saving_)
            start_merge(painted, texts, true);
        return;
    }
    merge_file_ = temporary;
    // The final name is worked out again here, and save_merge renames the hidden file to it.
    merge_output_ = from_local(workflow::free_name_beside(local_name(texture_name_), "-merged"));
    merge_painted_ = painted;
    merge_result_ = std::move(merged);
    const QString& output = merge_output_;
    merge_preview_->show_merge(texture_image(), merge_result_->shown, highlight, numbers, painted, output);
    // While the window asks about closing, the preview is filled but held back, and preview_held_
    // records that it still has to open.
    if (asking_to_close_) {
        preview_held_ = true;
        return;
    }
    open_merge_preview();
}

void StudioWindow::open_merge_preview() {
    merge_preview_->open();
    statusBar()->showMessage(shown(translated("Merge ready: Enter saves %s, Escape drops it", {utf8(merge_output_)})));
    emit merge_previewed();
}

void StudioWindow::save_merge() {
    if (merge_file_.isEmpty()) return;
    const QString output = merge_output_;  // the name the preview showed
    std::error_code failure;
    // The hidden file and the final name share a folder, so a rename is enough. On failure the
    // merge is dropped and its hidden file removed.
    std::filesystem::rename(local_name(merge_file_), local_name(output), failure);
    if (failure) {
        report(failure_line(local_name(output), english("cannot be written"), {}, failure.message()));
        drop_merge();
        return;
    }
    merge_file_.clear();
    // The merged texture is worked on from now on; undo goes back to the
    // texture before (the file saved stays).
    const auto before = shown_texture_;
    const QString before_name = texture_name_;
    const auto after = std::exchange(merge_result_, nullptr);
    // The push shows the merged texture at once, through the redo closure. Undo shows the texture
    // before under its old name. Both closures reset saved_angles_, so the angles count as saved
    // for the texture shown.
    undo_stack_->push(new TextureChange(
        shown(translated("Merge %s", {utf8(QFileInfo(merge_painted_).fileName())})),
        [this, after, output] {
            show_texture(output, after);
            saved_angles_ = angle_texts();
        },
        [this, before, before_name] {
            show_texture(before_name, before);
            saved_angles_ = angle_texts();
        }));
    statusBar()->showMessage(shown(translated("Saved %s", {utf8(output)})));
    emit merged(output);
}

void StudioWindow::drop_merge() {
    // With no merge waiting this only clears state, and the preview is hidden only when it is
    // visible.
    if (!merge_file_.isEmpty()) QFile::remove(merge_file_);
    merge_file_.clear();
    merge_result_.reset();
    if (merge_preview_ && merge_preview_->isVisible()) merge_preview_->hide();
}

// ---- Unprojecting

void StudioWindow::choose_unprojection() {
    if (saving_) return;
    const QString projection_name = ask_file_name(shown(translated("Unproject")));
    if (!projection_name.isEmpty()) unproject(projection_name);
}

void StudioWindow::unproject(const QString& projection_name) {
    if (saving_) return;
    workflow::MergeAngles typed;
    try {
        typed = typed_angles(angle_texts(), locale().decimalPoint());
    } catch (...) {
        report(failure_text({}));
        return;
    }
    // The output name comes from the projection's name. Only the texture's own file is refused
    // here; other existing files are not asked about.
    const QString output = from_local(workflow::name_beside(local_name(projection_name), "-unprojected"));
    if (is_texture_file(output)) {
        report(failure_line(local_name(output), english("this is the texture's own file; use Save As to replace it")));
        return;
    }
    saving_ = true;
    for (QAction* action : {save_action_, save_as_action_, merge_action_, edit_action_}) action->setEnabled(false);
    show_busy(shown(translated("Unprojecting %s...", {utf8(projection_name)})), 100);
    // The worker writes the texture straight to `output`. The window's texture is not touched;
    // only a status message and the unprojected signal follow.
    run_worker([this, projection_name, output, typed, resample = resample_, stop = new_job_stop(),
                progress = percent_to(progress_)] {
        QString error;
        try {
            workflow::RoundTripSettings settings;
            settings.tuning.threads = projection::default_team_size();
            settings.save.write.threads = settings.tuning.threads;
            settings.resample = resample;
            workflow::unproject_file(local_name(projection_name), typed, local_name(output), settings,
                                     {.progress = progress, .stop = stop});
        } catch (...) {
            error = failure_text(local_name(projection_name));
        }
        QMetaObject::invokeMethod(
            this, [this, output, error] { finish_unproject(output, error); }, Qt::QueuedConnection);
    });
}

void StudioWindow::finish_unproject(const QString& file_name, const QString& error) {
    // Nothing is shown when end_job returns false.
    if (!end_job(error)) return;
    statusBar()->showMessage(shown(translated("Saved %s", {utf8(file_name)})));
    emit unprojected(file_name);
}

// ---- The editor loop

void StudioWindow::edit_projection() {
    if (!texture_ || saving_) return;
    const QString output = default_projection_name();
    if (output.isEmpty()) return;
    // When the last save was to this name, the angles have not changed since, and the file is
    // still there, the editor opens it without a new save.
    if (output == saved_projection_ && angle_texts() == saved_angles_ && QFileInfo::exists(output)) {
        open_in_editor(output);
        return;
    }
    if (is_texture_file(output)) {
        save_projection();  // tells why it cannot
        return;
    }
    // Our own save of the file is not the editor's.
    editor_watch_->stop();
    later_painting_.clear();
    // after_save_ is given the editor launch, so the editor gets the file just written.
    after_save_ = [this](const QString& file_name) { open_in_editor(file_name); };
    formats::WriteOptions write;
    write.threads = projection::default_team_size();
    start_save(output, write);
}

void StudioWindow::open_in_editor(const QString& file_name) {
    // The editor's file is the projection saved with these angles. Merges of its saves use them,
    // not whatever is typed later.
    edited_angles_ = saved_angles_;
    editor_watch_->watch(file_name);
    launch_editor(file_name);
}

void StudioWindow::launch_editor(const QString& file_name) {
    const QString command = PreferencesDialog::editor_command();
    if (command.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file_name)))
            report(failure_line(local_name(file_name), english("no application to open it with")));
        return;
    }
    // splitCommand splits the command on spaces and honours quotes. The first word is the program,
    // the rest are its arguments, and the file comes last. A command that yields no program is
    // reported like a failed start.
    QStringList arguments = QProcess::splitCommand(command);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    arguments.append(file_name);
    if (program.isEmpty() || !QProcess::startDetached(program, arguments))
        report(failure_line(local_name(file_name), english("the image editor \"%s\" could not be started"),
                            {utf8(command)}));
}

void StudioWindow::edit_preferences() {
    PreferencesDialog dialog(this);
    dialog.exec();
}

// ---- Questions, file dialogs and drops

bool StudioWindow::ask(const QString& question) {
    return QMessageBox::question(this, shown(translated("Orbenza Studio")), question) == QMessageBox::Yes;
}

QString StudioWindow::ask_file_name(const QString& title) {
    // The folder of the last file chosen is stored and offered the next time, for both Merge and
    // Unproject.
    QSettings stored = studio_settings();
    const QString file_name = QFileDialog::getOpenFileName(
        this, title, stored.value(QStringLiteral("lastFolder")).toString(),
        shown(translated("Pictures (*.bmp *.png *.tif *.tiff *.jpg *.jpeg);;All files (*)")));
    if (!file_name.isEmpty()) stored.setValue(QStringLiteral("lastFolder"), QFileInfo(file_name).absolutePath());
    return file_name;
}

void StudioWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Accepts a drag when its first URL is a local file; later URLs are not looked at.
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) event->acceptProposedAction();
}

void StudioWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) return;
    event->acceptProposedAction();
    // Only the first file of a drop is opened, as a texture.
    open_texture(urls.constFirst().toLocalFile());
}

}  // namespace orbenza::studio
