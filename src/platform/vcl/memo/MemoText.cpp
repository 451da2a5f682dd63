/*
 * Turns places in UTF-16 columns into bytes of the UTF-8 line store and back, so text is cut out
 * by byte range and converted to QString only for the part asked for.
 */
#include "MemoText.h"

#include "QtText.h"

#include <algorithm>

qsizetype MemoText::LineLength(qsizetype line) const {
    return static_cast<qsizetype>(Lines.Utf16Length(line));
}

std::size_t MemoText::ByteOffset(qsizetype line, qsizetype column) const {
    return Lines.ByteOfColumn(line, column);
}

qsizetype MemoText::ColumnOfByte(qsizetype line, std::size_t byte) const {
    return static_cast<qsizetype>(Lines.ColumnOfByte(line, byte));
}

MemoPosition MemoText::Clamp(MemoPosition p) const {
    // The line goes first, because the column is then measured in that line.
    p.Line = std::clamp<qsizetype>(p.Line, 0, Lines.LineCount() - 1);
    // The trip to a byte and back puts the column at the start of a character.
    p.Column = p.Column <= 0 ? 0 : ColumnOfByte(p.Line, ByteOffset(p.Line, p.Column));
    return p;
}

QString MemoText::Text(qsizetype line, qsizetype from, qsizetype to) const {
    const std::size_t begin = ByteOffset(line, from);
    const std::size_t end = ByteOffset(line, to);
    // An empty or reversed range gives an empty string.
    return end > begin ? ToQString(Lines.Line(line).substr(begin, end - begin)) : QString();
}

QString MemoText::TextBetween(MemoPosition from, MemoPosition to) const {
    QString text;
    for (qsizetype line = from.Line; line <= to.Line; ++line) {
        if (line != from.Line)
            text += u'\n';
        text +=
            Text(line, line == from.Line ? from.Column : 0, line == to.Line ? to.Column : LineLength(line));
    }
    return text;
}

MemoPosition MemoText::EndOfText() const {
    const qsizetype last = Lines.LineCount() - 1;
    return MemoPosition{last, LineLength(last)};
}

// ---- Places as a screen reader counts them ----

qint64 MemoText::Offset(MemoPosition p) const {
    // One for each earlier line break: with lines "ab" and "c", {1, 1} is 2 + 1 + 1 = 4.
    return Lines.Utf16Before(p.Line) + p.Line + p.Column;
}

MemoPosition MemoText::PositionOf(qint64 offset) const {
    const auto [line, column] = Lines.LineAtOffset(offset);
    return Clamp(MemoPosition{line, static_cast<qsizetype>(column)});
}
