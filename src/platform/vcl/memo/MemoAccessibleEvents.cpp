/*
 * Builds the Qt accessibility event that fits a change in a memo and hands it to Send(), which
 * passes it to the sink if one is set and otherwise to Qt. Nothing here checks Listening() before
 * building an event, so that is up to the caller.
 */
#include "MemoAccessibleEvents.h"

#include <QAccessibleEvent>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

int ToInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

memo_accessibility::EventSink Sink = nullptr;

// The event lives on the caller's stack, so a sink must not keep the pointer after it returns.
void Send(QAccessibleEvent& event) {
    if (Sink)
        Sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

} // namespace

namespace memo_accessibility {

bool Listening() {
    return Sink != nullptr || QAccessible::isActive();
}

void ListenInstead(EventSink sink) {
    Sink = sink;
}

void Inserted(QWidget& memo, qint64 offset, const QString& text) {
    QAccessibleTextInsertEvent event(&memo, ToInt(offset), text);
    Send(event);
}

void Removed(QWidget& memo, qint64 offset, qint64 length) {
    // Tools need the right count; the toolkit's own text controls send blanks where the text is gone.
    QAccessibleTextRemoveEvent event(&memo, ToInt(offset), QString(ToInt(length), u' '));
    Send(event);
}

void Replaced(QWidget& memo, qint64 offset, const QString& removed, const QString& inserted) {
    // An empty side selects the simpler event; if both are empty, an insertion of no text is sent.
    if (removed.isEmpty()) {
        Inserted(memo, offset, inserted);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(&memo, ToInt(offset), removed);
        Send(event);
    } else {
        QAccessibleTextUpdateEvent event(&memo, ToInt(offset), removed, inserted);
        Send(event);
    }
}

void CaretMoved(QWidget& memo, qint64 caret, bool selectionChanged, qint64 selectionStart,
                qint64 selectionEnd) {
    // The selection event goes first and already carries the caret; the cursor event follows in
    // either case.
    if (selectionChanged) {
        QAccessibleTextSelectionEvent event(&memo, ToInt(selectionStart), ToInt(selectionEnd));
        event.setCursorPosition(ToInt(caret));
        Send(event);
    }
    QAccessibleTextCursorEvent event(&memo, ToInt(caret));
    Send(event);
}

} // namespace memo_accessibility
