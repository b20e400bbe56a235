/*
 * Builds the Save As dialog: a file name with a browse button, a deflate level for PNG and TIFF,
 * and a JPEG quality. Both numbers start from the values stored under the two settings keys, or
 * from the WriteOptions defaults when none are stored. Editing the name enables only the field
 * that the extension's format uses, and it disables Save while the name is empty. file_name and
 * write_options read the fields as they stand, and remember writes the two numbers back under the
 * same keys.
 */
#include "save_as_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "studio_texts.h"
#include "studio_window.h"

namespace orbenza::studio {

namespace {

using workflow::translated;

// These keys are shared by the constructor, which reads them, and remember, which writes them;
// renaming one loses the stored choice.
const QString kCompression = QStringLiteral("saveAs/compression");
const QString kQuality = QStringLiteral("saveAs/quality");

}  // namespace

SaveAsDialog::SaveAsDialog(const QString& suggested, QWidget* parent) : QDialog(parent) {
    setWindowTitle(shown(translated("Save Projection As")));
    const formats::WriteOptions defaults;
    const QSettings stored = studio_settings();

    name_ = new QLineEdit(suggested, this);
    name_->setMinimumWidth(420);
    auto* browse = new QPushButton(shown(translated("&Browse...")), this);
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &SaveAsDialog::browse);
    auto* name_row = new QHBoxLayout;
    name_row->addWidget(name_, 1);
    name_row->addWidget(browse);

    compression_ = new QSpinBox(this);
    compression_->setRange(0, 9);
    // A stored number outside 0 to 9 is clamped by the spin box's range, so a stale or hand-edited
    // setting cannot give an out-of-range level.
    compression_->setValue(stored.value(kCompression, defaults.compression).toInt());
    compression_->setToolTip(shown(translated("Deflate level of PNG and TIFF outputs, 0 (fastest) to 9 (smallest)")));
    quality_ = new QSpinBox(this);
    quality_->setRange(1, 100);
    quality_->setValue(stored.value(kQuality, defaults.quality).toInt());
    quality_->setToolTip(shown(translated("Quality of JPEG outputs, 1 to 100")));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(shown(translated("&Save")));
    buttons->button(QDialogButtonBox::Cancel)->setText(shown(translated("Cancel")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(shown(translated("File (the format follows the extension):")), name_row);
    form->addRow(shown(translated("PNG and TIFF compression:")), compression_);
    form->addRow(shown(translated("JPEG quality:")), quality_);
    form->addRow(buttons);

    // follow_extension is also called once below, because textChanged fires only on later edits
    // and the suggested name must set the two fields' states from the start.
    connect(name_, &QLineEdit::textChanged, this, &SaveAsDialog::follow_extension);
    connect(name_, &QLineEdit::textChanged, this,
            [buttons](const QString& text) { buttons->button(QDialogButtonBox::Save)->setEnabled(!text.isEmpty()); });
    follow_extension();
}

QString SaveAsDialog::file_name() const {
    return name_->text();
}

formats::WriteOptions SaveAsDialog::write_options() const {
    formats::WriteOptions options;
    // Only these two fields come from the dialog; every other WriteOptions field keeps its
    // default.
    options.compression = compression_->value();
    options.quality = quality_->value();
    return options;
}

void SaveAsDialog::remember() const {
    QSettings stored = studio_settings();
    stored.setValue(kCompression, compression_->value());
    stored.setValue(kQuality, quality_->value());
}

void SaveAsDialog::browse() {
    // Replacing a file is asked about once, when saving.
    const QString chosen = QFileDialog::getSaveFileName(
        this, windowTitle(), name_->text(),
        shown(translated("PNG (*.png);;TIFF (*.tif *.tiff);;JPEG (*.jpg *.jpeg);;BMP (*.bmp);;All files (*)")), nullptr,
        QFileDialog::DontConfirmOverwrite);
    // A cancelled file dialog returns an empty string, which leaves the typed name as it was.
    if (!chosen.isEmpty()) name_->setText(chosen);
}

void SaveAsDialog::follow_extension() {
    // The format is judged from the name as the system encodes it. For example, "out.jpg" enables
    // only quality, "out.tif" only compression, and a name of any other format disables both.
    const auto format = formats::format_of_name(local_name(name_->text()));
    compression_->setEnabled(format == formats::FileFormat::Png || format == formats::FileFormat::Tiff);
    quality_->setEnabled(format == formats::FileFormat::Jpeg);
}

}  // namespace orbenza::studio
