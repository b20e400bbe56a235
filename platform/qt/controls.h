// The controls a form is made of: pictures, labels, edit fields and buttons,
// each placed at absolute pixel positions inside its form and named as the
// form designer named it.
#pragma once

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <functional>
#include <string>

#include "picture.h"

namespace orbenza::qt {

// A picture box. Its Picture is drawn stretched to fill the box exactly, by
// nearest pixel, whatever the picture's own size and aspect ratio.
class TImage : public QWidget {
public:
    TImage(QWidget* parent, const char* name, QRect bounds);

    orbenza::Picture Picture;

    // To be called whenever Picture was loaded, replaced or drawn on: the box
    // repaints from it the next time the window paints.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage shown_;  // Picture scaled to the box; null when out of date
};

// An opaque text label, sized to its text: white on black in its form's font.
class TLabel : public QLabel {
public:
    TLabel(QWidget* parent, const char* name, QPoint position, const std::string& caption);

protected:
    void changeEvent(QEvent* event) override;

private:
    void AutoSize();
};

// A one-line edit field.
class TEdit : public QLineEdit {
public:
    TEdit(QWidget* parent, const char* name, QRect bounds, const std::string& text);

    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& text) { setText(QString::fromStdString(text)); }
};

// A push button. It is never a default button: Enter and Space click it only
// while it has the focus. OnClick runs through the application's dispatcher.
class TButton : public QPushButton {
public:
    TButton(QWidget* parent, const char* name, QRect bounds, const std::string& caption);

    std::function<void()> OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The picture as the window shows it: a bitmap's pixels, an icon through the
// toolkit's icon reader; a null image for an empty picture or a metafile,
// which the toolkit cannot draw.
QImage picture_image(const orbenza::Picture& picture);

// `picture` stretched to `size` by nearest pixel (null for what
// picture_image cannot show).
QImage picture_image(const orbenza::Picture& picture, QSize size);

}  // namespace orbenza::qt
