// The memo's layout: where each line breaks into rows at the view's width, and the rows as places.
//
//   SetFormat, SetPreedit        font, device, wrap, row height; the operator's composition
//   Changed                      told of every change of the text, by the text's one way in (MemoDocument)
//   ShapeOf, LayoutOf            a line's rows in segments, a segment's QTextLayout, made when asked
//   LayOutRows, Refine           long lines in windows: those that show, the rest in idle time
//   Trim, DropLayoutsOutside     keeping the layouts within their budget (MemoLayoutBudget)
//   RowOf ... RowSpan            rows: moving by rows, the x of a place, the place at an x
//
// The rule it keeps: only lines that are asked for are laid out (those on screen and next to them), and
// work on a line costs the part that changed or shows, never the whole line; text that came by appends
// is placed as tokens laid out once per font (MemoShaping) wherever they draw as a layout of the whole
// row would, not laid out. How: MemoLayout.cpp.
#pragma once

#include "LineStore.h"
#include "MemoLayoutBudget.h"
#include "MemoPosition.h"
#include "MemoShape.h"
#include "MemoShaping.h"

#include <QFont>
#include <QTextLayout>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

class QPaintDevice;

// A change of the text, as the layout is told of it.
struct MemoChange {
    enum class Kind { Appended, Replaced, Cleared };
    Kind What = Kind::Appended;
    // Appended: the lines From.Line (then the last) up to NewTo.Line took text at the end (columns are not
    // counted). Replaced: the text from From up to OldTo (in the old text) is now From up to NewTo; the
    // byte offsets are those of the two ends in their lines.
    MemoPosition From;
    MemoPosition OldTo;
    MemoPosition NewTo;
    std::size_t OldToByte = 0;
    std::size_t NewToByte = 0;
};

class MemoLayout {
public:
    static constexpr qsizetype SEGMENT_UNITS = MEMO_SEGMENT_UNITS;

    explicit MemoLayout(const LineStore& lines);
    MemoLayout(const MemoLayout&) = delete;
    MemoLayout& operator=(const MemoLayout&) = delete;

    // How lines are laid out; any change lays every line out again.
    void SetFormat(const QFont& font, QPaintDevice* device, bool wraps, int wrapWidth, int rowHeight);
    bool Wraps() const { return Shaping.Wraps(); }
    int RowHeight() const { return Shaping.RowHeight(); }
    // Without word wrap: the widest row laid out so far.
    qreal WidestRow() const { return Widest; }
    void ResetWidestRow() { Widest = 0; }

    const MemoPreedit& Preedit() const { return Composing; }
    void SetPreedit(MemoPreedit preedit);

    // The text changed (lines outside an edit keep their shapes; a line that grew keeps its rows).
    void Changed(const MemoChange& change);

    // The shape of a line, laid out as far as needed.
    const MemoShape& ShapeOf(qsizetype line) const { return Shape(line); }
    // The shape kept for the line if it is as long as the line (completed around an edit), or null:
    // nothing is laid out for a line that has no shape.
    const MemoShape* ShapeIfCurrent(qsizetype line) const;
    // The segment's layout, built if it was dropped.
    const QTextLayout& LayoutOf(qsizetype line, const MemoSegment& segment) const;
    std::size_t SegmentAt(const MemoShape& shape, qsizetype column) const;
    // The column p takes in its segment's layout (the composition counted).
    int LocalColumn(const MemoShape& shape, const MemoSegment& segment, MemoPosition p) const;

    // Drops layouts, then shapes, far from the lines fromLine..toLine until the cache is within its
    // bounds; keepLine is kept too.
    void Trim(qsizetype fromLine, qsizetype toLine, qsizetype keepLine);
    // Drops the layouts of a line's segments that are not on screen: with word wrap outside its rows
    // firstRow..lastRow, without outside left..right across the row; short ones off screen are joined.
    void DropLayoutsOutside(qsizetype line, qsizetype firstRow, qsizetype lastRow, qreal left, qreal right);
    // Bytes the kept layouts take, estimated.
    std::size_t LayoutBytes() const { return Budget.Bytes(); }
    // Text layouts made so far (each of at most SEGMENT_UNITS characters).
    std::size_t LayoutsMade() const { return Shaping.Made(); }
    qsizetype LastLine() const { return Lines.LineCount() - 1; }

    // Lays out the windows of long lines among count rows from `from`; whether any rows changed.
    bool LayOutRows(MemoRow from, qsizetype count) const;
    // Whether a windowed line waits to be laid out whole.
    bool Refining() const { return Refinement.Line >= 0; }
    // Goes on laying the windowed line out whole for about budgetMs; true when it was done, its shape
    // replaced, and the rows may have changed.
    bool Refine(int budgetMs);

    // Shown.
    MemoRow RowOf(MemoPosition p) const;
    // With word wrap: the segment and text line of a row.
    std::pair<MemoSegment*, QTextLine> RowLine(MemoRow row) const;
    MemoRow MoveRows(MemoRow from, qsizetype delta) const;
    qreal CaretX(MemoPosition p) const;
    qsizetype ColumnAtX(MemoRow row, qreal x) const;
    // The first and the end column of the row holding p (the end stops before the blank it wrapped at).
    std::pair<qsizetype, qsizetype> RowSpan(MemoPosition p) const;
    // With word wrap: a row's columns, from its first to past its last character (the blank it wrapped
    // at included), and whether it ends with the blank it wrapped at.
    struct RowExtent {
        qsizetype Begin = 0;
        qsizetype End = 0;
        bool WrappedAtBlank = false;
    };
    RowExtent RowColumns(MemoRow row) const;
    // Rows of the line before the segment's first row.
    qsizetype RowsBefore(const MemoShape& shape, std::size_t index) const;

private:
    using Token = MemoShaping::Token;

    // The shape of a line, laid out as far as needed, for the layout to change.
    MemoShape& Shape(qsizetype line) const;
    // A layout of a line's text, with the composition at preeditAt.
    KeptLayout MakeLayout(const QString& text, int preeditAt = -1) const;
    // Whether all of the line's text came by appends since it began (no edit touched it).
    bool CameByAppends(qsizetype line) const { return line >= AppendedFrom && line < ToldLines; }
    // An edit: see MemoChange.
    void Replaced(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                  std::size_t newToByte);
    void Clear();
    // Lays the rest of the line out after shape.Segments, taking over shape.Reusable where it can;
    // growing: the line is the last, where appends go.
    void LayOutRest(MemoShape& shape, std::string_view text, bool growing) const;
    // Lays out again the segment that holds the operator's composition, with it; and back without it.
    void LayOutComposition(MemoShape& shape, qsizetype line) const;
    void RemoveComposition(MemoShape& shape) const;
    bool WantsPreedit(qsizetype line) const { return Composing.Active() && line == Composing.Line; }
    void PlaceSideBySide(MemoShape& shape) const;
    // Takes the last row of a grown line off its shape (the whole last segment where it must).
    void DropLastRow(MemoShape& shape) const;
    // Places what was appended to a line as tokens, after the row where the line ended or at the start of
    // a row where a token does not fit: no text is laid out. anyLength: however much came (else only a
    // little, as a tick brings to a line not all of which came so). False where tokens could draw
    // otherwise than laying the row out whole would (not after a blank, a word that is not a token, a font
    // that kerns after a blank, a word too close to the row's end to tell): then nothing changed.
    bool AppendToRow(MemoShape& shape, std::string_view text, bool anyLength) const;
    // Makes the segments that continue rows part of the segments whose rows they continue (laid out
    // again when next needed), so that every segment starts a row.
    void MergeContinued(MemoShape& shape) const;
    // The segment that holds the end of a row: the one whose last row it is, or the last that continues it.
    std::size_t RowEndSegment(const MemoShape& shape, std::size_t index, const QTextLine& line) const;
    // Keeps a windowed line's shape through an edit inside it; false if the edit is not of that kind.
    bool EditWindows(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                     std::size_t newToByte);
    // Cuts a long line into windows, and starts laying one out whole in idle time.
    void CutIntoWindows(MemoShape& shape, qsizetype line) const;
    void StopRefining() const;
    void SplitTail(MemoShape& shape, MemoSegment segment, const QString& text, KeptLayout whole) const;
    // Whether a wrapped row (not the line's last) ends with the blank it wrapped at, which belongs to
    // no row: a place at its end is before that blank.
    bool WrapsAtBlank(MemoRow row, const MemoSegment& segment, const QTextLine& line) const;
    bool EditIsPastFirstRow(const MemoShape& shape, std::size_t index, qsizetype column) const;

    const LineStore& Lines;
    MemoPreedit Composing;
    // The lines AppendedFrom..ToldLines - 1 hold only text that came by appends (the layout was told of
    // them, and no edit touched them since).
    qsizetype AppendedFrom = 0;
    qsizetype ToldLines = 1;
    // What is laid out is a cache of the text, built as the const queries ask for it. The budget is
    // declared before the shapes, whose layouts count it down as they go.
    mutable MemoLayoutBudget Budget;
    mutable MemoShaping Shaping{Budget};
    mutable MemoShapes Shapes;
    mutable qreal Widest = 0;
    // The windowed line being laid out whole, and how far it is.
    struct Whole {
        qsizetype Line = -1;
        MemoShape Shape;
    };
    mutable Whole Refinement;
};
