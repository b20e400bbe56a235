/*
 * Keeps the three angle fields and an undo stack in step. Each committed change becomes an
 * AngleChange holding the texts before and after, and its undo and redo write them back through
 * show(). committed_ holds the texts the last step left, so commit() pushes only when the fields
 * differ from it. preview() writes the fields without moving committed_, which lets a drag show
 * many texts and still end as one step. Typed edits reach commit() through editingFinished, and
 * only when all three texts read as angles.
 */
#include "angle_history.h"

#include <QLineEdit>
#include <QLocale>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

#include "messages.h"

namespace orbenza::studio {

namespace {

// One undo step holding all three texts, so undo and redo restore the fields together. Going
// through show() also moves committed_, so the next commit compares with what the stack now shows.
class AngleChange : public QUndoCommand {
public:
    AngleChange(AngleHistory& history, AngleTexts before, AngleTexts after, const QString& description)
        : QUndoCommand(description), history_(history), before_(std::move(before)), after_(std::move(after)) {}

    void undo() override { history_.show(before_); }
    void redo() override { history_.show(after_); }

private:
    AngleHistory& history_;
    AngleTexts before_;
    AngleTexts after_;
};

// Gives the parser "." as separator. In a locale with a decimal comma, "12,5" becomes "12.5", and
// a full stop typed there is kept, so either form reads.
std::string field_text(const QLineEdit& field) {
    QString text = field.text();
    const QString separator = field.locale().decimalPoint();
    if (separator != QStringLiteral(".")) text.replace(separator, QStringLiteral("."));
    return text.toStdString();
}

}  // namespace

AngleHistory::AngleHistory(QLineEdit* latitude, QLineEdit* longitude, QLineEdit* scroll, QUndoStack* stack,
                           QObject* parent)
    : QObject(parent), latitude_(latitude), longitude_(longitude), scroll_(scroll), stack_(stack) {
    // The starting texts are the baseline, so the first edit is compared with what the fields held
    // at construction, not with empty texts.
    committed_ = texts();
    for (QLineEdit* field : {latitude_, longitude_, scroll_})
        connect(field, &QLineEdit::editingFinished, this, &AngleHistory::commit_typed);
}

AngleTexts AngleHistory::texts() const {
    return {latitude_->text(), longitude_->text(), scroll_->text()};
}

std::optional<workflow::Angles> AngleHistory::angles() const {
    try {
        return workflow::angles_of(field_text(*latitude_), field_text(*longitude_), field_text(*scroll_));
    } catch (...) {
        return std::nullopt;
    }
}

void AngleHistory::change(const AngleTexts& to, const QString& description) {
    preview(to);
    commit(description);
}

void AngleHistory::preview(const AngleTexts& to) {
    if (to != texts()) set_fields(to);
}

void AngleHistory::commit(const QString& description) {
    const AngleTexts now = texts();
    // Unchanged texts push nothing, so leaving a field without editing it, or a drag ending where
    // it began, adds no step.
    if (now == committed_) return;
    // The fields show `now` already: the step's first redo changes nothing.
    stack_->push(new AngleChange(*this, committed_, now, description));
}

void AngleHistory::commit_typed() {
    // A text that is no angle is left to be mended; it is not a step.
    if (!angles()) return;
    commit(QString::fromStdString(workflow::translated("Type angles")));
}

void AngleHistory::step(Angle angle, double delta) {
    const std::optional<workflow::Angles> now = angles();
    if (!now) return;
    AngleTexts to = texts();
    // Maps any degrees into [0, 360): -10 gives -10 - 360*floor(-0.03) = 350, and 370 gives 10.
    // Latitude is clamped instead, so 85 + 10 stays 90.
    const auto turn = [](double degrees) { return degrees - 360 * std::floor(degrees / 360); };
    switch (angle) {
        case Angle::Latitude: to.latitude = text_of(std::clamp(now->phi0_deg + delta, -90.0, 90.0)); break;
        case Angle::Longitude: to.longitude = text_of(turn(now->lambda0_deg + delta)); break;
        case Angle::Scroll: to.scroll = text_of(turn(double(now->sigma_deg) + delta)); break;
    }
    change(to, QString::fromStdString(workflow::translated("Step angles")));
}

void AngleHistory::show(const AngleTexts& to) {
    // committed_ is set before the fields, so the editingFinished a field may send afterwards
    // finds nothing new to commit.
    committed_ = to;
    set_fields(to);
}

void AngleHistory::set_fields(const AngleTexts& to) {
    // Each field tells its change, so every view follows.
    latitude_->setText(to.latitude);
    longitude_->setText(to.longitude);
    scroll_->setText(to.scroll);
}

QString AngleHistory::text_of(double degrees, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // With 6 decimals, 12.3456789 becomes 12.345679, and -0.0000001 rounds to -0, which the next
    // line turns into 0.
    double rounded = std::round(degrees * scale) / scale;
    if (rounded == 0) rounded = 0;  // no "-0"
    return QString::number(rounded, 'f', QLocale::FloatingPointShortest);
}

}  // namespace orbenza::studio
