// The operator's mouse on the memo, all of it: a left press places the caret (with Shift it extends the
// selection) and starts selecting, a move while selecting extends the selection and, past the top or the
// bottom of the view, scrolls it a row at a time while the mouse stays there; a release ends selecting;
// a double click selects a word; a middle click pastes the primary selection. What the operator selected
// goes to the primary selection. A press ends the input method's composition where it is.
#pragma once

#include "MemoEditor.h"

#include <QBasicTimer>
#include <QPointF>

class QMouseEvent;
class QObject;
class QWidget;

class MemoMouse {
public:
    // view: the widget whose timer events come back through TimerFired; viewport: where the text shows.
    MemoMouse(MemoEditor& editor, MemoEditorHost& host, QObject& view, const QWidget& viewport);

    // A press, move, release or double click; whether it was the memo's.
    bool Event(const QMouseEvent& e);
    // Whether the timer was the mouse's (and did its work).
    bool TimerFired(int id);

private:
    bool Pressed(const QMouseEvent& e);
    bool Moved(const QMouseEvent& e);
    bool Released(const QMouseEvent& e);
    bool DoubleClicked(const QMouseEvent& e);

    MemoEditor& Editor;
    MemoEditorHost& Host;
    QObject& View;
    const QWidget& Viewport;
    bool Selecting = false;
    QPointF LastPoint;
    QBasicTimer AutoScroll;
};
