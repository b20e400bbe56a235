// The picture dialog: the toolkit's own (not the desktop's) file-open dialog
// with a preview pane beside the file list. Confirming a name stores it as
// FileName, then asks OnCanClose whether the dialog may close.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "picture.h"

class QLabel;
class QToolButton;

namespace orbenza::qt {

// A filter in "description|pattern|description|pattern" form, as the toolkit
// wants it: one "description (patterns)" entry per pair.
QStringList name_filters(std::string_view filter);

// The preview pane: the picture's size under a caption, the picture fitted
// into a box, and a button that shows it at full size in a window of its own.
//
// Files are loaded in the background, so that a large picture never holds up
// the dialog: the pane shows its empty state at once and the picture when its
// load ends. Only the newest file's load may show anything; an older one still
// running is dropped, its result freed on its own thread. Loads outlive the
// pane without touching it.
class TPicturePreview : public QWidget {
public:
    explicit TPicturePreview(QWidget* parent = nullptr);
    ~TPicturePreview() override;

    // Starts showing the file `path`, or the empty box when it is no loadable
    // picture. Returns at once; the picture follows when loaded.
    void ShowFile(const QString& path);

    // Whether the file last asked for is still being loaded.
    bool Loading() const { return loading_; }

    // Loads `file_name` into `picture` on a background thread in place of
    // the picture's own loading (a test holds loads back with it). Taken by
    // each ShowFile as it stands then.
    std::function<void(orbenza::Picture& picture, const std::string& file_name)> LoadHook;

    // Returns when no load of any pane runs or waits to run.
    static void WaitForLoads();

    QString CaptionText() const;
    QString BoxText() const;
    bool HasPicture() const { return !thumbnail_.isNull(); }
    QToolButton* FullSizeButton() const { return full_size_; }

    // The full-size window, owned by the pane's window and closed by the user.
    QWidget* ShowFullSize();

private:
    struct Loaded;
    struct Loads;

    // Shows what the load numbered `load` found, unless a newer one was asked for.
    void Show(std::uint64_t load, Loaded& loaded);
    void ShowBox();

    QLabel* caption_;
    QLabel* box_;
    QToolButton* full_size_;
    orbenza::Picture picture_;
    QImage thumbnail_;  // the picture fitted into the box; null when none
    QString path_;
    bool loading_ = false;
    std::shared_ptr<Loads> loads_;  // shared with the loads still running
};

// A component of its form (no window of its own until Execute).
class TOpenPictureDialog : public QObject {
public:
    TOpenPictureDialog(QWidget* form, const char* name);

    std::string Filter = "Bitmaps (*.bmp)|*.bmp";

    // Full path of the last confirmed file; empty until the first one.
    std::string FileName;

    // Runs, through the application's dispatcher, when the user confirms a
    // name; leaving CanClose true lets the dialog close.
    std::function<void(bool& CanClose)> OnCanClose;

    // Shows the dialog modally over the form, its file box holding FileName.
    // True when a name was confirmed and the dialog closed.
    bool Execute();

    // What confirming `file_name` does: store it, ask OnCanClose. Returns
    // whether the dialog may close.
    bool Confirm(const std::string& file_name);

private:
    QWidget* form_;
};

}  // namespace orbenza::qt
