// The budget of the layouts the memo keeps for drawing: what they take, estimated, and trimming them back.
//
//   Keep, ShareToken     a layout of a line's text, a segment's share of a token: counted while kept
//   KeepPlaced           the tokens a segment holds together: counted while kept
//   Bytes                what the kept layouts take
//   Touched, Forget      a line got layouts again; the lines were renumbered or all went
//   Trim                 drops layouts, then shapes, far from the view until they are within bounds
//   DropLayoutsOutside   drops the layouts of a line's segments that are off screen, joins short ones
//
// The rule it keeps: once trimmed, what is kept is within LAYOUT_BUDGET and SHAPE_LIMIT and the lines on
// screen keep theirs; a trim costs what it drops: the shapes are kept in line order, the farthest are at
// the ends, and a line whose layouts went is not looked at again until it is laid out anew.
#pragma once

#include "MemoShape.h"

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <vector>

// The shapes of the lines laid out so far, by line.
using MemoShapes = std::map<qsizetype, MemoShape>;

class MemoLayoutBudget {
public:
    MemoLayoutBudget() = default;
    // The layouts it counts hold its address.
    MemoLayoutBudget(const MemoLayoutBudget&) = delete;
    MemoLayoutBudget& operator=(const MemoLayoutBudget&) = delete;

    // A layout of `units` UTF-16 units kept for drawing; counted: it counts against the budget.
    KeptLayout Keep(QTextLayout* layout, qsizetype units, bool counted = true);
    // A segment's use of a token's layout (which the token cache keeps), counted like a small layout of its
    // own.
    KeptLayout ShareToken(QTextLayout* token);
    // The tokens placed together in one segment, counted like a token's segment and a little for each.
    MemoPlacedTokens KeepPlaced(std::vector<MemoPlacedToken> tokens);
    // Bytes the kept layouts take, estimated.
    std::size_t Bytes() const { return Total; }

    // The line's shape holds layouts (again).
    void Touched(qsizetype line);
    // Any line may hold layouts: the lines were renumbered. Clear: no line holds any.
    void Forget();
    void Clear();

    // Drops layouts, then shapes, far from the lines fromLine..toLine until the cache is within its
    // bounds, the farthest first; keepLine and lastLine are kept too.
    void Trim(MemoShapes& shapes, qsizetype fromLine, qsizetype toLine, qsizetype keepLine,
              qsizetype lastLine, bool wraps);
    // Drops the layouts of a line's segments that are not on screen: with word wrap outside its rows
    // firstRow..lastRow, without outside left..right across the row; short ones off screen are joined.
    static void DropLayoutsOutside(MemoShape& shape, bool wraps, qsizetype firstRow, qsizetype lastRow,
                                   qreal left, qreal right);

private:
    std::size_t Total = 0;
    // Only the shapes of lines MayHoldFrom..MayHoldTo may hold layouts.
    qsizetype MayHoldFrom = std::numeric_limits<qsizetype>::max();
    qsizetype MayHoldTo = -1;
};
