/*
 * Runs the studio's main window: opening a texture, the live projection that follows the angle
 * fields, and saving the full-size projection. Each read, projection and write runs on its own
 * worker thread. Workers report back through queued calls to finish_open, finish_projection and
 * finish_save, which run on the window's thread and clear the busy flags. A generation counter and
 * shared stop flags let newer requests make older work obsolete. The destructor raises the stops
 * and waits for every worker still alive before the window's members go.
 */
#include "studio_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QUndoStack>

#include <exception>
#include <string>
#include <utility>

#include <sys/resource.h>

#include "live_projection.h"
#include "loaded_texture.h"
#include "messages.h"
#include "output_names.h"
#include "picture_files.h"
#include "picture_view.h"
#include "run.h"
#include "sphere_views.h"
#include "studio_texts.h"
#include "texture_view.h"
#include "worker_team.h"

namespace orbenza::studio {

namespace {

using workflow::translated;

// The length of Open Recent; older entries drop off the end.
constexpr int kRecentFiles = 8;
constexpr int kWorkerNice = 5;  // added to the nice value of the threads that read, project and write

QSettings settings() {
    return studio_settings();
}

}  // namespace

QSettings studio_settings() {
    // The organization and application names select the settings store, so every caller in the
    // studio reads and writes the same keys.
    return QSettings(QStringLiteral("Orbenza"), QStringLiteral("Orbenza Studio"));
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled. A
// workflow Message is shown as it is, any other std::exception becomes a message about subject,
// and anything else becomes an unexpected failure.
QString failure_text(const std::string& subject) {
    try {
        throw;
    } catch (const workflow::Message& message) {
        return shown(workflow::line(message));
    } catch (const std::exception& e) {
        return shown(workflow::line(workflow::message_of(subject, e)));
    } catch (...) {
        return shown(workflow::line({subject, workflow::english("unexpected failure"), {}, {}}));
    }
}

// Each option's default is the StartOptions value, so an option left out keeps it. process handles
// --help itself, as well as errors in the arguments.
StartOptions parse_command_line(const QStringList& arguments) {
    StartOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(shown(translated("Projects an equirectangular texture about a new pole.")));
    parser.addHelpOption();
    const QCommandLineOption latitude(QStringLiteral("latitude"),
                                      shown(translated("Texture latitude brought to the north pole, degrees")),
                                      QStringLiteral("DEG"), options.latitude);
    const QCommandLineOption longitude(QStringLiteral("longitude"), shown(translated("Longitude shift, degrees")),
                                       QStringLiteral("DEG"), options.longitude);
    const QCommandLineOption scroll(QStringLiteral("scroll"), shown(translated("Turn about the new pole, degrees")),
                                    QStringLiteral("DEG"), options.scroll);
    parser.addOptions({latitude, longitude, scroll});
    parser.addPositionalArgument(QStringLiteral("TEXTURE"), shown(translated("Texture to open (BMP, PNG, TIFF, JPEG)")),
                                 QStringLiteral("[TEXTURE]"));
    parser.process(arguments);
    options.latitude = parser.value(latitude);
    options.longitude = parser.value(longitude);
    options.scroll = parser.value(scroll);
    // Only the first positional argument is opened; any further ones are ignored.
    if (!parser.positionalArguments().isEmpty()) options.texture = parser.positionalArguments().constFirst();
    return options;
}

StudioWindow::StudioWindow(const StartOptions& options, QWidget* parent)
    : QMainWindow(parent), live_projection_(std::make_unique<LiveProjection>()) {
    setWindowTitle(shown(translated("Orbenza Studio")));
    undo_stack_ = new QUndoStack(this);
    build_actions();
    build_views(options);
    setAcceptDrops(true);
    progress_ = new QProgressBar(this);
    progress_->setMaximumWidth(200);
    progress_->hide();
    statusBar()->addPermanentWidget(progress_);
    cancel_ = new QPushButton(shown(translated("Cancel")), this);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &StudioWindow::cancel_work);
    statusBar()->addPermanentWidget(cancel_);
    statusBar()->showMessage(shown(translated("Open a texture to begin")));

    const QSettings stored = settings();
    // restoreGeometry fails when nothing is stored yet, as on a first start, and then the default
    // size applies.
    if (!restoreGeometry(stored.value(QStringLiteral("geometry")).toByteArray())) resize(1100, 560);
    splitter_->restoreState(stored.value(QStringLiteral("splitter")).toByteArray());
    fill_recent_menu();
    // Opening comes last, because show_busy needs progress_ and cancel_, and the views must exist
    // to take the texture.
    if (!options.texture.isEmpty()) open_texture(options.texture);
}

StudioWindow::~StudioWindow() {
    // The stops are raised before waiting so that running projections and saves end early rather
    // than being waited out.
    if (projection_stop_) *projection_stop_ = true;
    if (job_stop_) *job_stop_ = true;
    if (!merge_file_.isEmpty()) QFile::remove(merge_file_);  // a merge previewed, never saved
    // QPointer turns null for threads already deleted after finishing, so only live workers are
    // waited on.
    for (const QPointer<QThread>& worker : std::as_const(workers_))
        if (worker) worker->wait();
    // A merge stopped or made too late for the window to hear of it.
    if (!merge_making_.isEmpty()) QFile::remove(merge_making_);
}

void StudioWindow::build_actions() {
    QMenu* file = menuBar()->addMenu(shown(translated("&File")));
    open_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("document-open")), shown(translated("&Open...")),
                                   this, &StudioWindow::choose_texture);
    open_action_->setShortcut(QKeySequence::Open);
    recent_menu_ = file->addMenu(shown(translated("Open &Recent")));
    save_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("document-save")),
                                   shown(translated("&Save Projection")), this, &StudioWindow::save_projection);
    save_action_->setShortcut(QKeySequence::Save);
    save_action_->setStatusTip(shown(translated("Save the full-size projection beside the texture")));
    // Disabled until show_texture has a texture to project.
    save_action_->setEnabled(false);
    build_file_actions(file);
    file->addSeparator();
    QAction* quit = file->addAction(shown(translated("&Quit")), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QToolBar* tools = addToolBar(shown(translated("File")));
    tools->setObjectName(QStringLiteral("file_toolbar"));
    tools->addAction(open_action_);
    tools->addAction(save_action_);
    tools->addAction(merge_action_);
    tools->addAction(edit_action_);
}

void StudioWindow::build_views(const StartOptions& options) {
    QToolBar* angles = addToolBar(shown(translated("Angles")));
    angles->setObjectName(QStringLiteral("angle_toolbar"));
    const auto add_field = [&](const QString& label, const QString& text) {
        angles->addWidget(new QLabel(label, angles));
        auto* field = new QLineEdit(text, angles);
        field->setMaximumWidth(120);
        angles->addWidget(field);
        // Every keystroke in any angle field asks for a new projection; request_projection
        // collapses bursts into one run.
        connect(field, &QLineEdit::textChanged, this, &StudioWindow::request_projection);
        return field;
    };
    latitude_ = add_field(shown(translated(" Latitude ")), options.latitude);
    longitude_ = add_field(shown(translated(" Longitude ")), options.longitude);
    scroll_ = add_field(shown(translated(" Scroll ")), options.scroll);

    build_sphere_views(angles);
    connect(projection_view_, &ProjectionView::resized, this, &StudioWindow::follow_projection_size);
}

const QImage& StudioWindow::texture_image() const {
    return texture_view_->image();
}

const QImage& StudioWindow::projection_image() const {
    return projection_view_->image();
}

void StudioWindow::choose_texture() {
    QSettings stored = settings();
    const QString file_name = QFileDialog::getOpenFileName(
        this, shown(translated("Open Texture")), stored.value(QStringLiteral("lastFolder")).toString(),
        shown(translated("Textures (*.bmp *.png *.tif *.tiff *.jpg *.jpeg);;All files (*)")));
    if (file_name.isEmpty()) return;
    stored.setValue(QStringLiteral("lastFolder"), QFileInfo(file_name).absolutePath());
    open_texture(file_name);
}

void StudioWindow::open_texture(const QString& file_name) {
    // Only one load runs at a time. A file asked for meanwhile waits in next_open_, and a later
    // request replaces an earlier waiting one.
    if (loading_) {
        next_open_ = file_name;
        return;
    }
    loading_ = true;
    load_cancelled_ = false;
    show_busy(shown(translated("Opening %s...", {utf8(file_name)})), 0);
    run_worker([this, file_name] {
        // Loaded holds the read texture, its display copy and the QImage shown. Shared ownership
        // lets the aliasing pointers made in show_texture keep it all alive.
        auto loaded = std::make_shared<Loaded>();
        QString error;
        const std::string name = local_name(file_name);
        try {
            loaded->texture = workflow::load_texture(name, {});
            // The display copy is at most kDisplayWidth wide, so live projections work on the
            // reduced picture rather than the full texture.
            loaded->display.set_bitmap(display_copy(loaded->texture.texture.read_canvas(), kDisplayWidth));
            loaded->shown = to_image(*loaded->display.bitmap());
        } catch (...) {
            error = failure_text(name);
        }
        // Queued so that finish_open runs on the window's thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            this, [this, file_name, loaded, error] { finish_open(file_name, loaded, error); }, Qt::QueuedConnection);
    });
}

void StudioWindow::finish_open(const QString& file_name, std::shared_ptr<Loaded> loaded, const QString& error) {
    loading_ = false;
    end_busy();
    // A cancelled load is discarded, and the flag is reset for the next one. The worker was not
    // stopped; only its result is ignored.
    if (std::exchange(load_cancelled_, false)) {
        // The texture shown stays; a file asked for since is read now.
    } else if (error.isEmpty()) {
        show_texture(file_name, std::move(loaded));
        saved_angles_ = angle_texts();
        remember_recent(file_name);
        emit texture_opened(file_name);
    } else {
        report(error);
    }
    // A file asked for while this load ran is opened only now, after loading_ is cleared.
    if (!next_open_.isEmpty()) open_texture(std::exchange(next_open_, QString()));
}

void StudioWindow::show_texture(const QString& file_name, std::shared_ptr<Loaded> loaded) {
    texture_name_ = file_name;
    // The globe and texture views get the reduced picture, with the full size for pixel numbers.
    sphere_views_->set_texture(loaded->shown, QSize(loaded->texture.texture.width(), loaded->texture.texture.height()));
    // The aliasing constructors point into the one Loaded and share its ownership, so a worker
    // that captured display_texture_ or texture_ keeps its texture after another open replaces
    // them.
    display_texture_ = std::shared_ptr<const Picture>(loaded, &loaded->display);
    texture_ = std::shared_ptr<const workflow::LoadedTexture>(loaded, &loaded->texture);
    shown_texture_ = std::move(loaded);
    setWindowTitle(shown(translated("%s - Orbenza Studio", {utf8(QFileInfo(file_name).fileName())})));
    // While a save runs these stay disabled; end_job enables them again.
    save_action_->setEnabled(!saving_);
    save_as_action_->setEnabled(!saving_);
    merge_action_->setEnabled(!saving_);
    edit_action_->setEnabled(!saving_);
    statusBar()->showMessage(
        shown(translated("Opened %s (%s x %s)", {utf8(file_name), std::to_string(texture_->texture.width()),
                                                 std::to_string(texture_->texture.height())})));
    request_projection();
}

QStringList StudioWindow::angle_texts() const {
    return {latitude_->text(), longitude_->text(), scroll_->text()};
}

std::string StudioWindow::field_text(const QLineEdit& field) const {
    QString text = field.text();
    const QString separator = locale().decimalPoint();
    // In a locale with a comma separator, "45,5" becomes "45.5" before angles_of reads it.
    if (separator != QStringLiteral(".")) text.replace(separator, QStringLiteral("."));
    return text.toStdString();
}

workflow::Angles StudioWindow::angles() const {
    return workflow::angles_of(field_text(*latitude_), field_text(*longitude_), field_text(*scroll_));
}

void StudioWindow::request_projection() {
    // Every request gets a new generation, so finish_projection can tell whether an image still
    // matches the fields.
    ++generation_;
    // Only one projection runs at a time. The running one is told to stop, and finish_projection
    // starts the next one from the fields as they are then.
    if (projecting_) {
        projection_wanted_ = true;
        *projection_stop_ = true;  // its picture is out of date already
        return;
    }
    start_projection();
}

void StudioWindow::follow_projection_size() {
    // A resize asks for a new projection only when the width the view wants differs from the one
    // last projected.
    if (display_texture_ && projection_view_->wanted_width(display_texture_->width()) != projected_width_)
        request_projection();
}

void StudioWindow::start_projection() {
    if (!display_texture_) return;
    // The fields are read on the window's thread. A half-typed number only shows in the status
    // bar, with no dialog, and starts nothing.
    workflow::Angles typed{};
    try {
        typed = angles();
    } catch (...) {
        statusBar()->showMessage(failure_text({}));
        return;
    }
    projecting_ = true;
    projection_stop_ = std::make_shared<std::atomic<bool>>(false);
    // As many columns as the view shows: the saved projection alone is made
    // at full size.
    projected_width_ = projection_view_->wanted_width(display_texture_->width());
    // The texture and the stop flag are captured by shared pointer, so both outlive a later open
    // or request.
    run_worker([this, typed, generation = generation_, texture = display_texture_, width = projected_width_,
                stop = projection_stop_] {
        QImage image;
        QString error;
        try {
            image = live_projection_->project(typed, *texture, width, {.progress = {}, .stop = stop.get()});
        } catch (...) {
            error = failure_text({});
        }
        QMetaObject::invokeMethod(
            this, [this, generation, image, error] { finish_projection(generation, image, error); },
            Qt::QueuedConnection);
    });
}

void StudioWindow::finish_projection(std::uint64_t generation, const QImage& image, const QString& error) {
    projecting_ = false;
    // A newer request arrived while this one ran, so its result, stopped or not, is dropped and a
    // fresh run starts.
    if (std::exchange(projection_wanted_, false)) {
        start_projection();
        return;
    }
    // An image made for an older generation no longer matches the fields and is not shown.
    if (generation != generation_) return;
    if (!error.isEmpty()) {
        statusBar()->showMessage(error);
        return;
    }
    projection_view_->set_image(image);
    emit projection_shown();
}

QString StudioWindow::default_projection_name() {
    try {
        // The name is made from the texture's name and the three fields; a failure is reported and
        // the empty name makes save_projection stop.
        return from_local(workflow::default_output_name(local_name(texture_name_), field_text(*latitude_),
                                                        field_text(*longitude_), field_text(*scroll_)));
    } catch (...) {
        report(failure_text({}));
        return {};
    }
}

void StudioWindow::save_projection() {
    if (!texture_ || saving_) return;
    const QString output = default_projection_name();
    if (output.isEmpty()) return;
    // Save Projection never writes over the texture itself.
    if (is_texture_file(output)) {
        // Only Save As writes over the texture, once the user named it.
        report(shown(workflow::line({local_name(output),
                                     workflow::english("this is the texture's own file; use Save As to replace it"),
                                     {},
                                     {}})));
        return;
    }
    formats::WriteOptions write;
    // The write uses the projection's default team size.
    write.threads = projection::default_team_size();
    start_save(output, write);
}

void StudioWindow::start_save(const QString& file_name, const formats::WriteOptions& write) {
    workflow::Angles typed{};
    try {
        typed = angles();
    } catch (...) {
        report(failure_text({}));
        // after_save_ is cleared so that a follow-up meant for this save does not run after a
        // later one.
        after_save_ = nullptr;
        return;
    }
    saving_ = true;
    save_action_->setEnabled(false);
    const std::string output = local_name(file_name);
    // The fields are captured now, so saved_angles_ records what was saved even if the user edits
    // during the write.
    const QStringList texts = angle_texts();
    // Every projection saved records how it was made.
    const workflow::Recording record{local_name(texture_name_), field_text(*latitude_), field_text(*longitude_),
                                     field_text(*scroll_)};
    show_busy(shown(translated("Saving %s...", {utf8(file_name)})), 100);
    // resample_ and texture_ are copied at the start; changes made while the worker runs do not
    // reach this save.
    run_worker([this, typed, output, file_name, texts, write, record, resample = resample_, texture = texture_,
                stop = new_job_stop()] {
        QString error;
        try {
            // A run starts from the texture as just read: an output saved
            // before must leave nothing in the next one.
            workflow::LoadedTexture fresh;
            // Copies of the texture, output and metadata, so this run cannot change the shared
            // texture that the window and later saves read.
            fresh.texture.assign(texture->texture);
            fresh.output.assign(texture->output);
            fresh.metadata = texture->metadata;
            workflow::SaveSettings save;
            save.write = write;
            save.record = record;
            int shown_percent = -1;
            const auto progress = [this, &shown_percent](std::int32_t column, std::int32_t columns) {
                // The 64-bit product avoids overflow for wide outputs, and a message is posted
                // only when the percent changes. For example, 16384 columns give at most 101
                // posts, one about every 164 columns.
                const int percent = int(std::int64_t(column) * 100 / columns);
                if (percent == std::exchange(shown_percent, percent)) return;
                QMetaObject::invokeMethod(
                    this, [this, percent] { progress_->setValue(percent); }, Qt::QueuedConnection);
            };
            workflow::project_to_file(fresh, typed, output, save, {.progress = progress, .stop = stop}, {}, 0,
                                      resample);
        } catch (...) {
            error = failure_text(output);
        }
        QMetaObject::invokeMethod(
            this,
            [this, file_name, texts, error] {
                // Only a successful save records the angles and file name that count as saved.
                if (error.isEmpty()) {
                    saved_angles_ = texts;
                    saved_projection_ = file_name;
                }
                finish_save(file_name, error);
            },
            Qt::QueuedConnection);
    });
}

void StudioWindow::finish_save(const QString& file_name, const QString& error) {
    // Taken before end_job, so it is cleared on failure and cancellation too, but it runs only
    // after a successful save.
    const auto then = std::exchange(after_save_, nullptr);
    if (!end_job(error)) return;
    statusBar()->showMessage(shown(translated("Saved %s", {utf8(file_name)})));
    emit saved(file_name);
    if (then) then(file_name);
}

bool StudioWindow::end_job(const QString& error) {
    saving_ = false;
    // Once the caller is done with this job's end.
    if (!later_painting_.isEmpty())
        QMetaObject::invokeMethod(this, &StudioWindow::merge_later_painting, Qt::QueuedConnection);
    // Read before job_stop_ is reset, which would lose the answer.
    const bool stopped = job_stop_ && *job_stop_;
    job_stop_.reset();
    for (QAction* action : {save_action_, save_as_action_, merge_action_, edit_action_})
        action->setEnabled(texture_ != nullptr);
    end_busy();
    if (stopped) {
        statusBar()->showMessage(shown(translated("Cancelled")));
        emit cancelled();
        return false;
    }
    if (!error.isEmpty()) {
        report(error);
        return false;
    }
    return true;
}

const std::atomic<bool>* StudioWindow::new_job_stop() {
    job_stop_ = std::make_shared<std::atomic<bool>>(false);
    return job_stop_.get();
}

void StudioWindow::cancel_work() {
    // A save is only asked to stop; its worker ends in finish_save, which reports the
    // cancellation.
    if (saving_ && job_stop_) *job_stop_ = true;
    // A load cannot be stopped. It is marked so that finish_open drops its result, and any queued
    // open is forgotten.
    if (loading_ && !load_cancelled_) {
        load_cancelled_ = true;
        next_open_.clear();
        statusBar()->showMessage(shown(translated("Cancelled")));
        emit cancelled();
    }
    // After the flags above are set, end_busy hides the bar and button even though a worker may
    // still be running.
    end_busy();
}

void StudioWindow::report(const QString& message) {
    statusBar()->clearMessage();
    emit failed(message);
    show_error(message);
}

void StudioWindow::show_error(const QString& message) {
    QMessageBox::warning(this, shown(translated("Orbenza Studio")), message);
}

void StudioWindow::show_busy(const QString& message, int maximum) {
    statusBar()->showMessage(message);
    progress_->setRange(0, maximum);
    progress_->setValue(0);
    progress_->show();
    cancel_->show();
}

void StudioWindow::end_busy() {
    // The bar and Cancel stay while a load or save is still wanted, so one job ending does not
    // hide another's progress.
    if ((loading_ && !load_cancelled_) || (saving_ && !(job_stop_ && *job_stop_))) return;
    progress_->hide();
    cancel_->hide();
}

void StudioWindow::remember_recent(const QString& file_name) {
    QSettings stored = settings();
    QStringList recent = stored.value(QStringLiteral("recentFiles")).toStringList();
    const QString absolute = QFileInfo(file_name).absoluteFilePath();
    // A reopened file moves to the front instead of showing twice, and the list is trimmed to
    // kRecentFiles.
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > kRecentFiles) recent.removeLast();
    stored.setValue(QStringLiteral("recentFiles"), recent);
    stored.setValue(QStringLiteral("lastFolder"), QFileInfo(file_name).absolutePath());
    fill_recent_menu();
}

void StudioWindow::fill_recent_menu() {
    recent_menu_->clear();
    const QStringList recent = settings().value(QStringLiteral("recentFiles")).toStringList();
    for (const QString& file_name : recent)
        recent_menu_->addAction(QFileInfo(file_name).fileName(), this, [this, file_name] { open_texture(file_name); })
            ->setStatusTip(file_name);
    recent_menu_->setEnabled(!recent.isEmpty());
    if (recent.isEmpty()) return;
    recent_menu_->addSeparator();
    // Clearing removes the key and rebuilds the menu, which then turns disabled as an empty list.
    recent_menu_->addAction(shown(translated("&Clear List")), this, [this] {
        settings().remove(QStringLiteral("recentFiles"));
        fill_recent_menu();
    });
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    if (has_unsaved_work()) {
        asking_to_close_ = true;
        const bool close =
            ask(shown(translated("The projection or a merge is not saved, or a file is being written. Close all the "
                                 "same?")));
        asking_to_close_ = false;
        // preview_held_ is read and cleared after the question. When the close is refused and it
        // was set, the merge preview is opened again.
        const bool held = std::exchange(preview_held_, false);
        if (!close) {
            event->ignore();
            if (held) open_merge_preview();
            return;
        }
    }
    // The merge is dropped before the window state is stored and the window closes.
    drop_merge();
    QSettings stored = settings();
    stored.setValue(QStringLiteral("geometry"), saveGeometry());
    stored.setValue(QStringLiteral("splitter"), splitter_->saveState());
    QMainWindow::closeEvent(event);
}

void StudioWindow::run_worker(std::function<void()> work) {
    // Drops the null pointers left by workers that have finished and been deleted.
    workers_.removeAll(QPointer<QThread>());
    QThread* worker = QThread::create([work = std::move(work)] {
        // On 2 busy cores a worker as urgent as the window kept its repaints
        // waiting for a processor (50 to 130 ms at a 16384 texture's load);
        // a lower priority, which the run's own threads inherit, lets the
        // window go first. On Linux this sets the calling thread's alone.
        setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + kWorkerNice);
        work();
    });
    // Parented to the window and deleted once it finishes; its QPointer in workers_ then turns
    // null.
    worker->setParent(this);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    workers_.append(worker);
    worker->start();
}

}  // namespace orbenza::studio
