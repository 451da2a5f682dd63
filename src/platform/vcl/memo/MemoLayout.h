// The memo's layout: where each line breaks into rows at the view's width.
//
//   SetFormat, SetPreedit        font, device, wrap, row height; the operator's composition
//   ShapeOf, LayoutOf            a line's rows in segments, a segment's QTextLayout, made when asked
//   LayOutRows, Refine           long lines cut into windows: those that show, the rest in idle time
//   Replaced, Clear              keeping step with the text's edits
//   Trim, DropLayoutsOutside     keeping the cache of layouts within its bounds
//   RowOf ... RowSpan            rows: moving by rows, the x of a place, the place at an x
//
// The rule it keeps: only lines that are asked for are laid out (those on screen and next to them), and
// work on a line costs the part that changed or shows, never the whole line; a tick's bytes appended to
// the last line are placed as tokens laid out once per font, not laid out. How: MemoLayout.cpp.
#pragma once

#include "LineStore.h"
#include "MemoPosition.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QPaintDevice;

// A kept layout, which gives its estimated bytes back to the cache's count when it goes.
struct LayoutRelease {
    std::size_t* Total = nullptr;
    std::size_t Bytes = 0;
    void operator()(QTextLayout* layout) const {
        if (Total)
            *Total -= Bytes;
        delete layout;
    }
};
// Shared where segments show the same cached text (a token, below).
using KeptLayout = std::shared_ptr<QTextLayout>;

struct MemoSegment {
    qsizetype Start = 0; // UTF-16 offset in the line
    qsizetype Length = 0;
    std::size_t ByteStart = 0; // the same in UTF-8 bytes
    std::size_t ByteLength = 0;
    qsizetype RowCount = 1;
    qreal X = 0;     // without word wrap, or continuing a row: where the segment starts across the row
    qreal Width = 0; // without word wrap, or continuing a row: its advance
    // With word wrap: a token (below) appended to a growing line that went on on the row where the line
    // ended, placed after that row's last advance. It holds no row of its own (RowCount 0): its one row is
    // the last of the segment before it. A segment that continues a row is never the first.
    bool Continues = false;
    // A token's glyphs, drawn without its layout while the segment shows that token's layout (GlyphsOf).
    const QList<QGlyphRun>* Glyphs = nullptr;
    const QTextLayout* GlyphsOf = nullptr;
    // In a long line laid out in windows: RowCount is a guess until the window is laid out on its own.
    bool Estimated = false;
    // Built when needed, dropped when far from the view. It may hold rows after the segment's own (those
    // of the next segment), which are never drawn from it.
    KeptLayout Layout;
};

struct MemoShape {
    std::size_t Bytes = 0; // the line's length when it was shaped
    qsizetype RowCount = 0;
    std::vector<MemoSegment> Segments;
    // After an edit, until the line is laid out again: the old segments after the edit at their new
    // places, taken over where the new layout meets one of them.
    std::vector<MemoSegment> Reusable;
    qsizetype EditEnd = 0; // where the edit's text ends
    bool Complete = true;
    qsizetype PreeditSegment = -1; // the segment laid out with the operator's composition
    qsizetype PlainRows = 0;       // that segment's rows and width without it
    qreal PlainWidth = 0;
    // A long line cut into windows, each laid out on its own when it shows (a row starts at each), with
    // the rows of the others estimated: until the line is laid out whole in idle time.
    bool Windowed = false;
    double RowsPerUnit = 0; // windowed: the rows a character takes, as the first window had them
};

// Text the operator is composing with an input method; it shows at (Line, Column) without being
// part of the text.
struct MemoPreedit {
    qsizetype Line = -1;
    qsizetype Column = 0;
    QString Text;
    QList<QTextLayout::FormatRange> Formats;
    qsizetype Cursor = 0;
    bool CursorVisible = true;
    bool Active() const { return !Text.isEmpty(); }
};

class MemoLayout {
public:
    static constexpr qsizetype SEGMENT_UNITS = 1024;
    // With word wrap, a line longer than this is first laid out in windows, only those that show, and
    // laid out whole in idle time.
    static constexpr qsizetype WINDOWED_UNITS = 64 * SEGMENT_UNITS;

    explicit MemoLayout(const LineStore& lines);

    // How lines are laid out; any change lays every line out again.
    void SetFormat(const QFont& font, QPaintDevice* device, bool wraps, int wrapWidth, int rowHeight);
    bool Wraps() const { return WrapsRows; }
    int RowHeight() const { return RowPixels; }
    // Without word wrap: the widest row laid out so far.
    qreal WidestRow() const { return Widest; }
    void ResetWidestRow() { Widest = 0; }

    const MemoPreedit& Preedit() const { return Composing; }
    void SetPreedit(MemoPreedit preedit);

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

    // The text changed from `from` up to `oldTo` (in the old text), which is now `from` up to `newTo`;
    // the byte offsets are those of the two ends. Lines outside the edit keep their shapes.
    void Replaced(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                  std::size_t newToByte);
    void Clear();
    // Drops layouts, then shapes, far from the lines fromLine..toLine until the cache is within its
    // bounds; keepLine is kept too.
    void Trim(qsizetype fromLine, qsizetype toLine, qsizetype keepLine);
    // Drops the layouts of a line's segments that are not on screen: with word wrap outside its rows
    // firstRow..lastRow, without outside left..right across the row; short ones off screen are joined.
    void DropLayoutsOutside(qsizetype line, qsizetype firstRow, qsizetype lastRow, qreal left, qreal right);
    // Bytes the kept layouts take, estimated.
    std::size_t LayoutBytes() const { return LaidOutBytes; }
    // Text layouts made so far (each of at most SEGMENT_UNITS characters).
    std::size_t LayoutsMade() const { return Made; }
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
    // The shape of a line, laid out as far as needed, for the layout to change.
    MemoShape& Shape(qsizetype line) const;
    // A layout of text; counted: its bytes count against the cache's budget.
    KeptLayout MakeLayout(const QString& text, int preeditAt = -1, bool counted = true) const;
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
    // Places what was appended to a line (while it was the last) as tokens, after the row where the line
    // ended or at the start of a row where a token does not fit: no text is laid out. False where tokens
    // could draw otherwise than laying the row out whole would (not after a blank, a word that is not a
    // token, a font that kerns after a blank, a word too close to the row's end to tell): then nothing
    // changed.
    bool AppendToRow(MemoShape& shape, std::string_view text) const;
    // A word and the blanks after it (the traffic log's hex bytes, a line's prefix with its first byte),
    // laid out once for the font and drawn wherever it comes.
    struct Token {
        KeptLayout Layout;
        qsizetype Length = 0; // UTF-16 units
        qreal Advance = 0;    // the blanks included
        qreal Needed = 0;   // what the word needs to fit: its advance and what its last glyph reaches past it
        bool Ascii = false; // letters and digits only: no place to break inside, may go anywhere on a row
        bool JoinsAfterBlank = false; // the font does not kern its first character against a blank before it
        QList<QGlyphRun> Glyphs;
        bool Usable = false;
    };
    // The token of a word and its blanks, laid out at first use; null when it cannot be one.
    const Token* TokenOf(std::string_view bytes) const;
    // Makes the segments that continue rows part of the segments whose rows they continue (laid out
    // again when next needed), so that every segment starts a row.
    void MergeContinued(MemoShape& shape) const;
    // The segment that holds the end of a row: the one whose last row it is, or the last that continues it.
    std::size_t RowEndSegment(const MemoShape& shape, std::size_t index, const QTextLine& line) const;
    // Cuts a long line into windows and estimates their rows from the first one's.
    void CutIntoWindows(MemoShape& shape, qsizetype line) const;
    // Windows of the bytes from..end of a line, the first at column start, their rows estimated.
    static std::vector<MemoSegment> Windows(std::string_view text, std::size_t from, std::size_t end,
                                            qsizetype start, double rowsPerUnit);
    static qsizetype EstimatedRows(qsizetype units, double rowsPerUnit);
    // Keeps a windowed line's shape through an edit inside it; false if the edit is not of that kind.
    bool EditWindows(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                     std::size_t newToByte);
    // Lays a window out on its own; whether its rows changed.
    bool LayOutWindow(MemoShape& shape, qsizetype line, MemoSegment& segment) const;
    void StopRefining() const;
    void SplitTail(MemoShape& shape, MemoSegment segment, const QString& text, KeptLayout whole) const;
    // Whether a wrapped row (not the line's last) ends with the blank it wrapped at, which belongs to
    // no row: a place at its end is before that blank.
    bool WrapsAtBlank(MemoRow row, const MemoSegment& segment, const QTextLine& line) const;
    bool EditIsPastFirstRow(const MemoShape& shape, std::size_t index, qsizetype column) const;

    const LineStore& Lines;
    QFont Font; // resolved for the paint device
    bool WrapsRows = true;
    int WrapWidth = 1;
    int RowPixels = 1;
    MemoPreedit Composing;
    mutable std::size_t LaidOutBytes = 0; // declared before the shapes, whose layouts count it down
    mutable std::unordered_map<qsizetype, MemoShape> Shapes;
    mutable qreal Widest = 0;
    mutable std::size_t Made = 0;
    // Tokens laid out for the font so far; their layouts count against no budget (the segments that
    // show them do), and there are at most TOKEN_LIMIT.
    mutable std::unordered_map<std::string, Token> Tokens;
    // The windowed line being laid out whole, and how far it is.
    struct Whole {
        qsizetype Line = -1;
        MemoShape Shape;
    };
    mutable Whole Refinement;
};
