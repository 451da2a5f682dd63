// The memo's text as the toolkit counts it, over the line store: places in UTF-16 columns.
//
//   LineLength, LastLine, EndOfText    the size of a line, of the text
//   Clamp                              a place moved onto the text, at the start of a character
//   ByteOffset, ColumnOfByte           a column and its UTF-8 byte in the line
//   Text, TextBetween                  the text of part of a line, or between two places
//   Offset, PositionOf, CharacterCount places as screen readers count them: each line break one
//
// The rule it keeps: a question about a place reads only that place's line, never the whole text.
#pragma once

#include "LineStore.h"
#include "MemoPosition.h"

#include <QString>

#include <cstddef>

class MemoText {
public:
    explicit MemoText(const LineStore& lines) : Lines(lines) {}

    qsizetype LineLength(qsizetype line) const;
    qsizetype LastLine() const { return Lines.LineCount() - 1; }
    MemoPosition EndOfText() const;
    MemoPosition Clamp(MemoPosition p) const;
    std::size_t ByteOffset(qsizetype line, qsizetype column) const;
    // The column of a byte offset, which starts a character.
    qsizetype ColumnOfByte(qsizetype line, std::size_t byte) const;
    QString Text(qsizetype line, qsizetype from, qsizetype to) const;
    // The text from one place to a later one, lines joined by '\n'.
    QString TextBetween(MemoPosition from, MemoPosition to) const;

    qint64 Offset(MemoPosition p) const;
    // The place at an offset, clamped to the text.
    MemoPosition PositionOf(qint64 offset) const;
    qint64 CharacterCount() const { return Lines.Utf16Count() + Lines.LineCount() - 1; }

private:
    const LineStore& Lines;
};
