// Save As: the projection's name, its format by the extension, and the
// writer's choices the command line offers (--compression, --quality).
#pragma once

#include <QDialog>

#include "image.h"

class QLineEdit;
class QSpinBox;

namespace orbenza::studio {

class SaveAsDialog : public QDialog {
    Q_OBJECT

public:
    // `suggested` fills the name; the choices are those made last.
    explicit SaveAsDialog(const QString& suggested, QWidget* parent = nullptr);

    QString file_name() const;
    formats::WriteOptions write_options() const;
    // Keeps the choices for the next time.
    void remember() const;

private:
    void browse();
    void follow_extension();

    QLineEdit* name_ = nullptr;
    QSpinBox* compression_ = nullptr;
    QSpinBox* quality_ = nullptr;
};

}  // namespace orbenza::studio
