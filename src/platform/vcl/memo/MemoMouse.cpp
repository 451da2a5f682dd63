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
    if (editor.HasSelection() && clipboard->supportsSelection())
        clipboard->setText(editor.SelectedText(), QClipboard::Selection);
}

} // namespace

MemoMouse::MemoMouse(MemoEditor& editor, MemoEditorHost& host, QObject& view, const QWidget& viewport)
    : Editor(editor), Host(host), View(view), Viewport(viewport) {}

bool MemoMouse::Event(const QMouseEvent& e) {
    switch (e.type()) {
    case QEvent::MouseButtonPress:
        return Pressed(e);
    case QEvent::MouseMove:
        return Moved(e);
    case QEvent::MouseButtonRelease:
        return Released(e);
    case QEvent::MouseButtonDblClick:
        return DoubleClicked(e);
    default:
        return false;
    }
}

bool MemoMouse::Pressed(const QMouseEvent& e) {
    if (Editor.Composing())
        QGuiApplication::inputMethod()->commit(); // a click ends the composition where it is
    if (e.button() == Qt::LeftButton) {
        Editor.MoveCaret(Host.PositionAt(e.position()), e.modifiers() & Qt::ShiftModifier);
        Selecting = true;
        LastPoint = e.position();
        return true;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (e.button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        Editor.MoveCaret(Host.PositionAt(e.position()), false);
        Editor.InsertAtCaret(clipboard->text(QClipboard::Selection));
        return true;
    }
    return false;
}

bool MemoMouse::Moved(const QMouseEvent& e) {
    if (!Selecting || !(e.buttons() & Qt::LeftButton))
        return false;
    Editor.MoveCaret(Host.PositionAt(e.position()), true);
    // Selecting past the top or the bottom scrolls the view while the mouse stays there.
    LastPoint = e.position();
    const qreal y = LastPoint.y();
    const bool outside = y < 0 || y >= Viewport.height();
    if (outside && !AutoScroll.isActive())
        AutoScroll.start(AUTO_SCROLL_MS, &View);
    else if (!outside)
        AutoScroll.stop();
    return true;
}

bool MemoMouse::Released(const QMouseEvent& e) {
    if (e.button() != Qt::LeftButton || !Selecting)
        return false;
    Selecting = false;
    AutoScroll.stop();
    OfferSelection(Editor);
    return true;
}

bool MemoMouse::DoubleClicked(const QMouseEvent& e) {
    if (e.button() != Qt::LeftButton)
        return false;
    Editor.SelectWordAt(Host.PositionAt(e.position()));
    OfferSelection(Editor);
    return true;
}

bool MemoMouse::TimerFired(int id) {
    if (id != AutoScroll.timerId())
        return false;
    const qreal y = LastPoint.y();
    if (y < 0)
        Host.ScrollRows(-1);
    else if (y >= Viewport.height())
        Host.ScrollRows(1);
    Editor.MoveCaret(Host.PositionAt(LastPoint), true);
    return true;
}
