// How lines are laid out.
//
// A line is laid out in segments of at most SEGMENT_UNITS characters. With word wrap a segment starts
// at a row start and holds whole rows. Text that came by appends is placed as tokens (a word and its
// blanks, laid out once for the font, MemoShaping.h): each continues the row where the line ended, or
// starts a row where its word does not fit, as laying the row out whole would break it; a segment that
// continues a row holds no row of its own. That holds for the last line as it grows and for a line that
// appends began and ended (a tick at a fast rate brings several); where tokens could draw otherwise (text
// that is not tokens, not after a blank, a font that kerns after one), the last row is laid out again
// with what came, or the line is laid out whole. The last line keeps its last rows in a segment of their
// own, so that this stays small even where the layouts of the rows before were dropped. Edits and
// compositions first make continuing segments part of their rows. An edit lays out only the segments
// around it: the text after the edit keeps its old segments where the new layout starts a row where one of
// them starts, or, a segment's length past the edit, after a row that ends early there (where all rows are
// alike, as in a line of hex bytes, one word more moves every later row, and laying out the rest of a long
// line would cost the whole line). Without word wrap a line is one row whose segments sit side by side.
// Places in a line (UTF-16 columns, UTF-8 bytes) come from the line store, which finds them without reading
// the line.
//
// Long lines are cut into windows when laid out afresh (MemoWindows.h), and laid out whole a step at a
// time (Refine), in idle time, replacing the windows when done.

#include "MemoLayout.h"

#include "MemoWindows.h"
#include "QtText.h"
#include "Utf8.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// After an edit, how far past it the layout looks for the old rows to resume before it makes them
// resume: far enough for the rows on screen below the edit to be laid out afresh.
constexpr qsizetype RESYNC_UNITS = MemoLayout::SEGMENT_UNITS;
// The rows at the end of a line that are laid out on their own, as the line grows there.
constexpr int TAIL_ROWS = 2;
// Text appended to the last line while it is not all text that came by appends is placed as tokens up
// to this many bytes at once; more is laid out with the row where the line ended.
constexpr std::size_t APPENDED_ALONE_BYTES = 256;
// Laying a windowed line out whole goes on in steps of this many bytes.
constexpr std::size_t REFINE_BYTES = 16 * MemoLayout::SEGMENT_UNITS;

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
    // The shapes go before the tokens their segments show.
    Shapes.clear();
    StopRefining();
    Budget.Clear();
    Shaping.SetFormat(font, device, wraps, wrapWidth, rowHeight);
}

void MemoLayout::SetPreedit(MemoPreedit preedit) {
    for (const qsizetype line : {Composing.Line, preedit.Line}) {
        const auto found = Shapes.find(line);
        if (found != Shapes.end() && found->second.PreeditSegment >= 0)
            RemoveComposition(found->second);
    }
    Composing = std::move(preedit);
}

KeptLayout MemoLayout::MakeLayout(const QString& text, int preeditAt) const {
    return Shaping.Make(text, &Composing, preeditAt);
}

// ---- Told of the text's changes ----

void MemoLayout::Changed(const MemoChange& change) {
    switch (change.What) {
    case MemoChange::Kind::Appended:
        // The grown line keeps its shape: what came is placed after its rows when it is next asked for.
        // The lines the appends began hold text that came by appends alone.
        ToldLines = change.NewTo.Line + 1;
        break;
    case MemoChange::Kind::Replaced: {
        const qsizetype lineShift = change.NewTo.Line - change.OldTo.Line;
        AppendedFrom = change.OldTo.Line < AppendedFrom ? AppendedFrom + lineShift : change.NewTo.Line + 1;
        ToldLines = Lines.LineCount();
        Replaced(change.From, change.OldTo, change.OldToByte, change.NewTo, change.NewToByte);
        break;
    }
    case MemoChange::Kind::Cleared:
        AppendedFrom = 0;
        ToldLines = 1;
        Clear();
        break;
    }
}

// ---- Shapes ----

MemoShape& MemoLayout::Shape(qsizetype line) const {
    const std::string_view text = Lines.Line(line);
    const bool preedit = WantsPreedit(line);
    const bool growing = line == Lines.LineCount() - 1; // appends go to the last line
    // A line that came by appends alone is placed from tokens wherever they draw as its layout would.
    const bool appended = CameByAppends(line);
    const auto found = Shapes.find(line);
    Budget.Touched(line);
    if (found == Shapes.end()) {
        MemoShape& shape = Shapes[line];
        if (Shaping.Wraps() && text.size() > static_cast<std::size_t>(memo_windows::WINDOWED_UNITS) &&
            Lines.Utf16Length(line) > memo_windows::WINDOWED_UNITS)
            CutIntoWindows(shape, line);
        else if (!appended || preedit || !AppendToRow(shape, text, true))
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
        if (preedit || !AppendToRow(shape, text, appended)) {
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
        if (!Shaping.Wraps() && next < reusable.size() && reusable[next].Start == start) {
            takeOver = next;
            break;
        }
        const std::string_view rest = text.substr(from);
        std::size_t windowBytes = utf8::OffsetOfUnits(rest.substr(0, 3 * SEGMENT_UNITS), SEGMENT_UNITS);
        // Where rows are all alike (a log line of hex bytes), one word more or less in a row moves every
        // row after it, and the old rows never resume by themselves. RESYNC_UNITS past the edit the new
        // layout ends at the start of the next old segment, with a row that ends early there, and the old
        // rows go on after it: an edit costs what is around it, not the rest of the line.
        const bool join = Shaping.Wraps() && start >= shape.EditEnd + RESYNC_UNITS &&
                          next < reusable.size() && reusable[next].Start - start <= SEGMENT_UNITS;
        if (join)
            windowBytes = reusable[next].ByteStart - from;
        if (!Shaping.Wraps()) {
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
        if (!Shaping.Wraps()) {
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
    if (!Shaping.Wraps())
        PlaceSideBySide(shape);
}

void MemoLayout::DropLastRow(MemoShape& shape) const {
    // With word wrap, text added at the end of a line moves no row break before its last row: only that
    // row is laid out again with what came. The rows before it keep their layout, whose last row is
    // then never drawn from it.
    MemoSegment& last = shape.Segments.back();
    if (!Shaping.Wraps() || last.RowCount < 2 || !last.Layout || last.Layout->lineCount() < last.RowCount) {
        shape.Segments.pop_back();
        return;
    }
    const auto kept =
        static_cast<qsizetype>(last.Layout->lineAt(static_cast<int>(last.RowCount - 1)).textStart());
    last.ByteLength = utf8::LengthOf(Utf16(last.Layout->text()).substr(0, static_cast<std::size_t>(kept)));
    last.Length = kept;
    last.RowCount -= 1;
}

bool MemoLayout::AppendToRow(MemoShape& shape, std::string_view text, bool anyLength) const {
    if (!Shaping.Wraps() || shape.Windowed || shape.PreeditSegment >= 0 ||
        (!anyLength && text.size() - shape.Bytes > APPENDED_ALONE_BYTES) || text.size() == shape.Bytes)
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
    placed.reserve((text.size() - shape.Bytes) / 3 + 1); // a hex byte and its blank are three
    for (std::size_t byte = shape.Bytes; byte < text.size();) {
        // A word and the blanks after it; most are a hex byte and one blank.
        std::size_t end = byte + 3;
        if (end > text.size() || text[byte + 2] != ' ' || text[byte] == ' ' || text[byte + 1] == ' ' ||
            (end < text.size() && text[end] == ' ')) {
            end = text.find(' ', byte);
            end = end == std::string_view::npos ? text.size() : text.find_first_not_of(' ', end);
            end = end == std::string_view::npos ? text.size() : end;
        }
        const Token* token = Shaping.TokenOf(text.substr(byte, end - byte));
        if (!token)
            return false;
        const bool lineStart = fresh && placed.empty();
        if (!lineStart && (!token->Ascii || !token->JoinsAfterBlank))
            return false;
        const qreal room = Shaping.WrapWidth() - x;
        if (!lineStart && std::abs(token->Needed - room) < 1.0 / 128)
            return false;
        const bool startsRow = lineStart || token->Needed > room;
        if (startsRow && token->Needed > Shaping.WrapWidth())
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
    // A token that starts a row is a segment of its own; those that continue it together are one more.
    std::size_t added = 0;
    for (std::size_t k = 0; k < placed.size(); ++k)
        added += placed[k].StartsRow || k == 0 || placed[k - 1].StartsRow ? 1 : 0;
    if (const std::size_t needed = shape.Segments.size() + added; needed > shape.Segments.capacity())
        shape.Segments.reserve(std::max(needed, 2 * shape.Segments.capacity()));
    for (std::size_t k = 0; k < placed.size();) {
        const std::size_t from = k;
        MemoSegment& segment = shape.Segments.emplace_back();
        segment.Start = start;
        segment.ByteStart = placed[k].Byte;
        segment.X = placed[k].X;
        if (placed[k].StartsRow) {
            const Token& token = *placed[k].Of;
            segment.Length = token.Length;
            segment.Width = token.Advance;
            segment.Layout = Budget.ShareToken(token.Layout.get());
            segment.Glyphs = &token.Glyphs;
            segment.GlyphsOf = token.Layout.get();
            ++k;
        } else {
            segment.Continues = true;
            segment.RowCount = 0;
            std::size_t end = k;
            while (end < placed.size() && !placed[end].StartsRow)
                ++end;
            std::vector<MemoPlacedToken> together;
            together.reserve(end - k);
            for (; k < end; ++k) {
                together.push_back(MemoPlacedToken{placed[k].Of, placed[k].X});
                segment.Length += placed[k].Of->Length;
            }
            segment.Width = placed[end - 1].X + placed[end - 1].Of->Advance - segment.X;
            segment.Placed = Budget.KeepPlaced(std::move(together));
        }
        segment.ByteLength = (k < placed.size() ? placed[k].Byte : text.size()) - placed[from].Byte;
        start += segment.Length;
        shape.RowCount += segment.RowCount;
    }
    shape.Bytes = text.size();
    shape.Complete = true;
    return true;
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
            into.Layout.Reset(); // laid out with what continued it when next needed
            into.Placed.reset();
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
    memo_windows::Cut(shape, Lines.Line(line), Shaping);
    if (!Refining())
        Refinement = Whole{line, MemoShape{}};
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
                    changed = memo_windows::LayOut(shape, segment, Lines.Line(line), Shaping) || changed;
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
            segment.Layout.Reset(); // none of them shows yet
        if (clock.elapsed() >= budgetMs)
            return false;
    }
    found->second = std::move(whole);
    Budget.Touched(Refinement.Line);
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
        memo_windows::LayOut(shape, segment, Lines.Line(line), Shaping);
    shape.PreeditSegment = static_cast<qsizetype>(index);
    shape.PlainRows = segment.RowCount;
    shape.PlainWidth = segment.Width;
    const QString text = ToQString(Lines.Line(line).substr(segment.ByteStart, segment.ByteLength));
    segment.Layout = MakeLayout(text, static_cast<int>(Composing.Column - segment.Start));
    if (Shaping.Wraps()) {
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
    segment.Layout.Reset();
    if (Shaping.Wraps()) {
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
    Budget.Touched(line);
    if (segment.Estimated) {
        if (const auto found = Shapes.find(line); found != Shapes.end())
            memo_windows::LayOut(found->second, segment, Lines.Line(line), Shaping);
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
            if (composed || (Shaping.Wraps() ? segment.Start <= oldTo.Column : segment.Start < oldTo.Column))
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
        if (Shaping.Wraps() && count > 0 && !EditIsPastFirstRow(old, count, from.Column))
            --count;
        if (old.PreeditSegment >= 0)
            count = std::min(count, static_cast<std::size_t>(old.PreeditSegment));
        for (std::size_t k = 0; k < count && old.Segments[k].Start + old.Segments[k].Length <= from.Column;
             ++k)
            before.push_back(std::move(old.Segments[k]));
    }

    // Lines from.Line..oldTo.Line lose their shapes; the lines after them move by the lines the edit added.
    const qsizetype lineShift = newTo.Line - oldTo.Line;
    MemoShapes kept;
    for (auto& [line, shape] : Shapes) {
        if (line < from.Line)
            kept.emplace_hint(kept.end(), line, std::move(shape));
        else if (line > oldTo.Line)
            kept.emplace_hint(kept.end(), line + lineShift, std::move(shape));
    }
    Shapes = std::move(kept);
    Budget.Forget();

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

bool MemoLayout::EditWindows(MemoPosition from, MemoPosition oldTo, std::size_t oldToByte, MemoPosition newTo,
                             std::size_t newToByte) {
    // An edit inside one windowed line keeps the windows before and after it (each laid out on its own,
    // they do not depend on the text around them) and cuts what lies between into windows again.
    const auto found = Shapes.find(from.Line);
    if (found == Shapes.end() || !found->second.Windowed || from.Line != oldTo.Line ||
        newTo.Line != from.Line || found->second.PreeditSegment >= 0)
        return false;
    MemoShape& shape = found->second;
    if (Lines.Utf16Length(from.Line) <= memo_windows::WINDOWED_UNITS) {
        Shapes.erase(found); // short enough now to be laid out whole at once
        return true;
    }
    const std::size_t fromByte = Lines.ByteOfColumn(from.Line, from.Column);
    memo_windows::Edit(shape, Lines.Line(from.Line), from, fromByte, oldTo, newTo, oldToByte, newToByte);
    // Laying the line out whole goes on if it has not reached the edit yet, else starts over.
    if (Refinement.Line == from.Line && Refinement.Shape.Bytes > fromByte)
        Refinement.Shape = MemoShape{};
    return true;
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
    Budget.Clear();
    StopRefining();
}

void MemoLayout::Trim(qsizetype fromLine, qsizetype toLine, qsizetype keepLine) {
    Budget.Trim(Shapes, fromLine, toLine, keepLine, LastLine(), Shaping.Wraps());
}

void MemoLayout::DropLayoutsOutside(qsizetype line, qsizetype firstRow, qsizetype lastRow, qreal left,
                                    qreal right) {
    if (const auto found = Shapes.find(line); found != Shapes.end())
        MemoLayoutBudget::DropLayoutsOutside(found->second, Shaping.Wraps(), firstRow, lastRow, left, right);
}

// ---- Rows ----

MemoRow MemoLayout::RowOf(MemoPosition p) const {
    MemoShape& shape = Shape(p.Line);
    if (!Shaping.Wraps())
        return MemoRow{p.Line, 0};
    const std::size_t index = SegmentAt(shape, p.Column);
    qsizetype row = RowsBefore(shape, index);
    MemoSegment& segment = shape.Segments[index];
    if (segment.Continues)
        return MemoRow{p.Line, row}; // on the one row it continues
    const QTextLine line = LayoutOf(p.Line, segment).lineForTextPosition(LocalColumn(shape, segment, p));
    row += line.isValid() ? line.lineNumber() : std::max<qsizetype>(0, segment.RowCount - 1);
    return MemoRow{p.Line, row};
}

std::pair<MemoSegment*, QTextLine> MemoLayout::RowLine(MemoRow row) const {
    MemoShape& shape = Shape(row.Line);
    qsizetype local = Shaping.Wraps() ? std::clamp<qsizetype>(row.Row, 0, shape.RowCount - 1) : 0;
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
    // Tokens placed together: the place in the token that holds it.
    if (segment.Placed) {
        qsizetype column = segment.Start;
        for (const MemoPlacedToken& placed : segment.Placed->Tokens) {
            if (p.Column < column + placed.Of->Length)
                return placed.X + placed.Of->Layout->lineAt(0).cursorToX(static_cast<int>(p.Column - column));
            column += placed.Of->Length;
        }
    }
    const int local = LocalColumn(shape, segment, p);
    const QTextLine line = LayoutOf(p.Line, segment).lineForTextPosition(local);
    return segment.X + (line.isValid() ? line.cursorToX(local) : 0);
}

qsizetype MemoLayout::ColumnAtX(MemoRow row, qreal x) const {
    MemoShape& shape = Shape(row.Line);
    MemoSegment* segment = nullptr;
    QTextLine line;
    bool rowEnd = true; // the segment holds the end of the row
    if (Shaping.Wraps()) {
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
    if (Shaping.Wraps() && rowEnd && column == end && WrapsAtBlank(row, *segment, line))
        --column;
    return segment->Start + column;
}

bool MemoLayout::WrapsAtBlank(MemoRow row, const MemoSegment& segment, const QTextLine& line) const {
    const qsizetype end = line.textStart() + line.textLength();
    return row.Row + 1 < Shape(row.Line).RowCount && end > line.textStart() &&
           segment.Layout->text().at(end - 1).isSpace();
}

std::pair<qsizetype, qsizetype> MemoLayout::RowSpan(MemoPosition p) const {
    if (!Shaping.Wraps())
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
