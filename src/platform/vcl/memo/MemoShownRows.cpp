/*
 * Keeps the first row shown in step with a text that grows and rewraps. TopRow is where the view
 * stands and BottomRow is the furthest it may go; each method here that moves the top caps it at
 * the bottom. ComputeBottom must therefore run after a change of text, layout or height and before
 * the next move. Row counts come from the layout, which may lay lines out to answer.
 */
#include "MemoShownRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

qsizetype MemoShownRows::FullRowCount() const {
    return std::max(1, Height / Layout.RowHeight());
}

qsizetype MemoShownRows::ShownRowCount() const {
    // Rounds up so a partly visible last row counts: 105 pixels of 20-pixel rows give 6 here and 5
    // in FullRowCount; 100 pixels give 5 in both.
    return std::max(1, (Height + Layout.RowHeight() - 1) / Layout.RowHeight());
}

void MemoShownRows::ComputeBottom(bool follow) {
    const qsizetype last = Layout.LastLine();
    BottomRow = Layout.MoveRows(MemoRow{last, Layout.ShapeOf(last).RowCount - 1}, -(FullRowCount() - 1));
    if (follow)
        TopRow = BottomRow;
    else
        KeepTopInText();
}

bool MemoShownRows::LayOutShown() {
    bool changed = false;
    for (int pass = 0; pass < 4; ++pass) { // each pass lays out the windows the last one brought in
        // Read before the layout changes: ComputeBottom moves BottomRow, after which the old end
        // no longer compares as the end.
        const bool follow = AtBottom();
        if (!Layout.LayOutRows(TopRow, ShownRowCount()))
            break;
        changed = true;
        ComputeBottom();
        if (follow)
            TopRow = BottomRow;
    }
    return changed;
}

void MemoShownRows::KeepTopInText() {
    const qsizetype last = Layout.LastLine();
    if (TopRow.Line > last)
        TopRow = MemoRow{last, 0};
    // The line is clamped first, because only a line in the text can be asked for its shape.
    TopRow.Row = std::min(TopRow.Row, Layout.ShapeOf(TopRow.Line).RowCount - 1);
    if (BottomRow < TopRow)
        TopRow = BottomRow;
}

void MemoShownRows::ShowFromLine(qsizetype line) {
    TopRow = MemoRow{std::max<qsizetype>(0, line), 0};
    // This also brings back a line past the end, so only negative lines need a check above.
    if (BottomRow < TopRow)
        TopRow = BottomRow;
}

void MemoShownRows::Scroll(qsizetype delta) {
    TopRow = Layout.MoveRows(TopRow, delta);
    if (BottomRow < TopRow)
        TopRow = BottomRow;
}

void MemoShownRows::Show(MemoRow row) {
    const qsizetype fullRows = FullRowCount();
    // With 5 whole rows and the top at row 10, row 17 moves the top to 13 and becomes the last
    // whole row; rows 10 to 14 move nothing.
    if (row < TopRow)
        TopRow = row;
    else if (Layout.MoveRows(TopRow, fullRows - 1) < row)
        TopRow = Layout.MoveRows(row, -(fullRows - 1));
    if (BottomRow < TopRow)
        TopRow = BottomRow;
}

std::optional<qsizetype> MemoShownRows::RowCountOf(qsizetype line, bool cachedOnly) const {
    if (!cachedOnly)
        return Layout.ShapeOf(line).RowCount;
    const MemoShape* shape = Layout.ShapeIfCurrent(line);
    return shape ? std::optional(shape->RowCount) : std::nullopt;
}

std::optional<qsizetype> MemoShownRows::RowsBetween(MemoRow from, MemoRow to, qsizetype limit,
                                                    bool cachedOnly) const {
    // Counted outwards from `from`, so that only lines between the two are laid out.
    qsizetype count = 0;
    if (to.Line == from.Line) {
        count = std::abs(to.Row - from.Row);
    } else if (to.Line > from.Line) {
        const auto first = RowCountOf(from.Line, cachedOnly);
        if (!first)
            return std::nullopt;
        // From row 1 of a 3-row line, over a 2-row line, to row 0 of the next: 3 - 1 + 2 + 0 = 4.
        // The loop stops once past limit, so a distant target costs no more than a near one.
        count = *first - from.Row;
        for (qsizetype line = from.Line + 1; line < to.Line && count <= limit; ++line) {
            const auto rows = RowCountOf(line, cachedOnly);
            if (!rows)
                return std::nullopt;
            count += *rows;
        }
        count += to.Row;
    } else {
        count = from.Row;
        for (qsizetype line = from.Line - 1; line > to.Line && count <= limit; --line) {
            const auto rows = RowCountOf(line, cachedOnly);
            if (!rows)
                return std::nullopt;
            count += *rows;
        }
        const auto last = RowCountOf(to.Line, cachedOnly);
        if (!last)
            return std::nullopt;
        count += *last - to.Row;
    }
    if (count > limit)
        return std::nullopt;
    return to < from ? -count : count;
}

std::pair<qsizetype, qsizetype> MemoShownRows::ShownLines() const {
    const MemoRow last = Layout.MoveRows(TopRow, ShownRowCount() - 1);
    return {TopRow.Line, last.Line};
}

MemoPosition MemoShownRows::PositionAt(QPointF point, qreal across) const {
    // Floor, not truncation: 5 pixels above the view must give row -1, not 0, when rows are 20
    // pixels high.
    const auto offset = static_cast<qsizetype>(std::floor(point.y() / Layout.RowHeight()));
    const MemoRow row = Layout.MoveRows(TopRow, offset);
    return MemoPosition{row.Line, Layout.ColumnAtX(row, point.x() - MEMO_TEXT_MARGIN + across)};
}
