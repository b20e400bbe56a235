// The angle fields' history: every committed change of the latitude,
// longitude and scroll texts is one step of an undo stack, whether typed
// (one step per edit finished with Enter or by leaving the field, not per
// key), stepped with the arrow keys, picked on the texture or dragged on the
// globe (one step per drag).
#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "picture_files.h"

class QLineEdit;
class QUndoStack;

namespace orbenza::studio {

struct AngleTexts {
    QString latitude;
    QString longitude;
    QString scroll;
    friend bool operator==(const AngleTexts&, const AngleTexts&) = default;
};

class AngleHistory : public QObject {
    Q_OBJECT

public:
    AngleHistory(QLineEdit* latitude, QLineEdit* longitude, QLineEdit* scroll, QUndoStack* stack,
                 QObject* parent = nullptr);

    AngleTexts texts() const;
    // The fields' angles, "." or the fields' decimal separator accepted;
    // empty while one cannot be read.
    std::optional<workflow::Angles> angles() const;

    // Shows `to` as one undo step named `description` (nothing when the
    // fields show it already).
    void change(const AngleTexts& to, const QString& description);
    // Shows `to` without a step: a change still under way (a drag), made one
    // step by commit().
    void preview(const AngleTexts& to);
    void commit(const QString& description);
    // Adds `delta` degrees to one angle, longitude and scroll kept in
    // [0, 360) and latitude in [-90, 90].
    enum class Angle { Latitude, Longitude, Scroll };
    void step(Angle angle, double delta);

    // Shows `texts` in the fields; undo and redo use it.
    void show(const AngleTexts& texts);

    // An angle as the fields show it: the shortest text that reads back as
    // `degrees` rounded to `decimals` places.
    static QString text_of(double degrees, int decimals = 6);

private:
    void commit_typed();
    void set_fields(const AngleTexts& to);

    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLineEdit* scroll_;
    QUndoStack* stack_;
    AngleTexts committed_;  // what the last step left
};

}  // namespace orbenza::studio
