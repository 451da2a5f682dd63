/*
 * Passes each question or request on to the part of the memo that holds the answer: the text's
 * offsets and ranges, the editor's caret, selection and edits, or the view's rows and rectangles,
 * keeping no copy, so that each call reads the memo as it then is.
 */
#include "MemoReading.h"

#include "MemoViewPrivate.h"
#include "QtText.h"

qint64 MemoReading::CharacterCount() const {
    return Memo.Places.CharacterCount();
}

qint64 MemoReading::OffsetOf(MemoPosition p) const {
    return Memo.Places.Offset(p);
}

MemoPosition MemoReading::PositionAtOffset(qint64 offset) const {
    return Memo.Places.PositionOf(offset);
}

QString MemoReading::Text() const {
    // Joins all lines before converting them, so each call costs time and memory in proportion to
    // the whole text.
    return ToQString(Memo.Lines.Joined("\n"));
}

QString MemoReading::TextBetween(MemoPosition from, MemoPosition to) const {
    return Memo.Places.TextBetween(from, to);
}

qsizetype MemoReading::LineCount() const {
    return Memo.Lines.LineCount();
}

qsizetype MemoReading::LineLength(qsizetype line) const {
    return Memo.Places.LineLength(line);
}

std::pair<qsizetype, qsizetype> MemoReading::UnitAt(MemoPosition p, int boundaryType) const {
    return Memo.Editor.UnitAt(p, boundaryType);
}

MemoPosition MemoReading::Caret() const {
    return Memo.Editor.Caret();
}

MemoPosition MemoReading::Anchor() const {
    return Memo.Editor.Anchor();
}

void MemoReading::Select(MemoPosition anchor, MemoPosition caret) {
    Memo.Editor.SetSelection(anchor, caret);
}

void MemoReading::MoveCaret(MemoPosition p) {
    Memo.Editor.MoveCaret(p, false);
}

void MemoReading::Replace(MemoPosition from, MemoPosition to, const QString& text) {
    Memo.Editor.Replace(from, to, text);
}

MemoReading::RowSpan MemoReading::RowSpanAt(MemoPosition p) const {
    return Memo.RowSpanAt(p);
}

std::optional<QRect> MemoReading::CharacterRect(MemoPosition p) const {
    return Memo.CharacterRect(p);
}

MemoPosition MemoReading::PositionAtPoint(QPoint point) const {
    return Memo.PositionAt(point);
}

void MemoReading::Show(MemoPosition p) {
    // Scrolling counts in rows, and a wrapped line has several, so the place is turned into its
    // row first.
    Memo.ShowRow(Memo.Layout.RowOf(p));
}
