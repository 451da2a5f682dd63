// What changed in a memo, told to screen readers: the events are about the widget and carry the change
// only (an append's event holds the appended piece, never the whole log).
//
//   Listening, ListenInstead     whether a tool listens; a test may listen instead of the toolkit
//   Inserted, Removed, Replaced  the text changed at an offset (UTF-16 units, each line break one)
//   CaretMoved                   the caret, and the selection when it changed
//
// Build an event only while Listening(): it costs the text it carries.
#pragma once

#include <QString>

class QAccessibleEvent;
class QWidget;

namespace memo_accessibility {

// Whether an assistive tool listens.
bool Listening();
// Events go to the toolkit, which hands them to the platform's accessibility bridge while a tool
// listens. A test may listen instead (nullptr: back to the toolkit).
using EventSink = void (*)(QAccessibleEvent* event);
void ListenInstead(EventSink sink);

void Inserted(QWidget& memo, qint64 offset, const QString& text);
// The text from offset on, length characters long, went; only its length is known.
void Removed(QWidget& memo, qint64 offset, qint64 length);
void Replaced(QWidget& memo, qint64 offset, const QString& removed, const QString& inserted);
void CaretMoved(QWidget& memo, qint64 caret, bool selectionChanged, qint64 selectionStart,
                qint64 selectionEnd);

} // namespace memo_accessibility
