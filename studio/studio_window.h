// Orbenza Studio: a texture and its projection side by side, the projection
// following the angles as they are typed, saved full size as orbenza-cli
// saves it. Files are read, projected and written on worker threads; the
// window only shows what they give back.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "image.h"
#include "resample.h"

class QAction;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSplitter;
class QPushButton;
class QThread;
class QToolBar;
class QUndoStack;

namespace orbenza {
class Picture;
namespace workflow {
struct LoadedTexture;
struct Angles;
}  // namespace workflow
namespace projection {
struct MergeReport;
}
}  // namespace orbenza

namespace orbenza::studio {

class AngleHistory;
class EditorWatch;
class GlobeView;
class LiveProjection;
class MergePreview;
class PictureView;
class ProjectionView;
class SphereViews;
class TextureView;

// A name and the writer's choices, as Save As asks for them.
struct SaveChoice {
    QString file_name;
    formats::WriteOptions write;
};

// What the command line asks for: the angles as texts (orbenza-cli's
// defaults) and a texture to open, if any.
struct StartOptions {
    QString latitude = QStringLiteral("45");
    QString longitude = QStringLiteral("180");
    QString scroll = QStringLiteral("90");
    QString texture;
};

// Where the studio keeps the recent files, its folders and choices.
QSettings studio_settings();

// A failure being handled, as the user reads it: the workflow's line, in the
// user's language, about `subject` unless it names a file of its own.
QString failure_text(const std::string& subject);

// Reads `arguments` (the program's name first); --help, --version and a
// malformed command line end the program as Qt's parser does.
StartOptions parse_command_line(const QStringList& arguments);

class StudioWindow : public QMainWindow {
    Q_OBJECT

public:
    // The widest the texture is shown and projected while angles change.
    static constexpr std::int32_t kDisplayWidth = 2048;

    explicit StudioWindow(const StartOptions& options = {}, QWidget* parent = nullptr);
    ~StudioWindow() override;

    // Reads `file_name` on a worker; the texture shown changes only once it
    // was read. A file asked for while another is being read follows it.
    void open_texture(const QString& file_name);
    // Saves the full-size projection beside the texture under orbenza-cli's
    // default name, on a worker.
    void save_projection();
    // Asks for a name and the writer's choices, then saves there.
    void save_projection_as();
    // Saves the full-size projection as `choice` says, on a worker; the
    // format follows the name's extension.
    void save_projection_to(const SaveChoice& choice);
    // Asks for a painted projection, then merges it with the angles typed.
    void choose_painting();
    // Merges `painted`, made with the angles typed, into a hidden file beside
    // the texture and shows the preview; nothing is named until it is saved.
    void merge_painting(const QString& painted);
    // Asks for a projection, then rebuilds a texture from it as
    // `orbenza-cli --unproject` does.
    void choose_unprojection();
    void unproject(const QString& projection_name);
    // Saves the projection unless it is saved with these angles already, opens
    // it in the user's editor and offers the merge each time the editor saves.
    void edit_projection();
    // Stops what the progress bar shows: a load (the texture shown stays) or
    // a file being written (nothing is left of it).
    void cancel_work();
    // Angles changed since the projection was saved, or a merge not saved.
    bool has_unsaved_work() const;

    MergePreview* merge_preview() const { return merge_preview_; }
    EditorWatch* editor_watch() const { return editor_watch_; }
    QUndoStack* undo_stack() const { return undo_stack_; }
    // How saves, merges and unprojections sample (File > Resampling; nearest,
    // the exact mapping, unless chosen otherwise). The live view is always the
    // exact one.
    projection::Resample resample() const { return resample_; }
    void set_resample(projection::Resample resample);

    QString texture_name() const { return texture_name_; }
    const QImage& texture_image() const;
    const QImage& projection_image() const;
    QLineEdit* latitude_field() const { return latitude_; }
    QLineEdit* longitude_field() const { return longitude_; }
    QLineEdit* scroll_field() const { return scroll_; }
    TextureView* texture_view() const { return texture_view_; }
    ProjectionView* projection_view() const { return projection_view_; }
    GlobeView* globe_view() const { return globe_view_; }
    SphereViews* sphere_views() const { return sphere_views_; }

signals:
    void texture_opened(const QString& file_name);
    // The projection view shows the angles typed last.
    void projection_shown();
    void saved(const QString& file_name);
    // A load, save, merge or unprojection stopped at the user's request.
    void cancelled();
    // The merge preview is shown, its file made.
    void merge_previewed();
    // The merge is saved under its name, and is now the texture.
    void merged(const QString& file_name);
    void unprojected(const QString& file_name);
    // Any failure told to the user, as the message box shows it.
    void failed(const QString& message);

protected:
    // Tells the user of a failure: a message box. Tests replace it.
    virtual void show_error(const QString& message);
    // A yes-or-no question: a message box. Tests replace it.
    virtual bool ask(const QString& question);
    // A file to read, from a file dialog (empty if none). Tests replace it.
    virtual QString ask_file_name(const QString& title);
    // Save As's dialog. Tests replace it.
    virtual std::optional<SaveChoice> ask_save_choice(const QString& suggested);
    // Opens `file_name` in the editor of the preferences, or the desktop's
    // application for it. Tests replace it.
    virtual void launch_editor(const QString& file_name);
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Loaded;

    void build_actions();
    void build_views(const StartOptions& options);
    // The views of the sphere, the angles' undo history, and the Edit, View
    // and Angles menus that act on them (studio_window_views.cpp).
    void build_sphere_views(QToolBar* angles);
    void choose_texture();
    void finish_open(const QString& file_name, std::shared_ptr<Loaded> loaded, const QString& error);
    void request_projection();
    // The projection view's size changed: a projection of its new width.
    void follow_projection_size();
    void start_projection();
    void finish_projection(std::uint64_t generation, const QImage& image, const QString& error);
    void finish_save(const QString& file_name, const QString& error);
    // Builds File's merge, unprojection, editor and preferences entries.
    void build_file_actions(QMenu* file);
    void show_texture(const QString& file_name, std::shared_ptr<Loaded> loaded);
    // What Ctrl+S saves under now; empty (and told) when it cannot be named.
    QString default_projection_name();
    // Whether `file_name` is the texture's file, under any name.
    bool is_texture_file(const QString& file_name) const;
    void start_save(const QString& file_name, const formats::WriteOptions& write);
    void start_merge(const QString& painted, const QStringList& angle_texts, bool force);
    void finish_merge(const QString& painted, const QStringList& angle_texts, const QString& temporary,
                      std::shared_ptr<Loaded> merged, const QImage& highlight, const projection::MergeReport& report,
                      const QString& error, bool too_different);
    void save_merge();
    // Opens the preview the last merge filled, and says so.
    void open_merge_preview();
    void drop_merge();
    void merge_later_painting();
    void finish_unproject(const QString& file_name, const QString& error);
    void open_in_editor(const QString& file_name);
    void edit_preferences();
    // Ends a file job: the status bar shows `done`, or the failure is told.
    bool end_job(const QString& error);
    QStringList angle_texts() const;
    // The angles typed, "." or the locale's decimal separator accepted.
    workflow::Angles angles() const;
    std::string field_text(const QLineEdit& field) const;
    void report(const QString& message);
    void show_busy(const QString& message, int maximum);
    // A new stop request for a file job, heard also when the window closes.
    const std::atomic<bool>* new_job_stop();
    void end_busy();
    void remember_recent(const QString& file_name);
    void fill_recent_menu();
    // Runs `work` on a thread of its own; the window waits for it when closed.
    void run_worker(std::function<void()> work);

    TextureView* texture_view_ = nullptr;
    ProjectionView* projection_view_ = nullptr;
    GlobeView* globe_view_ = nullptr;
    QUndoStack* undo_stack_ = nullptr;
    AngleHistory* angle_history_ = nullptr;
    SphereViews* sphere_views_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QLineEdit* latitude_ = nullptr;
    QLineEdit* longitude_ = nullptr;
    QLineEdit* scroll_ = nullptr;
    QAction* open_action_ = nullptr;
    QAction* save_action_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QAction* save_as_action_ = nullptr;
    QAction* merge_action_ = nullptr;
    QAction* edit_action_ = nullptr;
    MergePreview* merge_preview_ = nullptr;
    EditorWatch* editor_watch_ = nullptr;
    projection::Resample resample_ = projection::Resample::Nearest;
    QList<QAction*> resample_actions_;

    QString texture_name_;
    std::shared_ptr<const workflow::LoadedTexture> texture_;
    std::shared_ptr<const Picture> display_texture_;  // the reduced copy
    std::shared_ptr<Loaded> shown_texture_;           // both of them

    bool loading_ = false;
    bool load_cancelled_ = false;  // the load running is not wanted any more
    QString next_open_;
    bool saving_ = false;  // a save, merge or unprojection runs
    // While closing asks whether to close, a merge that ends waits for the
    // answer instead of opening its preview, which would take the keys meant
    // for the question.
    bool asking_to_close_ = false;
    bool preview_held_ = false;  // a merge ended while closing was asked
    std::shared_ptr<std::atomic<bool>> job_stop_;
    QStringList saved_angles_;   // the angle texts last saved, or those at the texture's opening
    QString saved_projection_;   // the projection last saved under the default name
    QStringList edited_angles_;  // of the projection in the editor
    QString later_painting_;     // an editor's save that came while a job ran, merged once it ends
    QString merge_making_;       // the hidden file of the merge being made, until finish_merge takes it
    QString merge_file_;         // the hidden file of the merge previewed
    QString merge_output_;       // the name it is saved under, as the preview says
    QString merge_painted_;
    std::shared_ptr<Loaded> merge_result_;
    // Run on the window's thread once a save succeeded.
    std::function<void(const QString&)> after_save_;
    bool projecting_ = false;
    bool projection_wanted_ = false;  // angles changed while a projection ran
    std::uint64_t generation_ = 0;    // of the angles typed last
    std::shared_ptr<std::atomic<bool>> projection_stop_;
    std::unique_ptr<const LiveProjection> live_projection_;
    std::int32_t projected_width_ = 0;  // of the projection asked for last
    QList<QPointer<QThread>> workers_;
};

}  // namespace orbenza::studio
