#include "picture_dialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>
#include <utility>

#include "application.h"
#include "controls.h"
#include "picture.h"
#include "texts.h"

namespace orbenza::qt {

namespace {

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Side of the preview box: room for a thumbnail without crowding the list.
constexpr int kPreviewBoxSide = 160;
// The full-size window opens no larger than this; it scrolls beyond.
constexpr QSize kFullSizeWindowMax(1200, 800);

// Preview loads run on threads of their own, two at most: a dropped load
// cannot be stopped midway, and a second thread lets the newest one start
// beside it; more would only hold more pictures nobody will see.
constexpr int kLoadThreads = 2;

class LoadPool : public QThreadPool {
public:
    LoadPool() { setMaxThreadCount(kLoadThreads); }
};

QThreadPool& load_pool() {
    static LoadPool pool;  // waits for its loads when the program ends
    return pool;
}

// The toolkit's file dialog, told to confirm through its owner before it
// closes on a confirmed name.
class PictureFileDialog : public QFileDialog {
public:
    PictureFileDialog(QWidget* parent, TOpenPictureDialog& owner) : QFileDialog(parent), owner_(owner) {}

protected:
    void done(int result) override {
        if (result == QDialog::Accepted) {
            const QStringList files = selectedFiles();
            if (!files.isEmpty() && !owner_.Confirm(files.first().toStdString())) return;
        }
        QFileDialog::done(result);
    }

private:
    TOpenPictureDialog& owner_;
};

}  // namespace

QStringList name_filters(std::string_view filter) {
    QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        const QString shown = "(" + patterns + ")";
        filters << (description.endsWith(shown) ? description : description + " " + shown);
    }
    return filters;
}

// --- TPicturePreview ------------------------------------------------------------------

// What a load found: the picture, its size when it loaded, and the picture
// fitted into the box.
struct TPicturePreview::Loaded {
    orbenza::Picture picture;
    bool sized = false;
    int width = 0, height = 0;
    QImage thumbnail;
};

// The pane as its loads see it, kept alive by those still running.
struct TPicturePreview::Loads {
    std::atomic<std::uint64_t> newest{0};  // number of the load last asked for
    std::mutex mutex;
    TPicturePreview* pane = nullptr;  // under `mutex`; null once the pane is gone
};

TPicturePreview::TPicturePreview(QWidget* parent)
    : QWidget(parent),
      caption_(new QLabel(text_of(texts::kPreviewCaption), this)),
      box_(new QLabel(this)),
      full_size_(new QToolButton(this)),
      loads_(std::make_shared<Loads>()) {
    loads_->pane = this;
    setObjectName("preview");
    caption_->setObjectName("previewCaption");
    caption_->setTextFormat(Qt::PlainText);
    box_->setObjectName("previewBox");
    box_->setFixedSize(kPreviewBoxSide, kPreviewBoxSide);
    box_->setFrameShape(QFrame::StyledPanel);
    box_->setFrameShadow(QFrame::Sunken);
    box_->setAlignment(Qt::AlignCenter);
    full_size_->setObjectName("previewFullSize");
    full_size_->setToolTip(text_of(texts::kPreviewFullSizeHint));
    full_size_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));

    auto* top = new QHBoxLayout;
    top->addWidget(caption_, 1);
    top->addWidget(full_size_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(top);
    column->addWidget(box_);
    column->addStretch(1);

    connect(full_size_, &QToolButton::clicked, this, [this] { Application().Dispatch([this] { ShowFullSize(); }); });
    ShowBox();
}

TPicturePreview::~TPicturePreview() {
    const std::lock_guard lock(loads_->mutex);
    ++loads_->newest;  // loads still running drop their result
    loads_->pane = nullptr;
}

void TPicturePreview::ShowFile(const QString& path) {
    const std::uint64_t load = ++loads_->newest;
    path_ = path;
    picture_.clear();
    thumbnail_ = QImage();
    caption_->setText(text_of(texts::kPreviewCaption));
    ShowBox();
    loading_ = !path.isEmpty();
    if (!loading_) return;

    const QSize room = box_->contentsRect().size();
    load_pool().start([loads = loads_, load, file_name = path.toStdString(), room, hook = LoadHook] {
        if (loads->newest != load) return;  // moved on before this load began
        auto loaded = std::make_shared<Loaded>();
        // Previewing is a courtesy: a file that does not load just shows nothing.
        try {
            if (hook)
                hook(loaded->picture, file_name);
            else
                loaded->picture.load_from_file(file_name);
            if (!loaded->picture.empty()) {
                loaded->sized = true;
                loaded->width = int(loaded->picture.width());
                loaded->height = int(loaded->picture.height());
                // Only the box's worth of pixels is drawn; full size waits for the button.
                const QSize size(loaded->width, loaded->height);
                const bool too_big = size.width() > room.width() || size.height() > room.height();
                const QSize fitted = too_big ? size.scaled(room, Qt::KeepAspectRatio) : size;
                loaded->thumbnail = picture_image(loaded->picture, fitted.expandedTo(QSize(1, 1)));
            }
        } catch (...) {
            loaded->picture.clear();
            loaded->thumbnail = QImage();
        }
        // A dropped result is freed here, on this thread.
        const std::lock_guard lock(loads->mutex);
        if (loads->pane == nullptr || loads->newest != load) return;
        TPicturePreview* pane = loads->pane;
        QMetaObject::invokeMethod(
            pane, [pane, load, loaded] { pane->Show(load, *loaded); }, Qt::QueuedConnection);
    });
}

void TPicturePreview::WaitForLoads() {
    load_pool().waitForDone();
}

void TPicturePreview::Show(std::uint64_t load, Loaded& loaded) {
    if (load != loads_->newest) return;  // asked for another file since this one was posted
    loading_ = false;
    picture_ = std::move(loaded.picture);
    thumbnail_ = std::move(loaded.thumbnail);
    QString caption = text_of(texts::kPreviewCaption);
    if (loaded.sized) caption += QString::asprintf(texts::kPreviewSize.data(), loaded.width, loaded.height);
    caption_->setText(caption);
    ShowBox();
}

void TPicturePreview::ShowBox() {
    full_size_->setEnabled(!thumbnail_.isNull());
    if (thumbnail_.isNull()) {
        box_->setPixmap(QPixmap());
        box_->setText(text_of(texts::kPreviewEmpty));
        return;
    }
    box_->setPixmap(QPixmap::fromImage(thumbnail_));
}

QString TPicturePreview::CaptionText() const {
    return caption_->text();
}

QString TPicturePreview::BoxText() const {
    return box_->text();
}

QWidget* TPicturePreview::ShowFullSize() {
    if (thumbnail_.isNull()) return nullptr;
    const QImage image = picture_image(picture_);
    auto* window = new QDialog(this->window());
    window->setObjectName("previewWindow");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(path_);
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap::fromImage(image));
    auto* scroll = new QScrollArea;
    scroll->setWidget(picture);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    const QSize frame(2 * scroll->frameWidth(), 2 * scroll->frameWidth());
    window->resize((image.size() + frame).boundedTo(kFullSizeWindowMax));
    window->open();
    return window;
}

// --- TOpenPictureDialog ---------------------------------------------------------------

TOpenPictureDialog::TOpenPictureDialog(QWidget* form, const char* name) : QObject(form), form_(form) {
    setObjectName(name);
}

bool TOpenPictureDialog::Execute() {
    PictureFileDialog dialog(form_, *this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name reaches OnCanClose whether or not such a file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(name_filters(Filter));
    dialog.setSizeGripEnabled(true);

    auto* preview = new TPicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &TPicturePreview::ShowFile);

    if (!FileName.empty()) {
        dialog.selectFile(QString::fromStdString(FileName));
        preview->ShowFile(QString::fromStdString(FileName));
    }
    return dialog.exec() == QDialog::Accepted;
}

bool TOpenPictureDialog::Confirm(const std::string& file_name) {
    FileName = file_name;
    bool can_close = true;
    Application().Dispatch([this, &can_close] {
        if (OnCanClose) OnCanClose(can_close);
    });
    return can_close;
}

}  // namespace orbenza::qt
