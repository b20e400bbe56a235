/*
 * Shows a merge before it is saved. changed_pixels marks, on a picture the size of the view, every
 * place where two bitmaps differ. MergePreview holds before, after and that picture of marks.
 * show_merge stores them with the report's text and resets the toggle to after. redraw then
 * composes the shown image from the toggle and the highlight checkbox, and runs again each time
 * either of them changes. Save accepts the dialog and Discard rejects it.
 */
#include "merge_preview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <string>

#include "picture_view.h"
#include "studio_texts.h"

namespace orbenza::studio {

namespace {

using workflow::translated;

// The highlight: a colour no planet has much of.
constexpr QRgb kChanged = qRgb(255, 0, 200);

// Pixel x of two rows of the same format, compared as stored.
bool same_pixel(const std::uint8_t* before_row, const std::uint8_t* after_row, std::int32_t x, int bits) {
    // Pixels of whole bytes are compared as raw bytes, with no decoding.
    if (bits % 8 == 0) {
        const std::size_t bytes = std::size_t(bits / 8);
        return std::memcmp(before_row + std::size_t(x) * bytes, after_row + std::size_t(x) * bytes, bytes) == 0;
    }
    // Packed pixels are read from the high bits of each byte first; e.g. with bits = 4, x = 2
    // gives byte 1, shift 4, which is the high nibble, and x = 3 gives shift 0, the low nibble.
    const std::size_t bit = std::size_t(x) * std::size_t(bits);
    const int shift = 8 - bits - int(bit % 8);
    const int mask = (1 << bits) - 1;
    return (before_row[bit / 8] >> shift & mask) == (after_row[bit / 8] >> shift & mask);
}

}  // namespace

QImage changed_pixels(const Bitmap& before, const Bitmap& after, QSize shown) {
    QImage changed(shown, QImage::Format_ARGB32_Premultiplied);
    changed.fill(Qt::transparent);
    // If the sizes differ or the shown size is empty, no marks are made and the picture stays
    // transparent.
    if (before.width() != after.width() || before.height() != after.height() || shown.isEmpty()) return changed;
    // Files of another format come back in another pixel format: colours
    // are compared then.
    const bool same_format = before.format() == after.format();
    const int bits = before.format().bits_per_pixel;
    for (std::int32_t y = 0; y < before.height(); ++y) {
        const std::uint8_t* before_row = before.row(y);
        const std::uint8_t* after_row = after.row(y);
        auto* marks =
            reinterpret_cast<QRgb*>(changed.scanLine(int(std::int64_t(y) * shown.height() / before.height())));
        for (std::int32_t x = 0; x < before.width(); ++x) {
            if (same_format ? same_pixel(before_row, after_row, x, bits) : before.pixel(x, y) == after.pixel(x, y))
                continue;
            // Several full-size pixels can land on one shown pixel, and a change in any of them
            // marks it.
            marks[std::int64_t(x) * shown.width() / before.width()] = kChanged;
        }
    }
    return changed;
}

MergePreview::MergePreview(QWidget* parent) : QDialog(parent) {
    setWindowTitle(shown(translated("Merge Preview")));
    view_ = new PictureView(this);
    numbers_ = new QLabel(this);
    numbers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    highlight_ = new QCheckBox(shown(translated("&Highlight the pixels that change")), this);
    // The highlight starts on, and each toggle recomposes the image.
    highlight_->setChecked(true);
    connect(highlight_, &QCheckBox::toggled, this, &MergePreview::redraw);
    before_after_ = new QPushButton(shown(translated("Show &Before")), this);
    before_after_->setCheckable(true);
    before_after_->setAutoDefault(false);
    // The button is checked while before is shown, and its text names the view a press would
    // switch to.
    connect(before_after_, &QPushButton::toggled, this, [this](bool before) {
        before_after_->setText(shown(translated(before ? "Show &After" : "Show &Before")));
        redraw();
    });

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(QDialogButtonBox::Save);
    buttons->addButton(QDialogButtonBox::Discard)->setText(shown(translated("&Discard")));
    save_->setText(shown(translated("&Save")));
    save_->setDefault(true);  // Enter saves; Escape rejects, as any dialog
    connect(save_, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons->button(QDialogButtonBox::Discard), &QPushButton::clicked, this, &QDialog::reject);

    auto* controls = new QHBoxLayout;
    controls->addWidget(highlight_);
    controls->addWidget(before_after_);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(controls);
    layout->addWidget(numbers_);
    layout->addWidget(buttons);
    resize(900, 640);
}

void MergePreview::show_merge(const QImage& before, const QImage& after, const QImage& changed,
                              const projection::MergeReport& report, const QString& painted, const QString& output) {
    before_ = before;
    after_ = after;
    changed_ = changed;
    // Counts are written as plain decimal integers, without locale grouping.
    const auto number = [](std::int64_t n) { return std::to_string(n); };
    numbers_text_ = shown(
        translated("Merging %s gives %s.", {utf8(painted), utf8(output)}) + "\n" +
        translated("Painted projection pixels: %s of %s", {number(report.edited), number(report.projection_pixels)}) +
        "\n" + translated("Texture pixels changed: %s", {number(report.changed)}) + "\n" +
        translated("Conflicts: %s", {number(report.conflicts)}) + "\n" +
        translated("Colours not matched exactly: %s", {number(report.inexact)}) + "\n" +
        translated("Round trip: %s pixels differ from the painting", {number(report.round_trip_differences)}));
    numbers_->setText(numbers_text_);
    // Every new merge opens on after; if the button was checked, toggled redraws as well, before
    // the explicit call.
    before_after_->setChecked(false);
    redraw();
}

const QImage& MergePreview::shown_image() const {
    return view_->image();
}

void MergePreview::redraw() {
    // The copy is converted to a format QPainter can paint on, so the stored before and after stay
    // unmarked.
    QImage image = (before_after_->isChecked() ? before_ : after_).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (highlight_->isChecked() && !image.isNull()) {
        QPainter painter(&image);
        painter.setOpacity(0.75);
        // The marks are stretched over the whole image at three-quarter opacity.
        painter.drawImage(image.rect(), changed_);
    }
    view_->set_image(image);
}

}  // namespace orbenza::studio
