/*
 * Turns mouse events and the auto-scroll timer's ticks into caret moves, pastes and scrolling,
 * handing back what changed. A left press sets Selecting and LastPoint; moves and ticks then
 * extend the selection from the anchor that press left, until the release clears Selecting and
 * stops the timer. An empty optional means the event was not used here, while a release that ends
 * a selection returns a blank MemoEdited, so the caller can tell the two apart.
 */
#include "MemoMouse.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMouseEvent>
#include <QWidget>

namespace {

// While the mouse selects past the top or the bottom, the view scrolls a row this often.
constexpr int AUTO_SCROLL_MS = 50;

// What the operator selected goes to the X11 primary selection, where the platform has one.
void OfferSelection(const MemoEditor& editor) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // With nothing selected, the primary selection keeps what it held.
    if (editor.HasSelection() && clipboard->supportsSelection())
        clipboard->setText(editor.SelectedText(), QClipboard::Selection);
}

} // namespace

MemoMouse::MemoMouse(MemoEditor& editor, MemoShownRows& shown, const MemoText& places, QObject& view,
                     const QWidget& viewport)
    : Editor(editor), Shown(shown), Places(places), View(view), Viewport(viewport) {}

MemoPosition MemoMouse::PositionAt(QPointF point, qreal across) const {
    return Places.Clamp(Shown.PositionAt(point, across));
}

std::optional<MemoEdited> MemoMouse::Event(const QMouseEvent& e, qreal across) {
    switch (e.type()) {
    case QEvent::MouseButtonPress:
        return Pressed(e, across);
    case QEvent::MouseMove:
        return Moved(e, PositionAt(e.position(), across));
    case QEvent::MouseButtonRelease:
        return Released(e);
    case QEvent::MouseButtonDblClick:
        return DoubleClicked(e, PositionAt(e.position(), across));
    default:
        return std::nullopt;
    }
}

std::optional<MemoEdited> MemoMouse::Pressed(const QMouseEvent& e, qreal across) {
    if (Editor.Composing())
        QGuiApplication::inputMethod()->commit(); // a click ends the composition where it is
    // Worked out only after the commit, which can change the text and so the place under the
    // mouse; that is why Event passes no place here.
    const MemoPosition at = PositionAt(e.position(), across);
    if (e.button() == Qt::LeftButton) {
        Selecting = true;
        LastPoint = e.position();
        return Editor.MoveCaret(at, e.modifiers() & Qt::ShiftModifier);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (e.button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        MemoEdited edited = Editor.MoveCaret(at, false);
        edited += Editor.InsertAtCaret(clipboard->text(QClipboard::Selection));
        return edited;
    }
    return std::nullopt;
}

std::optional<MemoEdited> MemoMouse::Moved(const QMouseEvent& e, MemoPosition at) {
    if (!Selecting || !(e.buttons() & Qt::LeftButton))
        return std::nullopt;
    // Selecting past the top or the bottom scrolls the view while the mouse stays there.
    LastPoint = e.position();
    const qreal y = LastPoint.y();
    // With a height of 200, y = 199 is inside and y = 200 outside. A running timer is not started
    // again, since each move would then put off its next tick.
    const bool outside = y < 0 || y >= Viewport.height();
    if (outside && !AutoScroll.isActive())
        AutoScroll.start(AUTO_SCROLL_MS, &View);
    else if (!outside)
        AutoScroll.stop();
    return Editor.MoveCaret(at, true);
}

std::optional<MemoEdited> MemoMouse::Released(const QMouseEvent& e) {
    // Also the release after a double click, which never sets Selecting; DoubleClicked therefore
    // offers its word itself.
    if (e.button() != Qt::LeftButton || !Selecting)
        return std::nullopt;
    Selecting = false;
    AutoScroll.stop();
    OfferSelection(Editor);
    return MemoEdited{};
}

std::optional<MemoEdited> MemoMouse::DoubleClicked(const QMouseEvent& e, MemoPosition at) {
    if (e.button() != Qt::LeftButton)
        return std::nullopt;
    MemoEdited edited = Editor.SelectWordAt(at);
    OfferSelection(Editor);
    return edited;
}

std::optional<MemoEdited> MemoMouse::TimerFired(int id, qreal across) {
    if (id != AutoScroll.timerId())
        return std::nullopt;
    MemoEdited edited;
    const qreal y = LastPoint.y();
    if (y < 0 || y >= Viewport.height()) {
        // Taken before Scroll changes the top row.
        edited.ScrolledFrom = Shown.Top();
        Shown.Scroll(y < 0 ? -1 : 1);
    }
    // The mouse may be at rest, so its last point is looked up again: after the scroll it meets
    // another row, and the selection grows with it.
    edited += Editor.MoveCaret(PositionAt(LastPoint, across), true);
    return edited;
}
