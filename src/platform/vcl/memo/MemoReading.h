// What screen readers read of the memo and do with it: its text and its caret and selection, in QString's
// counting (each line break one character), over the memo's text (MemoText) and its editor; and where a
// place shows on screen. The accessibility interface (MemoAccessible.h) reads the memo through this alone.
//
//   CharacterCount ... UnitAt      the text: offsets and places, a range, a line, a word
//   Caret ... Replace              the caret and the selection, and the one edit a tool makes
//   RowSpanAt ... Show             the screen: a place's row, a character's rectangle, the place at a point
#pragma once

#include "MemoPosition.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <utility>

class MemoViewPrivate;

class MemoReading {
public:
    explicit MemoReading(MemoViewPrivate& memo) : Memo(memo) {}

    qint64 CharacterCount() const;
    qint64 OffsetOf(MemoPosition p) const;
    // The place at an offset, clamped to the text.
    MemoPosition PositionAtOffset(qint64 offset) const;
    // The whole text, lines joined by '\n' (asked for by a tool, never sent with an event).
    QString Text() const;
    // The text between two places, lines joined by '\n'.
    QString TextBetween(MemoPosition from, MemoPosition to) const;
    qsizetype LineCount() const;
    // The UTF-16 units in the line.
    qsizetype LineLength(qsizetype line) const;
    // The columns of the character, word or sentence (a QTextBoundaryFinder type) at p.
    std::pair<qsizetype, qsizetype> UnitAt(MemoPosition p, int boundaryType) const;

    MemoPosition Caret() const;
    MemoPosition Anchor() const;
    void Select(MemoPosition anchor, MemoPosition caret);
    // Moves the caret, leaving no selection.
    void MoveCaret(MemoPosition p);
    void Replace(MemoPosition from, MemoPosition to, const QString& text);

    // The columns of the row on screen that holds p (without word wrap: the whole line); the last row of
    // a line reaches the line's end.
    struct RowSpan {
        qsizetype Begin = 0;
        qsizetype End = 0;
        bool Last = true;
    };
    RowSpan RowSpanAt(MemoPosition p) const;
    // Where the character at p shows in the viewport, nothing when it is off screen.
    std::optional<QRect> CharacterRect(MemoPosition p) const;
    // The place nearest a point of the viewport.
    MemoPosition PositionAtPoint(QPoint point) const;
    // Scrolls as little as needed for p's row to show.
    void Show(MemoPosition p);

private:
    MemoViewPrivate& Memo;
};
