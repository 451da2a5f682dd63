// How lines are laid out.
//
// A line is laid out in segments of at most SEGMENT_UNITS characters. With word wrap a segment starts
// at a row start and holds whole rows. What is appended to the last line is placed as tokens (a word and
// its blanks, laid out once for the font): each continues the row where the line ended, or starts a row
// where its word does not fit, as laying the row out whole would break it; a segment that continues a
// row holds no row of its own. Where tokens could draw otherwise (text that is not tokens, not after a
// blank, a font that kerns after one), the last row is laid out again with what came; the last line
// keeps its last rows in a segment of their own, so that this stays small even where the layouts of the
// rows before were dropped. Edits and compositions first make continuing segments part of their rows. An edit
// lays out only the segments around it: the text after the edit keeps its old segments where the new layout
// starts a row where one of them starts, or, a segment's length past the edit, after a row that ends early
// there (where all rows are alike, as in a line of hex bytes, one word more moves every later row, and laying
// out the rest of a long line would cost the whole line). Without word wrap a line is one row whose segments
// sit side by side. Places in a line (UTF-16 columns, UTF-8 bytes) come from the line store, which finds them
// without reading the line.
//
// With word wrap, a line longer than WINDOWED_UNITS that is laid out afresh (a new width or font) is cut
// into windows instead, each laid out on its own when it shows, with the rows of the others estimated:
// a resize costs the screenful, not the line. The line is then laid out whole a step at a time
// (Refine), in idle time, and replaces the windows when done.

#include "MemoLayout.h"

#include "QtText.h"
#include "Utf8.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Without word wrap a row may be this wide.
constexpr int UNWRAPPED_WIDTH = 1 << 24;
// What the kept layouts may take, estimated: a layout kept for drawing takes about 37 bytes a character
// (measured), plus the layout object itself. Half a mebibyte keeps several views' worth of rows (a full
// view is a few thousand characters) and the windows a long line shows; more only costs memory while a
// fast line scrolls through (a mebibyte took 0.4 bytes more a received byte at 16,000 bytes a second).
constexpr std::size_t LAYOUT_BUDGET = 512 * 1024;
constexpr std::size_t BYTES_PER_LAID_OUT_UNIT = 40;
constexpr std::size_t BYTES_PER_LAYOUT = 1024;
// After an edit, how far past it the layout looks for the old rows to resume before it makes them
// resume: far enough for the rows on screen below the edit to be laid out afresh.
constexpr qsizetype RESYNC_UNITS = MemoLayout::SEGMENT_UNITS;
// The rows at the end of a line that are laid out on their own, as the line grows there.
constexpr int TAIL_ROWS = 2;
// Text appended to the last line is placed as tokens up to this many bytes at once; more is laid out
// with the row where the line ended (what that adds to the cost is little then).
constexpr std::size_t APPENDED_ALONE_BYTES = 256;
// Tokens: at most this long, and this many laid out for a font (the traffic log needs 256 bytes and a
// prefix with each); a segment that shows one counts this much against the budget.
constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::size_t TOKEN_LIMIT = 1024;
constexpr std::size_t BYTES_PER_TOKEN_SEGMENT = 128;
// Shapes kept (each a few ten bytes plus its segments) before those far from the view go.
constexpr std::size_t SHAPE_LIMIT = 1024;
// Laying a windowed line out whole goes on in steps of this many bytes.
constexpr std::size_t REFINE_BYTES = 16 * MemoLayout::SEGMENT_UNITS;

// A segment's share of a token: gives its count back to the budget when the segment lets it go.
struct TokenRelease {
    std::size_t* Total;
    KeptLayout Token;
    void operator()(QTextLayout*) const { *Total -= BYTES_PER_TOKEN_SEGMENT; }
};

// Whether the segment is the one of its line laid out with the operator's composition.
bool IsComposed(const MemoShape& shape, const MemoSegment& segment) {
    return shape.PreeditSegment >= 0 &&
           &shape.Segments[static_cast<std::size_t>(shape.PreeditSegment)] == &segment;
}

std::u16string_view Utf16(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

} // namespace

MemoLayout::MemoLayout(const LineStore& lines) : Lines(lines) {}

void MemoLayout::SetFormat(const QFont& font, QPaintDevice* device, bool wraps, int wrapWidth,
                           int rowHeight) {
    // Resolved for the device once: every layout then shares the font's engines instead of looking
    // them up again.
    Font = device ? QFont(font, device) : font;
    WrapsRows = wraps;
    WrapWidth = wraps ? std::max(1, wrapWidth) : UNWRAPPED_WIDTH;
    RowPixels = std::max(1, rowHeight);
    Tokens.clear();
    Shapes.clear();
    StopRefining();
}

void MemoLayout::SetPreedit(MemoPreedit preedit) {
    for (const qsizetype line : {Composing.Line, preedit.Line}) {
        const auto found = Shapes.find(line);
        if (found != Shapes.end() && found->second.PreeditSegment >= 0)
            RemoveComposition(found->second);
    }
    Composing = std::move(preedit);
}

KeptLayout MemoLayout::MakeLayout(const QString& text, int preeditAt, bool counted) const {
    const qsizetype units = text.size() + (preeditAt >= 0 ? Composing.Text.size() : 0);
    const std::size_t bytes = BYTES_PER_LAYOUT + static_cast<std::size_t>(units) * BYTES_PER_LAID_OUT_UNIT;
    if (counted)
        LaidOutBytes += bytes;
    KeptLayout layout(new QTextLayout(text, Font), LayoutRelease{counted ? &LaidOutBytes : nullptr, bytes});
    QTextOption option;
    option.setWrapMode(WrapsRows ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    ++Made;
    if (preeditAt >= 0) {
        layout->setPreeditArea(preeditAt, Composing.Text);
        QList<QTextLayout::FormatRange> formats = Composing.Formats;
        for (QTextLayout::FormatRange& format : formats)
            format.start += preeditAt;
        layout->setFormats(formats);
    }
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(WrapWidth);
        line.setPosition(QPointF(0, static_cast<qreal>(row) * RowPixels));
    }
    layout->endLayout();
    return layout;
}

MemoShape& MemoLayout::Shape(qsizetype line) const {
    const std::string_view text = Lines.Line(line);
    const bool preedit = WantsPreedit(line);
    const bool growing = line == Lines.LineCount() - 1; // appends go to the last line
    const auto found = Shapes.find(line);
    if (found == Shapes.end()) {
        MemoShape& shape = Shapes[line];
        if (WrapsRows && text.size() > static_cast<std::size_t>(WINDOWED_UNITS) &&
            Lines.Utf16Length(line) > WINDOWED_UNITS)
            CutIntoWindows(shape, line);
        else if (!growing || preedit || !AppendToRow(shape, text))
            LayOutRest(shape, text, growing);
        if (preedit)
            LayOutComposition(shape, line);
        return shape;
    }
    MemoShape& shape = found->second;
    if (shape.Complete && shape.Bytes == text.size() && (shape.PreeditSegment >= 0) == preedit)
        return shape;
    if (shape.PreeditSegment >= 0)
        RemoveComposition(shape);
    if (shape.Complete && shape.Bytes < text.size() && !shape.Segments.empty()) {
        // Lines change inside only by edits, which keep their shapes in step; this one grew at its end
        // (while it was the last: a tick may end it with a line break as well). What came is laid out
        // alone where it can be, else with the row where the line ended.
        if (preedit || !AppendToRow(shape, text)) {
            while (shape.Segments.back().Continues)
                shape.Segments.pop_back();
            DropLastRow(shape);
            LayOutRest(shape, text, growing);
        }
    } else if (!shape.Complete || shape.Bytes != text.size()) {
        if (shape.Complete)
            shape = MemoShape{};
        LayOutRest(shape, text, growing);
    }
    if (preedit)
        LayOutComposition(shape, line);
    return shape;
}

void MemoLayout::LayOutRest(MemoShape& shape, std::string_view text, bool growing) const {
    qsizetype start = 0;
    std::size_t from = 0;
    if (!shape.Segments.empty()) {
        start = shape.Segments.back().Start + shape.Segments.back().Length;
        from = shape.Segments.back().ByteStart + shape.Segments.back().ByteLength;
    }
    std::vector<MemoSegment> reusable = std::move(shape.Reusable);
    shape.Reusable.clear();
    std::size_t next = 0; // the first reusable segment not behind the layout
    const auto skipBehind = [&](qsizetype position) {
        while (next < reusable.size() && reusable[next].Start < position)
            ++next;
    };
    std::size_t takeOver = reusable.size();
    for (;;) {
        skipBehind(start);
        if (!WrapsRows && next < reusable.size() && reusable[next].Start == start) {
            takeOver = next;
            break;
        }
        const std::string_view rest = text.substr(from);
        std::size_t windowBytes = utf8::OffsetOfUnits(rest.substr(0, 3 * SEGMENT_UNITS), SEGMENT_UNITS);
        // Where rows are all alike (a log line of hex bytes), one word more or less in a row moves every
        // row after it, and the old rows never resume by themselves. RESYNC_UNITS past the edit the new
        // layout ends at the start of the next old segment, with a row that ends early there, and the old
        // rows go on after it: an edit costs what is around it, not the rest of the line.
        const bool join = WrapsRows && start >= shape.EditEnd + RESYNC_UNITS && next < reusable.size() &&
                          reusable[next].Start - start <= SEGMENT_UNITS;
        if (join)
            windowBytes = reusable[next].ByteStart - from;
        if (!WrapsRows) {
            // Side by side, segments end where a reusable one starts, and never before a combining mark.
            if (next < reusable.size())
                windowBytes = std::min(windowBytes, reusable[next].ByteStart - from);
            while (windowBytes < rest.size() && windowBytes > 0 &&
                   QChar::isMark(utf8::FirstCharacter(rest.substr(windowBytes)).first))
                windowBytes = utf8::PreviousCharacterStart(rest, windowBytes);
            if (windowBytes == 0)
                windowBytes = std::min(rest.size(), utf8::OffsetOfUnits(rest, SEGMENT_UNITS));
        }
        const bool last = windowBytes >= rest.size();
        const QString window = ToQString(rest.substr(0, windowBytes));
        KeptLayout layout = MakeLayout(window);
        const int rows = layout->lineCount();

        MemoSegment segment;
        segment.Start = start;
        segment.ByteStart = from;
        segment.Length = window.size();
        segment.ByteLength = windowBytes;
        if (!WrapsRows) {
            segment.Width = layout->lineAt(0).cursorToX(static_cast<int>(window.size()));
            if (last)
                segment.Layout = std::move(layout);
        } else {
            // A window ending inside the line may cut its last row short: that row starts the next
            // segment. Rows before it broke where they would have with the whole line laid out at once.
            const bool cut = !last && !join && rows >= 2;
            segment.RowCount = cut ? rows - 1 : std::max(1, rows);
            if (cut)
                segment.Length = layout->lineAt(rows - 1).textStart();
            // Where a row starts at the start of an old segment after the edit, the rest is as it was.
            // Not before RESYNC_UNITS past the edit, though: an earlier edit may have left a row that
            // ends early there, and the rows next to the edit are laid out afresh.
            for (int row = 1; row < rows && takeOver == reusable.size(); ++row) {
                const qsizetype rowStart = start + layout->lineAt(row).textStart();
                if (rowStart < shape.EditEnd + RESYNC_UNITS)
                    continue;
                skipBehind(rowStart);
                if (next < reusable.size() && reusable[next].Start == rowStart) {
                    takeOver = next;
                    segment.Length = rowStart - start;
                    segment.RowCount = row;
                }
            }
            if (segment.Length != window.size())
                segment.ByteLength =
                    utf8::LengthOf(Utf16(window).substr(0, static_cast<std::size_t>(segment.Length)));
            if (join && takeOver == reusable.size())
                takeOver = next;
            if (growing && last && takeOver == reusable.size() && rows > 1 + TAIL_ROWS) {
                SplitTail(shape, std::move(segment), window, std::move(layout));
                break;
            }
            // Kept even where the segment ends before the window: its rows are laid out, and painting
            // them must not lay them out again. The rows after its own are never drawn from it.
            segment.Layout = std::move(layout);
        }
        start += segment.Length;
        from += segment.ByteLength;
        shape.Segments.push_back(std::move(segment));
        if (takeOver < reusable.size() || last)
            break;
    }
    for (std::size_t k = takeOver; k < reusable.size(); ++k)
        shape.Segments.push_back(std::move(reusable[k]));
    shape.Bytes = text.size();
    shape.Complete = true;
    shape.RowCount = 0;
    for (const MemoSegment& segment : shape.Segments)
        shape.RowCount += segment.RowCount;
    if (!WrapsRows)
        PlaceSideBySide(shape);
}

void MemoLayout::DropLastRow(MemoShape& shape) const {
    // With word wrap, text added at the end of a line moves no row break before its last row: only that
    // row is laid out again with what came. The rows before it keep their layout, whose last row is
    // then never drawn from it.
    MemoSegment& last = shape.Segments.back();
    if (!WrapsRows || last.RowCount < 2 || !last.Layout || last.Layout->lineCount() < last.RowCount) {
        shape.Segments.pop_back();
        return;
    }
    const auto kept =
        static_cast<qsizetype>(last.Layout->lineAt(static_cast<int>(last.RowCount - 1)).textStart());
    last.ByteLength = utf8::LengthOf(Utf16(last.Layout->text()).substr(0, static_cast<std::size_t>(kept)));
    last.Length = kept;
    last.RowCount -= 1;
}

bool MemoLayout::AppendToRow(MemoShape& shape, std::string_view text) const {
    if (!WrapsRows || shape.Windowed || shape.PreeditSegment >= 0 ||
        text.size() - shape.Bytes > APPENDED_ALONE_BYTES || text.size() == shape.Bytes)
        return false;
    // Where the line ends: at the start of its first row, or after a blank on its last row.
    const bool fresh = shape.Bytes == 0;
    qreal x = 0;
    if (!fresh) {
        const MemoSegment& last = shape.Segments.back();
        if (text[shape.Bytes - 1] != ' ' || last.ByteStart + last.ByteLength != shape.Bytes)
            return false;
        if (last.Continues) {
            x = last.X + last.Width;
        } else {
            if (!last.Layout)
                return false;
            const QTextLine row = last.Layout->lineAt(static_cast<int>(last.RowCount - 1));
            if (!row.isValid() || row.textStart() + row.textLength() != last.Length)
                return false;
            x = row.cursorToX(static_cast<int>(last.Length));
        }
    }
    // Each token goes on on the row if its word fits there, as laying the row out whole would put it (a
    // word fits when its advance and what its last glyph reaches past it do), else it starts a row. A
    // token that is not letters and digits only goes at the start of a line only (it may hold a place
    // to break), and one that is too close to the row's end to tell is laid out with its row.
    struct Placed {
        const Token* Of;
        std::size_t Byte;
        qreal X;
        bool StartsRow;
    };
    std::vector<Placed> placed;
    for (std::size_t byte = shape.Bytes; byte < text.size();) {
        std::size_t end = text.find(' ', byte);
        end = end == std::string_view::npos ? text.size() : text.find_first_not_of(' ', end);
        end = end == std::string_view::npos ? text.size() : end;
        const Token* token = TokenOf(text.substr(byte, end - byte));
        if (!token)
            return false;
        const bool lineStart = fresh && placed.empty();
        if (!lineStart && (!token->Ascii || !token->JoinsAfterBlank))
            return false;
        const qreal room = WrapWidth - x;
        if (!lineStart && std::abs(token->Needed - room) < 1.0 / 128)
            return false;
        const bool startsRow = lineStart || token->Needed > room;
        if (startsRow && token->Needed > WrapWidth)
            return false; // a word wider than a row breaks anywhere
        if (startsRow)
            x = 0;
        placed.push_back(Placed{token, byte, x, startsRow});
        x += token->Advance;
        byte = end;
    }
    if (fresh) {
        shape.Segments.clear();
        shape.RowCount = 0;
    }
    qsizetype start = fresh ? 0 : shape.Segments.back().Start + shape.Segments.back().Length;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Token& token = *placed[k].Of;
        MemoSegment segment;
        segment.Start = start;
        segment.ByteStart = placed[k].Byte;
        segment.ByteLength = (k + 1 < placed.size() ? placed[k + 1].Byte : text.size()) - placed[k].Byte;
        segment.Length = token.Length;
        segment.RowCount = placed[k].StartsRow ? 1 : 0;
        segment.Continues = !placed[k].StartsRow;
        segment.X = placed[k].X;
        segment.Width = token.Advance;
        // Each segment's share of the token counts against the budget like a small layout of its own.
        LaidOutBytes += BYTES_PER_TOKEN_SEGMENT;
        segment.Layout = KeptLayout(token.Layout.get(), TokenRelease{&LaidOutBytes, token.Layout});
        segment.Glyphs = &token.Glyphs;
        segment.GlyphsOf = token.Layout.get();
        start += segment.Length;
        shape.RowCount += segment.RowCount;
        shape.Segments.push_back(std::move(segment));
    }
    shape.Bytes = text.size();
    shape.Complete = true;
    return true;
}

const MemoLayout::Token* MemoLayout::TokenOf(std::string_view bytes) const {
    if (bytes.size() > TOKEN_BYTES)
        return nullptr;
    const auto found = Tokens.find(std::string(bytes));
    if (found != Tokens.end())
        return found->second.Usable ? &found->second : nullptr;
    if (Tokens.size() >= TOKEN_LIMIT)
        return nullptr;
    Token& token = Tokens[std::string(bytes)];
    const QString text = ToQString(bytes);
    qsizetype wordEnd = text.size();
    while (wordEnd > 0 && text[wordEnd - 1] == u' ')
        --wordEnd;
    // Plain text only: no marks, nothing that runs right to left or is shaped with its neighbours, no tab
    // (whose width depends on where it is).
    bool plain = wordEnd > 0;
    token.Ascii = true;
    for (qsizetype k = 0; k < wordEnd; ++k) {
        const char16_t u = text[k].unicode();
        const bool ascii = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        token.Ascii = token.Ascii && ascii;
        plain = plain && (ascii || (u > 0x20 && u < 0x7F) || (u >= 0x3000 && u <= 0x303F) ||
                          (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF));
    }
    if (!plain)
        return nullptr;
    token.Layout = MakeLayout(text, -1, false);
    if (token.Layout->lineCount() != 1)
        return nullptr;
    const QTextLine row = token.Layout->lineAt(0);
    const QFontMetricsF metrics(Font);
    token.Length = text.size();
    token.Advance = row.cursorToX(static_cast<int>(text.size()));
    token.Needed = row.cursorToX(static_cast<int>(wordEnd)) -
                   std::min<qreal>(0, std::round(metrics.rightBearing(text[wordEnd - 1]) * 64) / 64);
    const QString first(text.front());
    token.JoinsAfterBlank = metrics.horizontalAdvance(QLatin1Char(' ') + first) ==
                            metrics.horizontalAdvance(QLatin1String(" ")) + metrics.horizontalAdvance(first);
    token.Glyphs = token.Layout->glyphRuns();
    token.Usable = true;
    return &token;
}

void MemoLayout::MergeContinued(MemoShape& shape) const {
    std::vector<MemoSegment>& segments = shape.Segments;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (segments[k].Continues && kept > 0) {
            MemoSegment& into = segments[kept - 1];
            into.Length += segments[k].Length;
            into.ByteLength += segments[k].ByteLength;
            into.Width += segments[k].Width;
            into.Layout.reset(); // laid out with what continued it when next needed
            continue;
        }
        if (kept != k)
            segments[kept] = std::move(segments[k]);
        ++kept;
    }
    segments.resize(kept);
}

std::size_t MemoLayout::RowEndSegment(const MemoShape& shape, std::size_t index,
                                      const QTextLine& line) const {
    if (!line.isValid() || line.lineNumber() + 1 < shape.Segments[index].RowCount)
        return index;
    while (index + 1 < shape.Segments.size() && shape.Segments[index + 1].Continues)
        ++index;
    return index;
}

qsizetype MemoLayout::RowsBefore(const MemoShape& shape, std::size_t index) const {
    qsizetype rows = 0;
    for (std::size_t k = 0; k < index; ++k)
        rows += shape.Segments[k].RowCount;
    return shape.Segments[index].Continues ? rows - 1 : rows;
}

void MemoLayout::SplitTail(MemoShape& shape, MemoSegment segment, const QString& text,
                           KeptLayout whole) const {
    // The line's last rows become a segment of their own, laid out on their own: while the line grows at
    // its end only they are laid out again. The rows before them keep the layout of the whole: its last
    // rows belong to the new segment and are never drawn from it.
    const int rows = whole->lineCount();
    const auto tailStart = static_cast<qsizetype>(whole->lineAt(rows - TAIL_ROWS).textStart());
    MemoSegment tail;
    tail.Start = segment.Start + tailStart;
    tail.Length = text.size() - tailStart;
    tail.ByteLength = utf8::LengthOf(Utf16(text).substr(static_cast<std::size_t>(tailStart)));
    tail.ByteStart = segment.ByteStart + segment.ByteLength - tail.ByteLength;
    tail.Layout = MakeLayout(text.mid(tailStart));
    tail.RowCount = std::max(1, tail.Layout->lineCount());
    segment.Length = tailStart;
    segment.ByteLength -= tail.ByteLength;
    segment.RowCount = rows - tail.RowCount;
    segment.Layout = std::move(whole);
    shape.Segments.push_back(std::move(segment));
    shape.Segments.push_back(std::move(tail));
}

void MemoLayout::PlaceSideBySide(MemoShape& shape) const {
    qreal x = 0;
    for (MemoSegment& segment : shape.Segments) {
        segment.X = x;
        x += segment.Width;
    }
    shape.RowCount = 1;
    Widest = std::max(Widest, x);
}

void MemoLayout::CutIntoWindows(MemoShape& shape, qsizetype line) const {
    // Only the first window is laid out now: it gives the characters a row takes, from which the
    // others' rows are estimated until they show.
    const std::string_view text = Lines.Line(line);
    shape = MemoShape{};
    shape.Windowed = true;
    shape.Segments = Windows(text, 0, text.size(), 0, 1.0);
    MemoSegment& first = shape.Segments.front();
    LayOutWindow(shape, line, first);
    shape.RowsPerUnit =
        static_cast<double>(first.RowCount) / static_cast<double>(std::max<qsizetype>(1, first.Length));
    shape.RowCount = 0;
    for (MemoSegment& segment : shape.Segments) {
        if (segment.Estimated)
            segment.RowCount = EstimatedRows(segment.Length, shape.RowsPerUnit);
        shape.RowCount += segment.RowCount;
    }
    shape.Bytes = text.size();
    shape.Complete = true;
    if (!Refining())
        Refinement = Whole{line, MemoShape{}};
}

std::vector<MemoSegment> MemoLayout::Windows(std::string_view text, std::size_t from, std::size_t end,
                                             qsizetype start, double rowsPerUnit) {
    // Windows of at most SEGMENT_UNITS bytes (so at most as many characters), never cut before a
    // combining mark.
    std::vector<MemoSegment> windows;
    while (from < end) {
        std::size_t to = std::min(end, from + static_cast<std::size_t>(SEGMENT_UNITS));
        while (to < end && to > from &&
               (utf8::IsContinuation(static_cast<unsigned char>(text[to])) ||
                QChar::isMark(utf8::FirstCharacter(text.substr(to)).first)))
            to = utf8::PreviousCharacterStart(text, to);
        if (to == from) // a window of marks only: cut at a character start all the same
            to = from + utf8::OffsetOfUnits(text.substr(from, end - from), SEGMENT_UNITS);
        MemoSegment window;
        window.Start = start;
        window.ByteStart = from;
        window.ByteLength = to - from;
        window.Length = utf8::Utf16Length(text.substr(from, to - from));
        window.Estimated = true;
        window.RowCount = EstimatedRows(window.Length, rowsPerUnit);
        start += window.Length;
        from = to;
        windows.push_back(std::move(window));
    }
    return windows;
}

qsizetype MemoLayout::EstimatedRows(qsizetype units, double rowsPerUnit) {
    return std::max<qsizetype>(1, std::llround(static_cast<double>(units) * rowsPerUnit));
}

bool MemoLayout::EditWindows(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                             std::size_t newToByte) {
    // An edit inside one windowed line keeps the windows before and after it (each laid out on its own,
    // they do not depend on the text around them) and cuts what lies between into windows again.
    const auto found = Shapes.find(from.Line);
    if (found == Shapes.end() || !found->second.Windowed || from.Line != oldTo.Line ||
        newTo.Line != from.Line || found->second.PreeditSegment >= 0)
        return false;
    MemoShape& shape = found->second;
    if (Lines.Utf16Length(from.Line) <= WINDOWED_UNITS) {
        Shapes.erase(found); // short enough now to be laid out whole at once
        return true;
    }
    const qsizetype shift = newTo.Column - oldTo.Column;
    const auto byteShift = static_cast<std::ptrdiff_t>(newToByte) - static_cast<std::ptrdiff_t>(oldToByte);
    const std::size_t fromByte = Lines.ByteOfColumn(from.Line, from.Column);
    std::vector<MemoSegment> segments;
    std::vector<MemoSegment> after;
    qsizetype cutStart = from.Column; // in the new text
    std::size_t cutByte = fromByte;
    qsizetype cutEnd = newTo.Column;
    std::size_t cutEndByte = newToByte;
    for (MemoSegment& segment : shape.Segments) {
        const qsizetype segmentEnd = segment.Start + segment.Length;
        if (segmentEnd <= from.Column) {
            segments.push_back(std::move(segment));
        } else if (segment.Start >= oldTo.Column && segment.Start > from.Column) {
            segment.Start += shift;
            segment.ByteStart =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(segment.ByteStart) + byteShift);
            after.push_back(std::move(segment));
        } else { // the edit touches it: cut again with the edit's text
            if (segment.Start < cutStart) {
                cutStart = segment.Start;
                cutByte = segment.ByteStart;
            }
            if (segmentEnd + shift > cutEnd) {
                cutEnd = segmentEnd + shift;
                cutEndByte = static_cast<std::size_t>(
                    static_cast<std::ptrdiff_t>(segment.ByteStart + segment.ByteLength) + byteShift);
            }
        }
    }
    std::vector<MemoSegment> cut =
        Windows(Lines.Line(from.Line), cutByte, cutEndByte, cutStart, shape.RowsPerUnit);
    segments.insert(segments.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
    segments.insert(segments.end(), std::make_move_iterator(after.begin()),
                    std::make_move_iterator(after.end()));
    shape.Segments = std::move(segments);
    shape.RowCount = 0;
    for (const MemoSegment& segment : shape.Segments)
        shape.RowCount += segment.RowCount;
    shape.Bytes = Lines.Line(from.Line).size();
    // Laying the line out whole goes on if it has not reached the edit yet, else starts over.
    if (Refinement.Line == from.Line && Refinement.Shape.Bytes > fromByte)
        Refinement.Shape = MemoShape{};
    return true;
}

bool MemoLayout::LayOutWindow(MemoShape& shape, qsizetype line, MemoSegment& segment) const {
    segment.Layout = MakeLayout(ToQString(Lines.Line(line).substr(segment.ByteStart, segment.ByteLength)));
    segment.Estimated = false;
    const qsizetype rows = std::max(1, segment.Layout->lineCount());
    if (rows == segment.RowCount)
        return false;
    shape.RowCount += rows - segment.RowCount;
    segment.RowCount = rows;
    return true;
}

bool MemoLayout::LayOutRows(MemoRow from, qsizetype count) const {
    bool changed = false;
    qsizetype row = from.Row; // the first row wanted in the line
    for (qsizetype line = from.Line; count > 0 && line < Lines.LineCount(); ++line) {
        MemoShape& shape = Shape(line);
        if (shape.Windowed) {
            qsizetype first = 0; // the segment's first row
            for (MemoSegment& segment : shape.Segments) {
                if (first >= row + count)
                    break;
                if (segment.Estimated && first + segment.RowCount > row)
                    changed = LayOutWindow(shape, line, segment) || changed;
                first += segment.RowCount;
            }
            if (!Refining())
                Refinement = Whole{line, MemoShape{}};
        }
        count -= std::max<qsizetype>(0, shape.RowCount - row);
        row = 0;
    }
    return changed;
}

bool MemoLayout::Refine(int budgetMs) {
    const auto found = Shapes.find(Refinement.Line);
    if (found == Shapes.end() || !found->second.Windowed || WantsPreedit(Refinement.Line)) {
        StopRefining();
        return false;
    }
    // The line laid out whole, a step at a time: each step lays out its bytes after the last segment
    // laid out so far, which is laid out again as the next step goes on from it.
    const std::string_view text = Lines.Line(Refinement.Line);
    const bool growing = Refinement.Line == Lines.LineCount() - 1;
    MemoShape& whole = Refinement.Shape;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const std::size_t upTo = std::min(text.size(), whole.Bytes + REFINE_BYTES);
        if (!whole.Segments.empty())
            whole.Segments.pop_back();
        LayOutRest(whole, text.substr(0, upTo), growing && upTo == text.size());
        if (upTo == text.size())
            break;
        for (MemoSegment& segment : whole.Segments)
            segment.Layout.reset(); // none of them shows yet
        if (clock.elapsed() >= budgetMs)
            return false;
    }
    found->second = std::move(whole);
    StopRefining();
    return true;
}

void MemoLayout::StopRefining() const {
    Refinement = Whole{};
}

void MemoLayout::LayOutComposition(MemoShape& shape, qsizetype line) const {
    MergeContinued(shape); // the composition may make a row break anew
    const std::size_t index = SegmentAt(shape, Composing.Column);
    MemoSegment& segment = shape.Segments[index];
    if (segment.Estimated)
        LayOutWindow(shape, line, segment);
    shape.PreeditSegment = static_cast<qsizetype>(index);
    shape.PlainRows = segment.RowCount;
    shape.PlainWidth = segment.Width;
    const QString text = ToQString(Lines.Line(line).substr(segment.ByteStart, segment.ByteLength));
    segment.Layout = MakeLayout(text, static_cast<int>(Composing.Column - segment.Start));
    if (WrapsRows) {
        segment.RowCount = std::max(1, segment.Layout->lineCount());
        shape.RowCount += segment.RowCount - shape.PlainRows;
    } else {
        segment.Width =
            segment.Layout->lineAt(0).cursorToX(static_cast<int>(text.size() + Composing.Text.size()));
        PlaceSideBySide(shape);
    }
}

void MemoLayout::RemoveComposition(MemoShape& shape) const {
    MemoSegment& segment = shape.Segments[static_cast<std::size_t>(shape.PreeditSegment)];
    shape.PreeditSegment = -1;
    segment.Layout.reset();
    if (WrapsRows) {
        shape.RowCount += shape.PlainRows - segment.RowCount;
        segment.RowCount = shape.PlainRows;
    } else {
        segment.Width = shape.PlainWidth;
        PlaceSideBySide(shape);
    }
}

const MemoShape* MemoLayout::ShapeIfCurrent(qsizetype line) const {
    const auto found = Shapes.find(line);
    if (found == Shapes.end() || found->second.Bytes != Lines.Line(line).size())
        return nullptr;
    // A shape an edit left incomplete costs little to complete: only around the edit.
    return found->second.Complete ? &found->second : &Shape(line);
}

const QTextLayout& MemoLayout::LayoutOf(qsizetype line, const MemoSegment& shown) const {
    // Every segment lives in a shape the layout keeps; only the layout builds and drops its text layout.
    auto& segment = const_cast<MemoSegment&>(shown);
    if (segment.Estimated) {
        if (const auto found = Shapes.find(line); found != Shapes.end())
            LayOutWindow(found->second, line, segment);
    }
    if (!segment.Layout) {
        int preeditAt = -1;
        if (const auto found = Shapes.find(line); found != Shapes.end() && IsComposed(found->second, segment))
            preeditAt = static_cast<int>(Composing.Column - segment.Start);
        segment.Layout =
            MakeLayout(ToQString(Lines.Line(line).substr(segment.ByteStart, segment.ByteLength)), preeditAt);
    }
    return *segment.Layout;
}

std::size_t MemoLayout::SegmentAt(const MemoShape& shape, qsizetype column) const {
    const auto after =
        std::upper_bound(shape.Segments.begin(), shape.Segments.end(), column,
                         [](qsizetype c, const MemoSegment& segment) { return c < segment.Start; });
    return after == shape.Segments.begin() ? 0 : static_cast<std::size_t>(after - shape.Segments.begin()) - 1;
}

int MemoLayout::LocalColumn(const MemoShape& shape, const MemoSegment& segment, MemoPosition p) const {
    qsizetype local = p.Column - segment.Start;
    if (IsComposed(shape, segment)) {
        if (p.Column == Composing.Column)
            local += Composing.Cursor;
        else if (p.Column > Composing.Column)
            local += Composing.Text.size();
    }
    return static_cast<int>(local);
}

void MemoLayout::Replaced(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                          std::size_t newToByte) {
    // What the old shapes of the edit's first and last line keep: the segments before the edit (with
    // word wrap not the one just before it either, as the row before the edit may take words from the
    // edited one), and those after it, moved to their new places. The segment laid out with a
    // composition goes.
    std::vector<MemoSegment> before;
    std::vector<MemoSegment> after;
    if (EditWindows(from, oldTo, oldToByte, newTo, newToByte))
        return;
    // Around an edit every segment starts a row: rows may break anew.
    for (const qsizetype line : {from.Line, oldTo.Line}) {
        if (const auto found = Shapes.find(line); found != Shapes.end() && found->second.PreeditSegment < 0)
            MergeContinued(found->second);
    }
    // Otherwise a windowed line is cut into windows again (which costs no layout), and laying a line out
    // whole starts over where the edit moved it.
    if (Refinement.Line >= from.Line)
        StopRefining();
    for (const qsizetype line : {from.Line, oldTo.Line}) {
        if (const auto found = Shapes.find(line); found != Shapes.end() && found->second.Windowed)
            Shapes.erase(found);
    }
    if (const auto found = Shapes.find(oldTo.Line); found != Shapes.end()) {
        MemoShape& old = found->second;
        const qsizetype shift = newTo.Column - oldTo.Column;
        const auto byteShift =
            static_cast<std::ptrdiff_t>(newToByte) - static_cast<std::ptrdiff_t>(oldToByte);
        const auto keep = [&](MemoSegment& segment, bool composed) {
            if (composed || (WrapsRows ? segment.Start <= oldTo.Column : segment.Start < oldTo.Column))
                return;
            segment.Start += shift;
            segment.ByteStart =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(segment.ByteStart) + byteShift);
            after.push_back(std::move(segment));
        };
        for (std::size_t k = 0; k < old.Segments.size(); ++k)
            keep(old.Segments[k], static_cast<qsizetype>(k) == old.PreeditSegment);
        for (MemoSegment& segment : old.Reusable)
            keep(segment, false);
    }
    if (const auto found = Shapes.find(from.Line); found != Shapes.end() && !found->second.Segments.empty()) {
        MemoShape& old = found->second;
        std::size_t count = SegmentAt(old, from.Column);
        if (WrapsRows && count > 0 && !EditIsPastFirstRow(old, count, from.Column))
            --count;
        if (old.PreeditSegment >= 0)
            count = std::min(count, static_cast<std::size_t>(old.PreeditSegment));
        for (std::size_t k = 0; k < count && old.Segments[k].Start + old.Segments[k].Length <= from.Column;
             ++k)
            before.push_back(std::move(old.Segments[k]));
    }

    // Lines from.Line..oldTo.Line lose their shapes; the lines after them move by the lines the edit added.
    const qsizetype lineShift = newTo.Line - oldTo.Line;
    std::unordered_map<qsizetype, MemoShape> kept;
    for (auto& [line, shape] : Shapes) {
        if (line < from.Line)
            kept.emplace(line, std::move(shape));
        else if (line > oldTo.Line)
            kept.emplace(line + lineShift, std::move(shape));
    }
    Shapes = std::move(kept);

    const auto partial = [&](qsizetype line, std::vector<MemoSegment> segments,
                             std::vector<MemoSegment> reusable) {
        if (segments.empty() && reusable.empty())
            return;
        MemoShape& shape = Shapes[line];
        shape.Segments = std::move(segments);
        shape.Reusable = std::move(reusable);
        shape.EditEnd = line == newTo.Line ? newTo.Column : 0;
        shape.Complete = false;
        shape.Bytes = Lines.Line(line).size();
    };
    if (from.Line == newTo.Line) {
        partial(from.Line, std::move(before), std::move(after));
    } else {
        partial(from.Line, std::move(before), {});
        partial(newTo.Line, {}, std::move(after));
    }
}

bool MemoLayout::EditIsPastFirstRow(const MemoShape& shape, std::size_t index, qsizetype column) const {
    // Only a row before the edit's row in the same segment can take words from it; the segment before
    // keeps its rows unless the edit is in this segment's first row. Without the layout, assume it is.
    const MemoSegment& segment = shape.Segments[index];
    if (!segment.Layout || static_cast<qsizetype>(index) == shape.PreeditSegment)
        return false;
    const QTextLine row = segment.Layout->lineForTextPosition(static_cast<int>(column - segment.Start));
    return row.isValid() && row.lineNumber() >= 1;
}

void MemoLayout::Clear() {
    Shapes.clear();
    StopRefining();
}

void MemoLayout::Trim(qsizetype fromLine, qsizetype toLine, qsizetype keepLine) {
    if (LaidOutBytes <= LAYOUT_BUDGET && Shapes.size() <= SHAPE_LIMIT)
        return;
    const qsizetype lastLine = Lines.LineCount() - 1;
    std::vector<std::pair<qsizetype, qsizetype>> far; // distance from the view, line
    for (const auto& [line, shape] : Shapes) {
        const qsizetype distance = line < fromLine ? fromLine - line : line > toLine ? line - toLine : 0;
        if (distance > 0 && line != keepLine && line != lastLine)
            far.emplace_back(distance, line);
    }
    std::sort(far.begin(), far.end(), std::greater<>());
    for (const auto& [distance, line] : far) {
        if (LaidOutBytes <= LAYOUT_BUDGET * 3 / 4 && Shapes.size() <= SHAPE_LIMIT * 3 / 4)
            break;
        const auto found = Shapes.find(line);
        for (MemoSegment& segment : found->second.Segments)
            segment.Layout.reset();
        // none shows: all are joined
        DropLayoutsOutside(line, std::numeric_limits<qsizetype>::max(), -1, std::numeric_limits<qreal>::max(),
                           std::numeric_limits<qreal>::lowest());
        if (Shapes.size() > SHAPE_LIMIT * 3 / 4)
            Shapes.erase(found);
    }
}

void MemoLayout::DropLayoutsOutside(qsizetype line, qsizetype firstRow, qsizetype lastRow, qreal left,
                                    qreal right) {
    const auto found = Shapes.find(line);
    if (found == Shapes.end() || found->second.Segments.size() < 2)
        return;
    MemoShape& shape = found->second;
    qsizetype row = 0;
    for (MemoSegment& segment : shape.Segments) {
        // A segment that continues a row shows on the last row of the one before.
        const qsizetype first = segment.Continues ? row - 1 : row;
        const qsizetype rows = segment.Continues ? 1 : segment.RowCount;
        const bool shown = WrapsRows ? first + rows > firstRow && first <= lastRow
                                     : segment.X + segment.Width >= left && segment.X <= right;
        if (!shown)
            segment.Layout.reset();
        if (WrapsRows)
            row += segment.RowCount;
    }
    // Short segments off screen join their neighbours: a line that grew a few rows at a time does not
    // stay cut into many small segments.
    if (!WrapsRows || shape.PreeditSegment >= 0 || shape.Windowed)
        return; // windows are laid out each on its own, and stay as they were cut
    std::vector<MemoSegment>& segments = shape.Segments;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        MemoSegment& into = segments[kept == 0 ? 0 : kept - 1];
        // Joined, a segment still starts a row: one that continues a row takes only more of that row.
        if (kept > 0 && !into.Layout && !segments[k].Layout && (!into.Continues || segments[k].Continues) &&
            into.Length + segments[k].Length <= SEGMENT_UNITS) {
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
}

// ---- Positions ----

// Places in a line come from the line store's marks: none reads more than a little of the line.

// ---- Rows ----

MemoRow MemoLayout::RowOf(MemoPosition p) const {
    MemoShape& shape = Shape(p.Line);
    if (!WrapsRows)
        return MemoRow{p.Line, 0};
    const std::size_t index = SegmentAt(shape, p.Column);
    qsizetype row = RowsBefore(shape, index);
    MemoSegment& segment = shape.Segments[index];
    const QTextLine line = LayoutOf(p.Line, segment).lineForTextPosition(LocalColumn(shape, segment, p));
    row += line.isValid() ? line.lineNumber() : std::max<qsizetype>(0, segment.RowCount - 1);
    return MemoRow{p.Line, row};
}

std::pair<MemoSegment*, QTextLine> MemoLayout::RowLine(MemoRow row) const {
    MemoShape& shape = Shape(row.Line);
    qsizetype local = WrapsRows ? std::clamp<qsizetype>(row.Row, 0, shape.RowCount - 1) : 0;
    std::size_t index = 0;
    while (index + 1 < shape.Segments.size() && local >= shape.Segments[index].RowCount) {
        local -= shape.Segments[index].RowCount;
        ++index;
    }
    MemoSegment& segment = shape.Segments[index];
    const QTextLayout& layout = LayoutOf(row.Line, segment);
    return {&segment, layout.lineAt(static_cast<int>(std::min<qsizetype>(local, layout.lineCount() - 1)))};
}

MemoRow MemoLayout::MoveRows(MemoRow from, qsizetype delta) const {
    MemoRow r = from;
    r.Row = std::clamp<qsizetype>(r.Row, 0, Shape(r.Line).RowCount - 1);
    while (delta > 0) {
        const qsizetype rows = Shape(r.Line).RowCount;
        const qsizetype below = rows - 1 - r.Row;
        if (delta <= below) {
            r.Row += delta;
            return r;
        }
        if (r.Line + 1 >= Lines.LineCount()) {
            r.Row = rows - 1;
            return r;
        }
        delta -= below + 1;
        r = MemoRow{r.Line + 1, 0};
    }
    while (delta < 0) {
        if (-delta <= r.Row) {
            r.Row += delta;
            return r;
        }
        if (r.Line == 0) {
            r.Row = 0;
            return r;
        }
        delta += r.Row + 1;
        r = MemoRow{r.Line - 1, Shape(r.Line - 1).RowCount - 1};
    }
    return r;
}

qreal MemoLayout::CaretX(MemoPosition p) const {
    MemoShape& shape = Shape(p.Line);
    MemoSegment& segment = shape.Segments[SegmentAt(shape, p.Column)];
    // A token that continues a row knows where it starts and ends (the end of the text is often asked).
    if (segment.Continues && (p.Column == segment.Start || p.Column == segment.Start + segment.Length))
        return p.Column == segment.Start ? segment.X : segment.X + segment.Width;
    const int local = LocalColumn(shape, segment, p);
    const QTextLine line = LayoutOf(p.Line, segment).lineForTextPosition(local);
    return segment.X + (line.isValid() ? line.cursorToX(local) : 0);
}

qsizetype MemoLayout::ColumnAtX(MemoRow row, qreal x) const {
    MemoShape& shape = Shape(row.Line);
    MemoSegment* segment = nullptr;
    QTextLine line;
    bool rowEnd = true; // the segment holds the end of the row
    if (WrapsRows) {
        std::tie(segment, line) = RowLine(row);
        // On a row that segments continue, the one that holds x.
        const auto index = static_cast<std::size_t>(segment - shape.Segments.data());
        const std::size_t end = RowEndSegment(shape, index, line);
        for (std::size_t k = index + 1; k <= end && x >= shape.Segments[k].X; ++k) {
            segment = &shape.Segments[k];
            line = LayoutOf(row.Line, *segment).lineAt(0);
        }
        rowEnd = segment == &shape.Segments[end];
    } else {
        const auto after = std::upper_bound(shape.Segments.begin(), shape.Segments.end(), x,
                                            [](qreal at, const MemoSegment& s) { return at < s.X; });
        segment = after == shape.Segments.begin() ? &*after : &*(after - 1);
        line = LayoutOf(row.Line, *segment).lineAt(0);
    }
    qsizetype column = line.xToCursor(x - segment->X);
    if (IsComposed(shape, *segment)) {
        const qsizetype at = Composing.Column - segment->Start;
        if (column >= at + Composing.Text.size())
            column -= Composing.Text.size();
        else if (column > at)
            column = at;
        return segment->Start + column;
    }
    // Past the end of a wrapped row: stay on this row, before the blank it wrapped at.
    const qsizetype end = line.textStart() + line.textLength();
    if (WrapsRows && rowEnd && column == end && WrapsAtBlank(row, *segment, line))
        --column;
    return segment->Start + column;
}

bool MemoLayout::WrapsAtBlank(MemoRow row, const MemoSegment& segment, const QTextLine& line) const {
    const qsizetype end = line.textStart() + line.textLength();
    return row.Row + 1 < Shape(row.Line).RowCount && end > line.textStart() &&
           segment.Layout->text().at(end - 1).isSpace();
}

std::pair<qsizetype, qsizetype> MemoLayout::RowSpan(MemoPosition p) const {
    if (!WrapsRows)
        return {0, static_cast<qsizetype>(Lines.Utf16Length(p.Line))};
    const RowExtent row = RowColumns(RowOf(p));
    // The end of a wrapped row is the start of the next one; stop before the blank it wrapped at.
    return {row.Begin, row.WrappedAtBlank ? row.End - 1 : row.End};
}

MemoLayout::RowExtent MemoLayout::RowColumns(MemoRow row) const {
    const auto [segment, line] = RowLine(row);
    const MemoShape& shape = Shape(row.Line);
    const std::size_t index =
        RowEndSegment(shape, static_cast<std::size_t>(segment - shape.Segments.data()), line);
    const MemoSegment& last = shape.Segments[index];
    const QTextLine lastLine = &last == segment ? line : LayoutOf(row.Line, last).lineAt(0);
    return {segment->Start + line.textStart(), last.Start + lastLine.textStart() + lastLine.textLength(),
            WrapsAtBlank(row, last, lastLine)};
}
