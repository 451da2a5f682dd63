#include "MemoLayoutBudget.h"

#include <algorithm>
#include <utility>

namespace {

// What the kept layouts may take, estimated: a layout kept for drawing takes about 37 bytes a character
// (measured), plus the layout object itself. Half a mebibyte keeps several views' worth of rows (a full
// view is a few thousand characters) and the windows a long line shows; more only costs memory while a
// fast line scrolls through (a mebibyte took 0.4 bytes more a received byte at 16,000 bytes a second).
constexpr std::size_t LAYOUT_BUDGET = 512 * 1024;
constexpr std::size_t BYTES_PER_LAID_OUT_UNIT = 40;
constexpr std::size_t BYTES_PER_LAYOUT = 1024;
// A segment that shows a token counts this much against the budget.
constexpr std::size_t BYTES_PER_TOKEN_SEGMENT = 128;
// A token placed among others in one segment counts this much more.
constexpr std::size_t BYTES_PER_PLACED_TOKEN = 24;
// Shapes kept (each a few ten bytes plus its segments) before those far from the view go.
constexpr std::size_t SHAPE_LIMIT = 1024;

} // namespace

KeptLayout MemoLayoutBudget::Keep(QTextLayout* layout, qsizetype units, bool counted) {
    const std::size_t bytes = BYTES_PER_LAYOUT + static_cast<std::size_t>(units) * BYTES_PER_LAID_OUT_UNIT;
    if (counted)
        Total += bytes;
    return KeptLayout(std::shared_ptr<QTextLayout>(layout, LayoutRelease{counted ? &Total : nullptr, bytes}));
}

KeptLayout MemoLayoutBudget::ShareToken(QTextLayout* token) {
    return KeptLayout(token, &Total, BYTES_PER_TOKEN_SEGMENT);
}

MemoPlacedTokens MemoLayoutBudget::KeepPlaced(std::vector<MemoPlacedToken> tokens) {
    const std::size_t bytes = BYTES_PER_TOKEN_SEGMENT + tokens.size() * BYTES_PER_PLACED_TOKEN;
    return std::make_shared<const MemoTokenRun>(std::move(tokens), &Total, bytes);
}

void MemoLayoutBudget::Touched(qsizetype line) {
    MayHoldFrom = std::min(MayHoldFrom, line);
    MayHoldTo = std::max(MayHoldTo, line);
}

void MemoLayoutBudget::Forget() {
    MayHoldFrom = 0;
    MayHoldTo = std::numeric_limits<qsizetype>::max();
}

void MemoLayoutBudget::Clear() {
    MayHoldFrom = std::numeric_limits<qsizetype>::max();
    MayHoldTo = -1;
}

void MemoLayoutBudget::Trim(MemoShapes& shapes, qsizetype fromLine, qsizetype toLine, qsizetype keepLine,
                            qsizetype lastLine, bool wraps) {
    if (Total <= LAYOUT_BUDGET && shapes.size() <= SHAPE_LIMIT)
        return;
    const auto tooManyShapes = [&] { return shapes.size() > SHAPE_LIMIT * 3 / 4; };
    const auto spared = [&](qsizetype line) { return line == keepLine || line == lastLine; };
    while (Total > LAYOUT_BUDGET * 3 / 4 || tooManyShapes()) {
        // The nearest candidates at either end: with too many shapes the first and the last (they go),
        // else the first and the last that may still hold layouts.
        const bool dropShapes = tooManyShapes();
        auto front = shapes.lower_bound(dropShapes ? 0 : MayHoldFrom);
        while (front != shapes.end() && front->first < fromLine && spared(front->first))
            ++front;
        const bool frontFar = front != shapes.end() && front->first < fromLine;
        auto back = shapes.upper_bound(dropShapes ? std::numeric_limits<qsizetype>::max() : MayHoldTo);
        while (back != shapes.begin() && std::prev(back)->first > toLine && spared(std::prev(back)->first))
            --back;
        const bool backFar = back != shapes.begin() && std::prev(back)->first > toLine;
        if (!frontFar && !backFar)
            return;
        const bool fromFront =
            frontFar && (!backFar || fromLine - front->first >= std::prev(back)->first - toLine);
        const auto found = fromFront ? front : std::prev(back);
        const qsizetype line = found->first;
        if (fromFront)
            MayHoldFrom = std::max(MayHoldFrom, line + 1);
        else
            MayHoldTo = std::min(MayHoldTo, line - 1);
        if (dropShapes) {
            shapes.erase(found);
            continue;
        }
        for (MemoSegment& segment : found->second.Segments) {
            segment.Layout.Reset();
            segment.Placed.reset();
        }
        // none shows: all are joined
        DropLayoutsOutside(found->second, wraps, std::numeric_limits<qsizetype>::max(), -1,
                           std::numeric_limits<qreal>::max(), std::numeric_limits<qreal>::lowest());
    }
}

void MemoLayoutBudget::DropLayoutsOutside(MemoShape& shape, bool wraps, qsizetype firstRow, qsizetype lastRow,
                                          qreal left, qreal right) {
    if (shape.Segments.size() < 2)
        return;
    qsizetype row = 0;
    for (MemoSegment& segment : shape.Segments) {
        // A segment that continues a row shows on the last row of the one before.
        const qsizetype first = segment.Continues ? row - 1 : row;
        const qsizetype rows = segment.Continues ? 1 : segment.RowCount;
        const bool shown = wraps ? first + rows > firstRow && first <= lastRow
                                 : segment.X + segment.Width >= left && segment.X <= right;
        if (!shown) {
            segment.Layout.Reset();
            segment.Placed.reset();
        }
        if (wraps)
            row += segment.RowCount;
    }
    // Short segments off screen join their neighbours: a line that grew a few rows at a time does not
    // stay cut into many small segments.
    if (!wraps || shape.PreeditSegment >= 0 || shape.Windowed)
        return; // windows are laid out each on its own, and stay as they were cut
    std::vector<MemoSegment>& segments = shape.Segments;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        MemoSegment& into = segments[kept == 0 ? 0 : kept - 1];
        // Joined, a segment still starts a row: one that continues a row takes only more of that row.
        if (kept > 0 && !into.Layout && !into.Placed && !segments[k].Layout && !segments[k].Placed &&
            (!into.Continues || segments[k].Continues) &&
            into.Length + segments[k].Length <= MEMO_SEGMENT_UNITS) {
            into.Length += segments[k].Length;
            into.Width += segments[k].Width;
            into.ByteLength += segments[k].ByteLength;
            into.RowCount += segments[k].RowCount;
            continue;
        }
        if (kept != k)
            segments[kept] = std::move(segments[k]);
        ++kept;
    }
    segments.resize(kept);
    if (segments.capacity() > 2 * kept)
        segments.shrink_to_fit(); // a line placed from tokens had a segment for each
}
