#include "studio_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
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
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>

#include <exception>
#include <string>
#include <utility>

#include "messages.h"
#include "output_names.h"
#include "picture_files.h"
#include "picture_view.h"
#include "run.h"
#include "worker_team.h"

namespace orbenza::studio {

namespace {

constexpr int kRecentFiles = 8;

QSettings settings() {
    return QSettings(QStringLiteral("Orbenza"), QStringLiteral("Orbenza Studio"));
}

std::string local_name(const QString& file_name) {
    return QFile::encodeName(file_name).toStdString();
}

// A failure as the user reads it: the workflow's line, in the user's language.
QString failure_text(const std::string& subject) {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromStdString(workflow::line(workflow::message_of(subject, e)));
    } catch (...) {
        return QString::fromStdString(subject) + QStringLiteral(": unexpected failure");
    }
}

}  // namespace

struct StudioWindow::Loaded {
    workflow::LoadedTexture texture;
    Picture display;  // the reduced copy
    QImage shown;     // of the reduced copy
};

StartOptions parse_command_line(const QStringList& arguments) {
    StartOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("orbenza-studio", "Projects an equirectangular texture about a new pole."));
    parser.addHelpOption();
    const QCommandLineOption latitude(
        QStringLiteral("latitude"),
        QCoreApplication::translate("orbenza-studio", "Texture latitude brought to the north pole, degrees"),
        QStringLiteral("DEG"), options.latitude);
    const QCommandLineOption longitude(QStringLiteral("longitude"),
                                       QCoreApplication::translate("orbenza-studio", "Longitude shift, degrees"),
                                       QStringLiteral("DEG"), options.longitude);
    const QCommandLineOption scroll(QStringLiteral("scroll"),
                                    QCoreApplication::translate("orbenza-studio", "Turn about the new pole, degrees"),
                                    QStringLiteral("DEG"), options.scroll);
    parser.addOptions({latitude, longitude, scroll});
    parser.addPositionalArgument(
        QStringLiteral("TEXTURE"),
        QCoreApplication::translate("orbenza-studio", "Texture to open (BMP, PNG, TIFF, JPEG)"),
        QStringLiteral("[TEXTURE]"));
    parser.process(arguments);
    options.latitude = parser.value(latitude);
    options.longitude = parser.value(longitude);
    options.scroll = parser.value(scroll);
    if (!parser.positionalArguments().isEmpty()) options.texture = parser.positionalArguments().constFirst();
    return options;
}

StudioWindow::StudioWindow(const StartOptions& options, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr("Orbenza Studio"));
    build_actions();
    build_views(options);
    progress_ = new QProgressBar(this);
    progress_->setMaximumWidth(200);
    progress_->hide();
    statusBar()->addPermanentWidget(progress_);
    statusBar()->showMessage(tr("Open a texture to begin"));

    const QSettings stored = settings();
    if (!restoreGeometry(stored.value(QStringLiteral("geometry")).toByteArray())) resize(1100, 560);
    splitter_->restoreState(stored.value(QStringLiteral("splitter")).toByteArray());
    fill_recent_menu();
    if (!options.texture.isEmpty()) open_texture(options.texture);
}

StudioWindow::~StudioWindow() {
    closing_ = true;
    if (projection_stop_) *projection_stop_ = true;
    for (const QPointer<QThread>& worker : std::as_const(workers_))
        if (worker) worker->wait();
}

void StudioWindow::build_actions() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    open_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("document-open")), tr("&Open…"), this,
                                   &StudioWindow::choose_texture);
    open_action_->setShortcut(QKeySequence::Open);
    recent_menu_ = file->addMenu(tr("Open &Recent"));
    save_action_ = file->addAction(QIcon::fromTheme(QStringLiteral("document-save")), tr("&Save Projection"), this,
                                   &StudioWindow::save_projection);
    save_action_->setShortcut(QKeySequence::Save);
    save_action_->setStatusTip(tr("Save the full-size projection beside the texture"));
    save_action_->setEnabled(false);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QToolBar* tools = addToolBar(tr("File"));
    tools->setObjectName(QStringLiteral("file_toolbar"));
    tools->addAction(open_action_);
    tools->addAction(save_action_);
}

void StudioWindow::build_views(const StartOptions& options) {
    QToolBar* angles = addToolBar(tr("Angles"));
    angles->setObjectName(QStringLiteral("angle_toolbar"));
    const auto add_field = [&](const QString& label, const QString& text) {
        angles->addWidget(new QLabel(label, angles));
        auto* field = new QLineEdit(text, angles);
        field->setMaximumWidth(120);
        angles->addWidget(field);
        connect(field, &QLineEdit::textChanged, this, &StudioWindow::request_projection);
        return field;
    };
    latitude_ = add_field(tr(" Latitude "), options.latitude);
    longitude_ = add_field(tr(" Longitude "), options.longitude);
    scroll_ = add_field(tr(" Scroll "), options.scroll);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    texture_view_ = new PictureView(splitter_);
    projection_view_ = new PictureView(splitter_);
    splitter_->addWidget(texture_view_);
    splitter_->addWidget(projection_view_);
    setCentralWidget(splitter_);
}

const QImage& StudioWindow::texture_image() const {
    return texture_view_->image();
}

const QImage& StudioWindow::projection_image() const {
    return projection_view_->image();
}

void StudioWindow::choose_texture() {
    QSettings stored = settings();
    const QString file_name =
        QFileDialog::getOpenFileName(this, tr("Open Texture"), stored.value(QStringLiteral("lastFolder")).toString(),
                                     tr("Textures (*.bmp *.png *.tif *.tiff *.jpg *.jpeg);;All files (*)"));
    if (file_name.isEmpty()) return;
    stored.setValue(QStringLiteral("lastFolder"), QFileInfo(file_name).absolutePath());
    open_texture(file_name);
}

void StudioWindow::open_texture(const QString& file_name) {
    if (loading_) {
        next_open_ = file_name;
        return;
    }
    loading_ = true;
    show_busy(tr("Opening %1…").arg(file_name), 0);
    run_worker([this, file_name] {
        auto loaded = std::make_shared<Loaded>();
        QString error;
        const std::string name = local_name(file_name);
        try {
            loaded->texture = workflow::load_texture(name, {});
            loaded->display.set_bitmap(display_copy(loaded->texture.texture.read_canvas(), kDisplayWidth));
            loaded->shown = to_image(*loaded->display.bitmap());
        } catch (...) {
            error = failure_text(name);
        }
        QMetaObject::invokeMethod(
            this, [this, file_name, loaded, error] { finish_open(file_name, loaded, error); }, Qt::QueuedConnection);
    });
}

void StudioWindow::finish_open(const QString& file_name, std::shared_ptr<Loaded> loaded, const QString& error) {
    loading_ = false;
    end_busy();
    if (error.isEmpty()) {
        texture_name_ = file_name;
        texture_view_->set_image(loaded->shown);
        display_texture_ = std::shared_ptr<const Picture>(loaded, &loaded->display);
        texture_ = std::shared_ptr<const workflow::LoadedTexture>(loaded, &loaded->texture);
        setWindowTitle(tr("%1 — Orbenza Studio").arg(QFileInfo(file_name).fileName()));
        save_action_->setEnabled(!saving_);
        remember_recent(file_name);
        statusBar()->showMessage(tr("Opened %1 (%2 × %3)")
                                     .arg(file_name)
                                     .arg(loaded->texture.texture.width())
                                     .arg(loaded->texture.texture.height()));
        emit texture_opened(file_name);
        request_projection();
    } else {
        report(error);
    }
    if (!next_open_.isEmpty()) open_texture(std::exchange(next_open_, QString()));
}

std::string StudioWindow::field_text(const QLineEdit& field) const {
    QString text = field.text();
    const QString separator = locale().decimalPoint();
    if (separator != QStringLiteral(".")) text.replace(separator, QStringLiteral("."));
    return text.toStdString();
}

workflow::Angles StudioWindow::angles() const {
    return workflow::angles_of(field_text(*latitude_), field_text(*longitude_), field_text(*scroll_));
}

void StudioWindow::request_projection() {
    ++generation_;
    if (projecting_) {
        projection_wanted_ = true;
        *projection_stop_ = true;  // its picture is out of date already
        return;
    }
    start_projection();
}

void StudioWindow::start_projection() {
    if (!display_texture_) return;
    workflow::Angles typed{};
    try {
        typed = angles();
    } catch (...) {
        statusBar()->showMessage(failure_text({}));
        return;
    }
    projecting_ = true;
    projection_stop_ = std::make_shared<std::atomic<bool>>(false);
    run_worker([this, typed, generation = generation_, texture = display_texture_, stop = projection_stop_] {
        QImage image;
        QString error;
        try {
            Picture from;
            from.assign(*texture);
            Picture output;
            output.assign(*texture);
            projection::project_in_memory(workflow::settings_for(typed, from), from, output,
                                          {.progress = {}, .stop = stop.get()});
            image = to_image(*output.bitmap());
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
    if (std::exchange(projection_wanted_, false)) {
        start_projection();
        return;
    }
    if (generation != generation_) return;
    if (!error.isEmpty()) {
        statusBar()->showMessage(error);
        return;
    }
    projection_view_->set_image(image);
    emit projection_shown();
}

void StudioWindow::save_projection() {
    if (!texture_ || saving_) return;
    workflow::Angles typed{};
    std::string output;
    workflow::Recording record;
    try {
        typed = angles();
        record = {local_name(texture_name_), field_text(*latitude_), field_text(*longitude_), field_text(*scroll_)};
        output = workflow::default_output_name(record.texture_name, record.latitude, record.longitude, record.scroll);
    } catch (...) {
        report(failure_text({}));
        return;
    }
    saving_ = true;
    save_action_->setEnabled(false);
    const QString shown_name = QFile::decodeName(QByteArray::fromStdString(output));
    show_busy(tr("Saving %1…").arg(shown_name), 100);
    run_worker([this, typed, output, shown_name, record, texture = texture_] {
        QString error;
        try {
            // A run starts from the texture as just read: an output saved
            // before must leave nothing in the next one.
            workflow::LoadedTexture fresh;
            fresh.texture.assign(texture->texture);
            fresh.output.assign(texture->output);
            fresh.metadata = texture->metadata;
            workflow::SaveSettings save;
            save.write.threads = projection::default_team_size();
            save.record = record;
            int shown_percent = -1;
            const auto progress = [this, &shown_percent](std::int32_t column, std::int32_t columns) {
                const int percent = int(std::int64_t(column) * 100 / columns);
                if (percent == std::exchange(shown_percent, percent)) return;
                QMetaObject::invokeMethod(
                    this, [this, percent] { progress_->setValue(percent); }, Qt::QueuedConnection);
            };
            workflow::project_to_file(fresh, typed, output, save, {.progress = progress, .stop = &closing_});
        } catch (...) {
            error = failure_text(output);
        }
        QMetaObject::invokeMethod(
            this, [this, shown_name, error] { finish_save(shown_name, error); }, Qt::QueuedConnection);
    });
}

void StudioWindow::finish_save(const QString& file_name, const QString& error) {
    saving_ = false;
    save_action_->setEnabled(texture_ != nullptr);
    end_busy();
    if (!error.isEmpty()) {
        report(error);
        return;
    }
    statusBar()->showMessage(tr("Saved %1").arg(file_name));
    emit saved(file_name);
}

void StudioWindow::report(const QString& message) {
    statusBar()->clearMessage();
    emit failed(message);
    show_error(message);
}

void StudioWindow::show_error(const QString& message) {
    QMessageBox::warning(this, tr("Orbenza Studio"), message);
}

void StudioWindow::show_busy(const QString& message, int maximum) {
    statusBar()->showMessage(message);
    progress_->setRange(0, maximum);
    progress_->setValue(0);
    progress_->show();
}

void StudioWindow::end_busy() {
    if (!loading_ && !saving_) progress_->hide();
}

void StudioWindow::remember_recent(const QString& file_name) {
    QSettings stored = settings();
    QStringList recent = stored.value(QStringLiteral("recentFiles")).toStringList();
    const QString absolute = QFileInfo(file_name).absoluteFilePath();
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
    recent_menu_->addAction(tr("&Clear List"), this, [this] {
        settings().remove(QStringLiteral("recentFiles"));
        fill_recent_menu();
    });
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    QSettings stored = settings();
    stored.setValue(QStringLiteral("geometry"), saveGeometry());
    stored.setValue(QStringLiteral("splitter"), splitter_->saveState());
    QMainWindow::closeEvent(event);
}

void StudioWindow::run_worker(std::function<void()> work) {
    workers_.removeAll(QPointer<QThread>());
    QThread* worker = QThread::create(std::move(work));
    worker->setParent(this);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    workers_.append(worker);
    worker->start();
}

}  // namespace orbenza::studio
