// The studio window's views of the sphere and what acts on the angles:
// undo and redo, the graticule, the pole buttons and the arrow keys.
#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QUndoStack>

#include "angle_history.h"
#include "globe_view.h"
#include "messages.h"
#include "sphere_views.h"
#include "studio_window.h"
#include "texture_view.h"

namespace orbenza::studio {

namespace {

// An English text in the user's language, as Qt shows it.
QString translated(const char* english) {
    // The workflow's text comes back as a std::string, which fromStdString reads as UTF-8.
    return QString::fromStdString(workflow::translated(english));
}

// The arrow keys step the angles while a view has the focus: Up and Down
// the latitude, Left and Right the longitude, Page Up and Page Down the
// scroll, by one degree, or ten with Shift.
struct AngleKey {
    // Kept in English and translated only when the actions are made, once for each of the key's
    // two shortcuts.
    const char* name;
    Qt::Key key;
    AngleHistory::Angle angle;
    // The step without Shift; the Shift shortcut takes ten times it, so -1 becomes -10 degrees.
    double degrees;
};

// Each row makes two shortcuts below, but only its unshifted one is listed in the Angles menu.
const AngleKey kAngleKeys[] = {
    {workflow::english("Latitude +1 degree"), Qt::Key_Up, AngleHistory::Angle::Latitude, 1},
    {workflow::english("Latitude -1 degree"), Qt::Key_Down, AngleHistory::Angle::Latitude, -1},
    {workflow::english("Longitude +1 degree"), Qt::Key_Right, AngleHistory::Angle::Longitude, 1},
    {workflow::english("Longitude -1 degree"), Qt::Key_Left, AngleHistory::Angle::Longitude, -1},
    {workflow::english("Scroll +1 degree"), Qt::Key_PageUp, AngleHistory::Angle::Scroll, 1},
    {workflow::english("Scroll -1 degree"), Qt::Key_PageDown, AngleHistory::Angle::Scroll, -1},
};

}  // namespace

// The angle fields and the undo stack are passed on and connected to as they stand, so they are
// expected to exist before this runs.
void StudioWindow::build_sphere_views(QToolBar* angles) {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    texture_view_ = new TextureView(splitter_);
    projection_view_ = new ProjectionView(splitter_);
    globe_view_ = new GlobeView(splitter_);
    splitter_->addWidget(texture_view_);
    splitter_->addWidget(projection_view_);
    splitter_->addWidget(globe_view_);
    // Width beyond the views' own is shared 3:3:2, so 80 spare pixels give 30 to the texture, 30
    // to the projection and 20 to the globe.
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 3);
    splitter_->setStretchFactor(2, 2);
    setCentralWidget(splitter_);

    angle_history_ = new AngleHistory(latitude_, longitude_, scroll_, undo_stack_, this);
    sphere_views_ = new SphereViews(texture_view_, projection_view_, globe_view_, angle_history_, this);
    // Every edit of a field reaches the views at once, keystroke by keystroke, not only when
    // editing ends.
    for (QLineEdit* field : {latitude_, longitude_, scroll_})
        connect(field, &QLineEdit::textChanged, sphere_views_, &SphereViews::follow_angles);
    // An empty status clears the bar instead of showing an empty message over what was there.
    connect(sphere_views_, &SphereViews::status, this, [this](const QString& message) {
        if (message.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(message);
    });

    QMenu* edit = menuBar()->addMenu(translated("&Edit"));
    QAction* undo = edit->addAction(QIcon::fromTheme(QStringLiteral("edit-undo")), translated("&Undo"), undo_stack_,
                                    &QUndoStack::undo);
    undo->setShortcut(QKeySequence::Undo);
    // canUndoChanged is emitted only on a change, so the state before the first one is set here by
    // hand.
    undo->setEnabled(false);
    connect(undo_stack_, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    QAction* redo = edit->addAction(QIcon::fromTheme(QStringLiteral("edit-redo")), translated("&Redo"), undo_stack_,
                                    &QUndoStack::redo);
    // The keys are spelled out, so Ctrl+Shift+Z is redo on every platform.
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    redo->setEnabled(false);
    connect(undo_stack_, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);

    QMenu* view = menuBar()->addMenu(translated("&View"));
    QAction* graticule = view->addAction(translated("&Graticule"));
    graticule->setCheckable(true);
    graticule->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    graticule->setStatusTip(translated("Lines every 30 degrees of latitude and longitude over the texture"));
    // The texture view redraws on each toggle; the graticule starts hidden, matching the unchecked
    // action.
    connect(graticule, &QAction::toggled, texture_view_, &TextureView::set_graticule);
    QAction* fit = view->addAction(translated("&Fit Texture"), texture_view_, &TextureView::fit);
    fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

    QMenu* poles = menuBar()->addMenu(translated("&Angles"));
    QAction* north =
        poles->addAction(translated("&North Pole to Equator"), this, [this] { sphere_views_->pole_to_equator(true); });
    north->setStatusTip(translated("Bring the texture's north pole to the middle of the projection's equator"));
    QAction* south =
        poles->addAction(translated("&South Pole to Equator"), this, [this] { sphere_views_->pole_to_equator(false); });
    south->setStatusTip(translated("Bring the texture's south pole to the middle of the projection's equator"));
    angles->addSeparator();
    angles->addAction(north);
    angles->addAction(south);
    poles->addSeparator();
    // The keys act while a view has the focus, so that they still move the
    // cursor in the fields.
    for (const AngleKey& key : kAngleKeys) {
        // Takes `key` by reference, which holds because it is called only within this iteration;
        // `angle` is copied into the connected lambda, which outlives the loop.
        const auto add = [&](const QString& name, Qt::KeyboardModifiers modifiers, double degrees, QMenu* menu) {
            auto* action = new QAction(name, splitter_);
            action->setShortcut(QKeySequence(int(key.key) | int(modifiers)));
            // Parented to the splitter and limited to it and its children, the shortcuts fire only
            // while one of the three views has the focus, not the angle fields.
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            connect(action, &QAction::triggered, this,
                    [this, angle = key.angle, degrees] { angle_history_->step(angle, degrees); });
            splitter_->addAction(action);
            if (menu) menu->addAction(action);
        };
        add(translated(key.name), Qt::NoModifier, key.degrees, poles);
        // Same name, ten times the step, and left out of the menu.
        add(translated(key.name), Qt::ShiftModifier, 10 * key.degrees, nullptr);
    }
    // Starts the focus in a view, so the arrow keys turn the angles from the start.
    texture_view_->setFocus();
}

}  // namespace orbenza::studio
