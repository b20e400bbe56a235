// Orbenza Studio: a texture and its projection side by side, the projection
// following the angles as they are typed, saved full size as orbenza-cli
// saves it. Files are read, projected and written on worker threads; the
// window only shows what they give back.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSplitter;
class QThread;
class QToolBar;
class QUndoStack;

namespace orbenza {
class Picture;
namespace workflow {
struct LoadedTexture;
struct Angles;
}  // namespace workflow
}  // namespace orbenza

namespace orbenza::studio {

class AngleHistory;
class GlobeView;
class ProjectionView;
class SphereViews;
class TextureView;

// What the command line asks for: the angles as texts (orbenza-cli's
// defaults) and a texture to open, if any.
struct StartOptions {
    QString latitude = QStringLiteral("45");
    QString longitude = QStringLiteral("180");
    QString scroll = QStringLiteral("90");
    QString texture;
};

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

    QString texture_name() const { return texture_name_; }
    const QImage& texture_image() const;
    const QImage& projection_image() const;
    QLineEdit* latitude_field() const { return latitude_; }
    QLineEdit* longitude_field() const { return longitude_; }
    QLineEdit* scroll_field() const { return scroll_; }
    TextureView* texture_view() const { return texture_view_; }
    GlobeView* globe_view() const { return globe_view_; }
    SphereViews* sphere_views() const { return sphere_views_; }

signals:
    void texture_opened(const QString& file_name);
    // The projection view shows the angles typed last.
    void projection_shown();
    void saved(const QString& file_name);
    // Any failure told to the user, as the message box shows it.
    void failed(const QString& message);

protected:
    // Tells the user of a failure: a message box. Tests replace it.
    virtual void show_error(const QString& message);
    void closeEvent(QCloseEvent* event) override;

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
    void start_projection();
    void finish_projection(std::uint64_t generation, const QImage& image, const QString& error);
    void finish_save(const QString& file_name, const QString& error);
    // The angles typed, "." or the locale's decimal separator accepted.
    workflow::Angles angles() const;
    std::string field_text(const QLineEdit& field) const;
    void report(const QString& message);
    void show_busy(const QString& message, int maximum);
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

    QString texture_name_;
    std::shared_ptr<const workflow::LoadedTexture> texture_;
    std::shared_ptr<const Picture> display_texture_;  // the reduced copy

    bool loading_ = false;
    QString next_open_;
    bool saving_ = false;
    bool projecting_ = false;
    bool projection_wanted_ = false;  // angles changed while a projection ran
    std::uint64_t generation_ = 0;    // of the angles typed last
    std::shared_ptr<std::atomic<bool>> projection_stop_;
    std::atomic<bool> closing_{false};
    QList<QPointer<QThread>> workers_;
};

}  // namespace orbenza::studio
