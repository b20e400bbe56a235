// The merge before it is saved: the texture with the pixels the merge changes
// highlighted, before or after, and the merge's numbers. Save (Enter) keeps
// it, Discard (Escape) drops it.
#pragma once

#include <QDialog>
#include <QImage>

#include "bitmap.h"
#include "merge.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orbenza::studio {

class PictureView;

// A picture of `shown` size, transparent but where a pixel of `before` and
// `after` (of the same size) differs: there it is opaque, each full-size
// pixel marking the shown pixel it falls in.
QImage changed_pixels(const Bitmap& before, const Bitmap& after, QSize shown);

class MergePreview : public QDialog {
    Q_OBJECT

public:
    explicit MergePreview(QWidget* parent = nullptr);

    // `before` and `after` the texture's reduced copies, `changed` what
    // changed_pixels gives for them; `output` the name Save writes.
    void show_merge(const QImage& before, const QImage& after, const QImage& changed,
                    const projection::MergeReport& report, const QString& painted, const QString& output);

    // What the view shows now.
    const QImage& shown_image() const;
    QPushButton* before_after() const { return before_after_; }
    const QString& numbers() const { return numbers_text_; }

private:
    void redraw();

    PictureView* view_ = nullptr;
    QLabel* numbers_ = nullptr;
    QCheckBox* highlight_ = nullptr;
    QPushButton* before_after_ = nullptr;
    QPushButton* save_ = nullptr;
    QImage before_;
    QImage after_;
    QImage changed_;
    QString numbers_text_;
};

}  // namespace orbenza::studio
