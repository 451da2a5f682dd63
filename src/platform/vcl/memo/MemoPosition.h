// Places in the memo's text and on its screen.
#pragma once

#include <QtGlobal>

#include <compare>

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
