// What the memo's layout keeps of a line: its shape (the segments it is laid out in and their rows), and
// the operator's composition that shows in a line without being part of it.
//
//   KeptLayout, LayoutRelease   a segment's text layout or token, counted against the budget while kept
//   MemoGlyphs, MemoToken       a token (a word and its blanks laid out once) and its glyphs, read out once
//   MemoPlacedToken             a token placed on a row
//   MemoSegment                 part of a line: its place in the line, its rows, its layout or tokens
//   MemoShape                   a line's segments and rows, and what an edit left to lay out again
//   MemoPreedit                 the operator's composition
//
// The rule they keep: a segment's places (UTF-16 and UTF-8) always agree with the line's text; a layout
// is only a cache of them, dropped and built again at will.
#pragma once

#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// A line is laid out in segments of at most this many UTF-16 units.
constexpr qsizetype MEMO_SEGMENT_UNITS = 1024;

// A layout made for a line's text, which gives its estimated bytes back to the budget's count when it goes.
struct LayoutRelease {
    std::size_t* Total = nullptr;
    std::size_t Bytes = 0;
    void operator()(QTextLayout* layout) const {
        if (Total)
            *Total -= Bytes;
        delete layout;
    }
};

// A segment's layout: one made for its text, or the layout of the token it shows, which the token cache
// keeps for as long as any shape (it drops the shapes when it drops the tokens). A token's use counts its
// bytes against the budget (Total) for as long as it is held, each holder once.
class KeptLayout {
public:
    KeptLayout() = default;
    explicit KeptLayout(std::shared_ptr<QTextLayout> layout) : Held(std::move(layout)), Shown(Held.get()) {}
    // A token's layout, counted against total while held.
    KeptLayout(QTextLayout* token, std::size_t* total, std::size_t bytes)
        : Shown(token), Total(total), Bytes(bytes) {
        Count();
    }
    KeptLayout(const KeptLayout& other)
        : Held(other.Held), Shown(other.Shown), Total(other.Total), Bytes(other.Bytes) {
        Count();
    }
    KeptLayout(KeptLayout&& other) noexcept
        : Held(std::move(other.Held)), Shown(std::exchange(other.Shown, nullptr)),
          Total(std::exchange(other.Total, nullptr)), Bytes(other.Bytes) {}
    KeptLayout& operator=(KeptLayout other) noexcept {
        std::swap(Held, other.Held);
        std::swap(Shown, other.Shown);
        std::swap(Total, other.Total);
        std::swap(Bytes, other.Bytes);
        return *this;
    }
    ~KeptLayout() { Uncount(); }

    void Reset() { *this = KeptLayout(); }
    QTextLayout* Get() const { return Shown; }
    QTextLayout* operator->() const { return Shown; }
    QTextLayout& operator*() const { return *Shown; }
    explicit operator bool() const { return Shown != nullptr; }
    // The layout made for a text, to keep elsewhere (null for a token's).
    const std::shared_ptr<QTextLayout>& Share() const { return Held; }

private:
    void Count() {
        if (Total && Shown)
            *Total += Bytes;
    }
    void Uncount() {
        if (Total && Shown)
            *Total -= Bytes;
    }

    std::shared_ptr<QTextLayout> Held;
    QTextLayout* Shown = nullptr;
    std::size_t* Total = nullptr;
    std::size_t Bytes = 0;
};

// A token's glyphs in one font, as drawn: the pieces of its glyph runs, read out once, without the glyphs
// that cover nothing (a blank's).
struct MemoGlyphs {
    QRawFont Font;
    QGlyphRun::GlyphRunFlags Flags;
    QList<quint32> Indexes;
    QList<QPointF> Positions;
};

// A word and the blanks after it, laid out once for the font (the traffic log's hex bytes, a line's prefix
// with its first byte): the token cache's (MemoShaping), drawn anywhere on a row from its glyphs.
struct MemoToken {
    std::shared_ptr<QTextLayout> Layout; // counted against no budget: the segments that show it are
    qsizetype Length = 0;                // UTF-16 units
    qreal Advance = 0;                   // the blanks included
    qreal Needed = 0;   // what the word needs to fit: its advance and what its last glyph reaches past it
    bool Ascii = false; // letters and digits only: no place to break inside, may go anywhere on a row
    bool JoinsAfterBlank = false; // the font does not kern its first character against a blank before it
    std::vector<MemoGlyphs> Glyphs;
    bool Usable = false;
};

// A token on a segment's row, X across the row (not from the segment's start).
struct MemoPlacedToken {
    const MemoToken* Of = nullptr;
    qreal X = 0;
};
// The tokens of a segment in their order, counted against the layouts' budget (Total) while held.
struct MemoTokenRun {
    MemoTokenRun(std::vector<MemoPlacedToken> tokens, std::size_t* total, std::size_t bytes)
        : Tokens(std::move(tokens)), Total(total), Bytes(bytes) {
        *Total += Bytes;
    }
    MemoTokenRun(const MemoTokenRun&) = delete;
    MemoTokenRun& operator=(const MemoTokenRun&) = delete;
    ~MemoTokenRun() { *Total -= Bytes; }

    const std::vector<MemoPlacedToken> Tokens;

private:
    std::size_t* Total;
    std::size_t Bytes;
};
// Shared by a segment's copies.
using MemoPlacedTokens = std::shared_ptr<const MemoTokenRun>;

struct MemoSegment {
    qsizetype Start = 0; // UTF-16 offset in the line
    qsizetype Length = 0;
    std::size_t ByteStart = 0; // the same in UTF-8 bytes
    std::size_t ByteLength = 0;
    qsizetype RowCount = 1;
    qreal X = 0;     // without word wrap, or continuing a row: where the segment starts across the row
    qreal Width = 0; // without word wrap, or continuing a row: its advance
    // With word wrap: a token placed after the last advance of the row where the line ended before it. It
    // holds no row of its own (RowCount 0): its one row is the last of the segment before it. A segment
    // that continues a row is never the first.
    bool Continues = false;
    // A token's glyphs, drawn without its layout while the segment shows that token's layout (GlyphsOf).
    const std::vector<MemoGlyphs>* Glyphs = nullptr;
    const QTextLayout* GlyphsOf = nullptr;
    // A segment that continues a row may hold several tokens that came together: drawn from their glyphs,
    // with no layout of its own until a query needs one (LayoutOf). They go with its extent (a join, a
    // merge), or when it leaves the screen.
    MemoPlacedTokens Placed;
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
