// The operator's mouse on the memo, all of it: a left press places the caret (with Shift it extends the
// selection) and starts selecting, a move while selecting extends the selection and, past the top or the
// bottom of the view, scrolls it a row at a time while the mouse stays there; a release ends selecting;
// a double click selects a word; a middle click pastes the primary selection. What the operator selected
// goes to the primary selection. A press ends the input method's composition where it is. Each event
// returns what it changed (MemoEdited); the view follows up.
#pragma once

#include "MemoEditor.h"
#include "MemoShownRows.h"
#include "MemoText.h"

#include <QBasicTimer>
#include <QPointF>

#include <optional>

class QMouseEvent;
class QObject;
class QWidget;

class MemoMouse {
public:
    // view: the widget whose timer events come back through TimerFired; viewport: where the text shows.
    MemoMouse(MemoEditor& editor, MemoShownRows& shown, const MemoText& places, QObject& view,
              const QWidget& viewport);

    // A press, move, release or double click, with the view scrolled `across` pixels sideways: what it
    // changed, or nothing when it was not the memo's.
    std::optional<MemoEdited> Event(const QMouseEvent& e, qreal across);
    // What the timer changed, or nothing when it was not the mouse's.
    std::optional<MemoEdited> TimerFired(int id, qreal across);

private:
    std::optional<MemoEdited> Pressed(const QMouseEvent& e, qreal across);
    std::optional<MemoEdited> Moved(const QMouseEvent& e, MemoPosition at);
    std::optional<MemoEdited> Released(const QMouseEvent& e);
    std::optional<MemoEdited> DoubleClicked(const QMouseEvent& e, MemoPosition at);
    MemoPosition PositionAt(QPointF point, qreal across) const;

    MemoEditor& Editor;
    MemoShownRows& Shown;
    const MemoText& Places;
    QObject& View;
    const QWidget& Viewport;
    bool Selecting = false;
    QPointF LastPoint;
    QBasicTimer AutoScroll;
};
