// Places in the memo's text and on its screen.
#pragma once

#include <QtGlobal>

#include <compare>

// Blank space left and right of the text on screen, in pixels.
constexpr int MEMO_TEXT_MARGIN = 4;

// A place in the text: a line and a UTF-16 offset within it (as QString counts).
struct MemoPosition {
    qsizetype Line = 0;
    qsizetype Column = 0;
    friend auto operator<=>(const MemoPosition&, const MemoPosition&) = default;
};

// A screen row: a line and one of the rows it wraps into.
struct MemoRow {
    qsizetype Line = 0;
    qsizetype Row = 0;
    friend auto operator<=>(const MemoRow&, const MemoRow&) = default;
};

// The columns of the row on screen that holds a place (without word wrap: the whole line); the last row
// of a line reaches the line's end.
struct MemoRowSpan {
    qsizetype Begin = 0;
    qsizetype End = 0;
    bool Last = true;
};
