// The rows the memo's view shows, and the arithmetic of moving them.
//
//   Top, Bottom, AtBottom            the first row shown; the same scrolled to the bottom
//   FullRowCount, ShownRowCount      rows that show whole, rows that show at all
//   FollowEnd ... Show               moving the view, always through the checks that keep it in the text
//   RowsBetween, ShownLines          how far one row is from another; the lines that show
//   PositionAt                       the place at a point of the view
//
// The rule it keeps: the first row shown stays within the text; it moves only through the checks above.
#pragma once

#include "MemoLayout.h"
#include "MemoPosition.h"

#include <QPointF>

#include <optional>
#include <utility>

class MemoShownRows {
public:
    explicit MemoShownRows(const MemoLayout& layout) : Layout(layout) {}

    MemoRow Top() const { return TopRow; }       // the first row shown
    MemoRow Bottom() const { return BottomRow; } // the first row shown when scrolled to the bottom

    void SetHeight(int pixels) { Height = pixels; }
    // Rows that show whole (at least one), and rows that show at least in part.
    qsizetype FullRowCount() const;
    qsizetype ShownRowCount() const;
    // Whether the view shows the end of the text (and so follows new text).
    bool AtBottom() const { return !(TopRow < BottomRow); }

    // Finds the bottom again after the text or the layout changed, and keeps the top within the text;
    // follow: shows the end (the rows that were on top are not looked at: what scrolled past the top is
    // laid out only when it is scrolled to).
    void ComputeBottom(bool follow = false);
    // Lays out the windows of long lines that show, whose rows were estimated; where that changes the
    // rows, finds the bottom again, and a view that showed the end shows it still. Whether it did.
    bool LayOutShown();
    // Shows the end of the text.
    void FollowEnd() { TopRow = BottomRow; }
    // Shows the text from the line's first row, or from the bottom where that comes first.
    void ShowFromLine(qsizetype line);
    // Back to the start of an empty text.
    void Reset() { TopRow = BottomRow = MemoRow{}; }
    void Scroll(qsizetype delta);
    // Scrolls as little as needed for the row to show whole.
    void Show(MemoRow row);

    // Rows from one row to another (negative when `to` comes first), if within limit. With
    // cachedOnly only lines already laid out at their present length count, and a line that is not
    // gives no answer: nothing is laid out to answer.
    std::optional<qsizetype> RowsBetween(MemoRow from, MemoRow to, qsizetype limit,
                                         bool cachedOnly = false) const;
    // The first and the last line that show.
    std::pair<qsizetype, qsizetype> ShownLines() const;
    // The place nearest a point of the view, with the view scrolled `across` pixels sideways (its column
    // may stand inside a character).
    MemoPosition PositionAt(QPointF point, qreal across) const;

private:
    void KeepTopInText();
    std::optional<qsizetype> RowCountOf(qsizetype line, bool cachedOnly) const;

    const MemoLayout& Layout;
    MemoRow TopRow;
    MemoRow BottomRow;
    int Height = 1;
};
