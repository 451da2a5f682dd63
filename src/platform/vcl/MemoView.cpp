/*
 * Keeps a growing log as UTF-8 and shows it as an editable text view that lays out lines as they
 * are needed. Positions count UTF-16 units within a line while the store counts bytes, so edits
 * convert between the two. Laid-out shapes are cached by line number, and walking their row counts
 * places the view, the caret and the mouse. Appends enter the store at once but reach the screen
 * through one queued flush; edits and relayouts flush first, so that following the end is judged
 * against the old view. Changes to the text by key, menu, mouse or input method meet in
 * ReplaceRange.
 */
#include "MemoView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A chunk takes new lines until it holds this many bytes; then the next line starts a new chunk.
constexpr std::size_t CHUNK_BYTES = 32 * 1024;
// The most UTF-16 units laid out in one go; longer lines are laid out in segments of about this size.
constexpr qsizetype SEGMENT_UNITS = 2048;
// Line shapes kept before those far from the view are dropped.
constexpr std::size_t SHAPE_CACHE_LIMIT = 2048;
// Counted in lines on each side of the view, so that short scrolls after a trim find their shapes
// still laid out.
constexpr qsizetype SHAPES_KEPT_AROUND_VIEW = 256;
// The pause between steps while a selection is dragged outside the view: 50 ms gives up to twenty
// steps a second.
constexpr int AUTO_SCROLL_MS = 50;

// Bytes 80 to BF continue a character in UTF-8; any other byte starts one.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The offset functions below step by the lead byte alone and don't check what follows, so text has
// to pass here, or be repaired, before it is stored. An empty string is valid.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // C0 and C1 could only start overlong two-byte forms and F5 upwards would pass U+10FFFF,
        // so these leads are refused along with stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        else
            return false;
        // A character cut off at the end of the string makes it invalid. The check also has to
        // come before the read of the second byte.
        if (s.size() - i < length)
            return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false; // overlong, surrogate or beyond U+10FFFF
        for (std::size_t k = 1; k < length; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(s[i + k])))
                return false;
        }
        i += length;
    }
    return true;
}

// UTF-16 units in valid UTF-8.
qsizetype Utf16Length(std::string_view s) {
    // Counts lead bytes: a four-byte character becomes a surrogate pair, any other a single unit.
    // The eight bytes of "a€😀" give 1 + 1 + 2 = 4 units.
    qsizetype units = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsContinuation(c))
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The byte offset in valid UTF-8 of the UTF-16 offset units, rounded down to a character start.
std::size_t Utf8Offset(std::string_view s, qsizetype units) {
    std::size_t i = 0;
    qsizetype counted = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const qsizetype width = c >= 0xF0 ? 2 : 1;
        // A character that doesn't fit whole is left out, so an offset inside a surrogate pair
        // falls back to its start. In "a€😀", 3 units give byte 4: "a" and "€" use two units and
        // the emoji would reach four. An offset past the end gives the size.
        if (counted + width > units)
            break;
        counted += width;
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    return std::min(i, s.size());
}

// Bytes the UTF-16 text takes as UTF-8.
std::size_t Utf8Length(QStringView s) {
    // Measures without converting, so that a segment's byte length can be found from the decoded
    // line.
    std::size_t bytes = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            // A surrogate pair is one character of four bytes, so its second half is skipped; what
            // is left below takes three.
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

QString FromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Text the key types: no control characters (so no tab either), nothing while Ctrl is held without Alt
// (Ctrl+Alt is AltGr on some keyboards).
bool TypesText(const QKeyEvent& e) {
    const QString text = e.text();
    if (text.isEmpty())
        return false;
    // Digits on the keypad carry their own modifier, which must not hide that Ctrl is the only
    // other one held.
    const Qt::KeyboardModifiers modifiers = e.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const QList<uint> codePoints = text.toUcs4();
    // Goes by code points, not by UTF-16 units, since half a surrogate pair is not printable by
    // itself.
    return std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isPrint(c); });
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// MemoLines

MemoLines::MemoLines() {
    Clear();
}

std::size_t MemoLines::ChunkOf(qsizetype line) const {
    if (line >= chunks_.back().firstLine)
        return chunks_.size() - 1;
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                                        [](qsizetype l, const Chunk& chunk) { return l < chunk.firstLine; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

// The line's bytes without its break. The view points into the chunk, so it holds only until the
// next change to the store. The line must exist.
std::string_view MemoLines::Line(qsizetype line) const {
    const Chunk& chunk = chunks_[ChunkOf(line)];
    const auto index = static_cast<std::size_t>(line - chunk.firstLine);
    const std::size_t begin = chunk.starts[index];
    // A line ends where the next one starts, as breaks are not stored; the last line of a chunk
    // ends with the chunk's bytes.
    const std::size_t end = index + 1 < chunk.starts.size() ? chunk.starts[index + 1] : chunk.bytes.size();
    return std::string_view(chunk.bytes).substr(begin, end - begin);
}

// Extends the last line. No start offset changes, because that line's end is not recorded. The
// caller passes valid UTF-8 without line breaks; a break in here would not be counted as a line.
void MemoLines::Append(std::string_view utf8) {
    chunks_.back().bytes.append(utf8);
    byteCount_ += utf8.size();
}

void MemoLines::AppendLineBreak() {
    Chunk& last = chunks_.back();
    // The size is tested only at a break, so a line is never split between chunks and a single
    // long one may take its chunk well past the limit. A full chunk gets no more appends, so its
    // spare capacity is given back.
    if (last.bytes.size() >= CHUNK_BYTES) {
        last.bytes.shrink_to_fit();
        last.starts.shrink_to_fit();
        Chunk next;
        // The count before the increment below is the index of the line being started.
        next.firstLine = lineCount_;
        next.starts.push_back(0);
        chunks_.push_back(std::move(next));
    } else {
        last.starts.push_back(static_cast<std::uint32_t>(last.bytes.size()));
    }
    ++lineCount_;
}

void MemoLines::Clear() {
    // Swapping with a temporary gives the memory back, which clear() would keep as capacity.
    std::vector<Chunk>().swap(chunks_);
    Chunk first;
    // One empty line is the smallest content. The chunk lookup relies on there being a chunk, and
    // the view relies on there being a last line.
    first.starts.push_back(0);
    chunks_.push_back(std::move(first));
    lineCount_ = 1;
    byteCount_ = 0;
}

// Joins the chunks the range touches, edits that string and cuts it up again; chunks outside the
// range keep their bytes. The start must not come after the end, both byte offsets must lie on
// character starts, and the text may break lines with '\n' only. With lines "abc" and "def",
// replacing from byte 1 of the first to byte 2 of the second by "X" turns "abc\ndef" into "aXf".
void MemoLines::Replace(qsizetype fromLine, std::size_t fromByte, qsizetype toLine, std::size_t toByte,
                        std::string_view text) {
    const std::size_t first = ChunkOf(fromLine);
    const std::size_t last = ChunkOf(toLine);

    // The chunks involved as one string, lines separated by '\n'.
    std::string joined;
    std::size_t fromOffset = 0;
    std::size_t toOffset = 0;
    for (std::size_t k = first; k <= last; ++k) {
        const Chunk& chunk = chunks_[k];
        // The old chunks leave the byte total here and the rebuilt ones are added further down,
        // which spares working out the difference.
        byteCount_ -= chunk.bytes.size();
        for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
            const qsizetype line = chunk.firstLine + static_cast<qsizetype>(i);
            if (line == fromLine)
                fromOffset = joined.size() + fromByte;
            if (line == toLine)
                toOffset = joined.size() + toByte;
            const std::size_t begin = chunk.starts[i];
            const std::size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.bytes.size();
            joined.append(chunk.bytes, begin, end - begin);
            // The very last line gets no separator, since the loop below would read one as an
            // additional empty line.
            if (k != last || i + 1 != chunk.starts.size())
                joined += '\n';
        }
    }
    joined.replace(fromOffset, toOffset - fromOffset, text);

    // Cut it into chunks again.
    std::vector<Chunk> rebuilt;
    Chunk current;
    current.firstLine = chunks_[first].firstLine;
    current.starts.push_back(0);
    std::size_t position = 0;
    for (;;) {
        const std::size_t lineBreak = joined.find('\n', position);
        const std::size_t end = lineBreak == std::string::npos ? joined.size() : lineBreak;
        current.bytes.append(joined, position, end - position);
        // The text after the last break is a line too, even when empty, so it is appended before
        // the loop ends.
        if (lineBreak == std::string::npos)
            break;
        // The same limit at the same moment as in AppendLineBreak, so edited and appended text are
        // chunked alike.
        if (current.bytes.size() >= CHUNK_BYTES) {
            Chunk next;
            next.firstLine = current.firstLine + static_cast<qsizetype>(current.starts.size());
            next.starts.push_back(0);
            rebuilt.push_back(std::move(current));
            current = std::move(next);
        } else {
            current.starts.push_back(static_cast<std::uint32_t>(current.bytes.size()));
        }
        position = lineBreak + 1;
    }
    rebuilt.push_back(std::move(current));

    for (Chunk& chunk : rebuilt) {
        byteCount_ += chunk.bytes.size();
        // The last rebuilt chunk may be the one that takes the appends to come, so it keeps its
        // spare capacity.
        if (&chunk != &rebuilt.back()) {
            chunk.bytes.shrink_to_fit();
            chunk.starts.shrink_to_fit();
        }
    }
    const auto firstIt = chunks_.begin() + static_cast<std::ptrdiff_t>(first);
    chunks_.erase(firstIt, chunks_.begin() + static_cast<std::ptrdiff_t>(last + 1));
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(first),
                   std::make_move_iterator(rebuilt.begin()), std::make_move_iterator(rebuilt.end()));
    // Later chunks keep their content but their line numbers may have moved. Each follows from the
    // chunk before it, and the total then follows from the last one.
    for (std::size_t k = first + 1; k < chunks_.size(); ++k)
        chunks_[k].firstLine =
            chunks_[k - 1].firstLine + static_cast<qsizetype>(chunks_[k - 1].starts.size());
    lineCount_ = chunks_.back().firstLine + static_cast<qsizetype>(chunks_.back().starts.size());
}

std::string MemoLines::Joined(std::string_view separator) const {
    std::string text;
    // The byte total leaves breaks out, so one separator is added for each line after the first
    // and the string grows just once.
    text.reserve(byteCount_ + separator.size() * static_cast<std::size_t>(lineCount_ - 1));
    for (const Chunk& chunk : chunks_) {
        for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
            if (chunk.firstLine + static_cast<qsizetype>(i) > 0)
                text.append(separator);
            const std::size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.bytes.size();
            text.append(chunk.bytes, chunk.starts[i], end - chunk.starts[i]);
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------
// MemoView: construction and the log interface

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent) {
    // A bar that came and went with the amount of text would change the viewport's width, and with
    // it the wrapping of the lines.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // with word wrap the text never gets wider
    horizontalScrollBar()->setRange(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Measures the row height and the wrap width, which the other geometry is computed from.
    Relayout();
}

MemoView::~MemoView() = default;

void MemoView::AddEmptyLine() {
    lines_.AppendLineBreak();
    NoteAppend();
}

void MemoView::AppendText(std::string_view piece) {
    if (piece.empty())
        return;
    // Each turn stores the text up to a break. "a\r\nb" appends "a", starts a line, drops three
    // characters and then appends "b". A piece that ends in a break leaves an empty rest, so the
    // new last line stays empty.
    for (;;) {
        const std::size_t lineBreak = piece.find_first_of("\r\n");
        AppendValid(piece.substr(0, lineBreak));
        if (lineBreak == std::string_view::npos)
            break;
        lines_.AppendLineBreak();
        const bool crlf =
            piece[lineBreak] == '\r' && lineBreak + 1 < piece.size() && piece[lineBreak + 1] == '\n';
        piece.remove_prefix(lineBreak + (crlf ? 2 : 1));
    }
    NoteAppend();
}

void MemoView::AppendValid(std::string_view utf8) {
    if (utf8.empty())
        return;
    // Valid text is copied straight in; the way through QString is taken only when there is
    // something to repair. It puts replacement characters in place of bad bytes, which keeps the
    // store's promise of valid UTF-8.
    if (IsValidUtf8(utf8)) {
        lines_.Append(utf8);
        return;
    }
    const QByteArray repaired = FromUtf8(utf8).toUtf8();
    lines_.Append(std::string_view(repaired.constData(), static_cast<std::size_t>(repaired.size())));
}

// However many appends arrive before the event loop runs again, one queued call serves them all.
// It is bound to this object, so Qt drops it if the memo is destroyed first.
void MemoView::NoteAppend() {
    appendPending_ = true;
    if (flushQueued_)
        return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            flushQueued_ = false;
            FlushPendingText();
        },
        Qt::QueuedConnection);
}

void MemoView::FlushPendingText() {
    // An edit or a relayout may already have flushed; the queued call then finds nothing to do.
    if (!appendPending_)
        return;
    appendPending_ = false;
    // bottom_ still marks the end as it was before these appends.
    const bool follow = IsScrolledToBottom();
    // Trimmed before anything is measured, while no reference into the cache is held.
    TrimShapes();
    ComputeBottom();
    // A view that stood at the end goes on following it; one the operator has scrolled up stays
    // where it is.
    if (follow)
        top_ = bottom_;
    SyncScrollBar();
    viewport()->update();
}

// Resets whatever refers to a line by number, because the lines are gone. A flush still queued
// finds no pending append and returns.
void MemoView::ClearLines() {
    lines_.Clear();
    shapes_.clear();
    caret_ = anchor_ = Position{};
    top_ = bottom_ = Row{};
    preferredX_ = -1;
    appendPending_ = false;
    if (!preedit_.isEmpty()) {
        preedit_.clear();
        preeditFormats_.clear();
        // The input method keeps its own copy of the composition and would otherwise go on with
        // text that is no longer shown.
        if (hasFocus())
            QGuiApplication::inputMethod()->reset();
    }
    ComputeBottom();
    SyncScrollBar();
    viewport()->update();
    updateMicroFocus();
}

std::string MemoView::Text() const {
    return lines_.Joined("\r\n");
}

int MemoView::LineCount() const {
    return static_cast<int>(std::min<qsizetype>(lines_.LineCount(), std::numeric_limits<int>::max()));
}

// A line number out of range counts as the nearest existing line, so the result is at least 1.
// This may lay the line out.
int MemoView::LineRowCount(qsizetype line) const {
    line = std::clamp<qsizetype>(line, 0, lines_.LineCount() - 1);
    return static_cast<int>(std::min<qsizetype>(ShapeOf(line).rows, std::numeric_limits<int>::max()));
}

bool MemoView::IsScrolledToBottom() const {
    return !(top_ < bottom_);
}

// ---------------------------------------------------------------------------------------------------
// Selection and editing

void MemoView::SetSelection(Position anchor, Position caret) {
    // The anchor is set first because MoveCaret, told to select, leaves it alone. Both ends are
    // clamped to existing characters.
    anchor_ = Clamp(anchor);
    MoveCaret(Clamp(caret), true);
}

QString MemoView::SelectedText() const {
    // The anchor may lie after the caret, so the two are put in order. From column 2 of "abcd"
    // over "ef" to column 1 of "gh" the result is "cd\nef\ng".
    const auto [from, to] = std::minmax(anchor_, caret_);
    QString text;
    for (qsizetype line = from.line; line <= to.line && from != to; ++line) {
        const std::string_view bytes = lines_.Line(line);
        const std::size_t begin = line == from.line ? Utf8Offset(bytes, from.column) : 0;
        const std::size_t end = line == to.line ? Utf8Offset(bytes, to.column) : bytes.size();
        text += FromUtf8(bytes.substr(begin, end - begin));
        if (line != to.line)
            text += u'\n';
    }
    return text;
}

void MemoView::SelectAll() {
    anchor_ = Position{};
    MoveCaret(EndOfText(), true);
}

void MemoView::Copy() const {
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void MemoView::Cut() {
    Copy();
    DeleteSelection();
}

void MemoView::Paste() {
    InsertAtCaret(QGuiApplication::clipboard()->text());
}

void MemoView::DeleteSelection() {
    if (HasSelection())
        ReplaceRange(anchor_, caret_, QString());
}

// Puts the text in place of the selection, or at the caret without one. Empty text still removes a
// selection, which the input method uses to delete a range.
void MemoView::InsertAtCaret(const QString& text) {
    if (text.isEmpty() && !HasSelection())
        return;
    QString lines = text;
    // The pair has to go first: turning '\r' into '\n' before it would make two breaks of one. The
    // store's Replace knows '\n' alone.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    lines.replace(QChar::ParagraphSeparator, u'\n');
    lines.replace(QChar::LineSeparator, u'\n');
    ReplaceRange(anchor_, caret_, lines);
}

// The ends may come in either order. Afterwards the caret stands behind the new text and nothing
// is selected.
void MemoView::ReplaceRange(Position from, Position to, const QString& text) {
    FlushPendingText(); // appends so far follow the view as it was before this edit
    if (to < from)
        std::swap(from, to);
    const std::size_t fromByte = Utf8Offset(lines_.Line(from.line), from.column);
    const std::size_t toByte = Utf8Offset(lines_.Line(to.line), to.column);
    const QByteArray utf8 = text.toUtf8();
    const qsizetype linesBefore = lines_.LineCount();
    lines_.Replace(from.line, fromByte, to.line, toByte,
                   std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));

    const qsizetype breaks = text.count(u'\n');
    caret_ = breaks == 0 ? Position{from.line, from.column + text.size()}
                         : Position{from.line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
    anchor_ = caret_;
    // The cache goes by line number, so when lines were added or removed the entries behind the
    // edit would describe other lines.
    if (lines_.LineCount() != linesBefore)
        shapes_.clear();
    else
        shapes_.erase(from.line);
    AfterEdit();
}

void MemoView::AfterEdit() {
    preferredX_ = -1;
    // The line has to exist before its shape is asked for, so this comes ahead of the row. A line
    // that lost rows then pulls the row back to its last one.
    if (top_.line >= lines_.LineCount())
        top_ = Row{lines_.LineCount() - 1, 0};
    top_.row = std::min(top_.row, ShapeOf(top_.line).rows - 1);
    ComputeBottom();
    // Deleting text can leave the view starting below the last place it may start from; it moves
    // up to fill the window again.
    if (bottom_ < top_)
        top_ = bottom_;
    AfterCaretMove();
}

void MemoView::MoveCaret(Position to, bool select) {
    // The composition is laid out inside the caret's line. Both the line it leaves and the line it
    // enters need a new layout; for a move within one line the shape's flag and size would still
    // match, and the old place would stay on screen.
    if (!preedit_.isEmpty()) {
        shapes_.erase(caret_.line);
        shapes_.erase(to.line);
    }
    caret_ = to;
    if (!select)
        anchor_ = to;
    // Any move ends a run of vertical moves; MoveVertically puts its own value back afterwards.
    preferredX_ = -1;
    AfterCaretMove();
}

void MemoView::MoveVertically(qsizetype rows, bool select) {
    // Up and down aim for the x the run started at, not the one reached last. From x 200 through a
    // row only 50 wide, the next long row is entered at 200 again. A negative value means no run
    // is under way.
    const qreal x = preferredX_ >= 0 ? preferredX_ : CaretX();
    const Row target = MoveRows(RowOf(caret_), rows);
    MoveCaret(Position{target.line, ColumnAtX(target, x)}, select);
    // Set after MoveCaret, which has just cleared it.
    preferredX_ = x;
}

void MemoView::AfterCaretMove() {
    ResetBlink();
    EnsureCaretVisible();
    updateMicroFocus();
}

// The caret shows at once after each move and stays for a full half period, so it can be followed
// while a key repeats.
void MemoView::ResetBlink() {
    if (!hasFocus())
        return;
    caretShown_ = true;
    // The flash time covers on and off together: 1000 ms toggles every 500. Below 2 there is no
    // half period to time, and the caret stays on without blinking.
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (flashTime >= 2)
        blinkTimer_.start(flashTime / 2, this);
    else
        blinkTimer_.stop();
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------------
// Positions in the text

QString MemoView::LineText(qsizetype line) const {
    return FromUtf8(lines_.Line(line));
}

qsizetype MemoView::LineLength(qsizetype line) const {
    return Utf16Length(lines_.Line(line));
}

MemoView::Position MemoView::Clamp(Position p) const {
    p.line = std::clamp<qsizetype>(p.line, 0, lines_.LineCount() - 1);
    const std::string_view text = lines_.Line(p.line);
    // Going to bytes and back rounds the column down to a character start and cuts it to the
    // line's length. In "a😀", column 2 lies within the pair and becomes 1, and column 9 becomes 3.
    p.column = Utf16Length(text.substr(0, Utf8Offset(text, std::max<qsizetype>(0, p.column))));
    return p;
}

MemoView::Position MemoView::EndOfText() const {
    const qsizetype last = lines_.LineCount() - 1;
    return Position{last, LineLength(last)};
}

// Steps over what is read as one character, such as a letter with its combining marks, and from
// the end of a line to the start of the next. At the end of the text it returns the position
// given, which the delete commands take as nothing to delete.
MemoView::Position MemoView::NextChar(Position p) const {
    const QString text = LineText(p.line);
    if (p.column >= text.size())
        return p.line + 1 < lines_.LineCount() ? Position{p.line + 1, 0} : p;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(p.column);
    const qsizetype next = finder.toNextBoundary();
    return Position{p.line, next < 0 ? text.size() : next};
}

// The mirror of NextChar: from column 0 it goes to the end of the line before, and at the start of
// the text it returns the position given.
MemoView::Position MemoView::PreviousChar(Position p) const {
    if (p.column == 0)
        return p.line > 0 ? Position{p.line - 1, LineLength(p.line - 1)} : p;
    const QString text = LineText(p.line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(p.column);
    return Position{p.line, std::max<qsizetype>(0, finder.toPreviousBoundary())};
}

MemoView::Position MemoView::NextWord(Position p) const {
    const QString text = LineText(p.line);
    if (p.column >= text.size())
        return p.line + 1 < lines_.LineCount() ? Position{p.line + 1, 0} : p;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(p.column);
    // Boundaries also fall at the ends of words, so the walk goes on until one starts a word. In
    // "foo bar" from column 0, the boundary at 3 is passed over and 4 is the result. Without
    // another word it stops at the line's end.
    for (;;) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next >= text.size())
            return Position{p.line, text.size()};
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return Position{p.line, next};
    }
}

MemoView::Position MemoView::PreviousWord(Position p) const {
    if (p.column == 0)
        return p.line > 0 ? Position{p.line - 1, LineLength(p.line - 1)} : p;
    const QString text = LineText(p.line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(p.column);
    // Walks back to the start of a word, passing over the boundaries where words end; with none
    // left it stops at column 0.
    for (;;) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous <= 0)
            return Position{p.line, 0};
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return Position{p.line, previous};
    }
}

MemoView::Position MemoView::RowStart(Position p) const {
    const Row row = RowOf(p);
    const auto [segment, line] = RowLine(row);
    // A layout counts from the start of its segment, so the segment's own start is added to get a
    // column of the line.
    return Position{p.line, segment->start + line.textStart()};
}

MemoView::Position MemoView::RowEnd(Position p) const {
    const Row row = RowOf(p);
    const auto [segment, line] = RowLine(row);
    qsizetype end = line.textStart() + line.textLength();
    // The end of a wrapped row is the start of the next one; stop before the blank it wrapped at.
    if (row.row + 1 < ShapeOf(p.line).rows && end > line.textStart() &&
        segment->layout->text().at(end - 1).isSpace())
        --end;
    return Position{p.line, segment->start + end};
}

MemoView::Position MemoView::LineStart(Position p) const {
    return Position{p.line, 0};
}

MemoView::Position MemoView::LineEnd(Position p) const {
    return Position{p.line, LineLength(p.line)};
}

// Takes a position it doesn't need so that it fits the key table in HandleKey, where every move
// has the same signature.
MemoView::Position MemoView::TextStart(Position) const {
    return Position{};
}

MemoView::Position MemoView::TextEnd(Position) const {
    return EndOfText();
}

// ---------------------------------------------------------------------------------------------------
// Layout

std::unique_ptr<QTextLayout> MemoView::MakeLayout(const QString& text, bool withPreedit) const {
    auto layout = std::make_unique<QTextLayout>(text, font(), viewport());
    QTextOption option;
    option.setWrapMode(Wraps() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (withPreedit) {
        layout->setPreeditArea(static_cast<int>(caret_.column), preedit_);
        QList<QTextLayout::FormatRange> formats = preeditFormats_;
        // The input method counts its formats from the start of the composition, while the layout
        // counts from the start of the text.
        for (QTextLayout::FormatRange& format : formats)
            format.start += static_cast<int>(caret_.column);
        layout->setFormats(formats);
    }
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(wrapWidth_);
        // Rows sit at multiples of one height whatever fonts they mix. The scrolling, painting and
        // hit tests all turn rows into pixels by that multiplication.
        line.setPosition(QPointF(0, static_cast<qreal>(row) * rowHeight_));
    }
    layout->endLayout();
    // Only rows laid out so far are known, so the widest grows as the operator scrolls; a change
    // of font or wrap mode starts it again from zero.
    if (!Wraps()) {
        for (int row = 0; row < layout->lineCount(); ++row)
            widestRow_ = std::max(widestRow_, layout->lineAt(row).naturalTextWidth());
    }
    return layout;
}

// Returns the cached layout of a line, or builds it. The reference is into the cache and lasts
// until that entry is erased or the cache is cleared. The result has at least one segment and one
// row, even for an empty line.
MemoView::Shape& MemoView::ShapeOf(qsizetype line) const {
    const std::string_view text = lines_.Line(line);
    const bool preeditHere = !preedit_.isEmpty() && line == caret_.line;
    const auto found = shapes_.find(line);
    if (found != shapes_.end() && found->second.withPreedit == preeditHere) {
        Shape& shape = found->second;
        // Text that grew by an append has more bytes than the shape covers, so comparing sizes is
        // enough to notice it without any message from the store.
        if (shape.bytes == text.size())
            return shape;
        // Lines change in the middle only by editing, which drops their shapes; this one grew at its end.
        if (!preeditHere && shape.bytes < text.size()) {
            // Only the last segment can wrap differently once text follows it. It is taken off and
            // laid out again from its first byte, so a long line that grows piece by piece doesn't
            // pay for its whole length each time.
            const std::size_t from = shape.segments.back().byteStart;
            shape.rows -= shape.segments.back().rows;
            shape.segments.pop_back();
            ContinueShape(shape, text, from);
            return shape;
        }
    }
    Shape& shape = shapes_[line];
    shape = Shape{};
    if (preeditHere) {
        // While the operator composes text, the line is laid out in one piece with the composition.
        Segment whole;
        whole.length = Utf16Length(text);
        whole.byteLength = text.size();
        whole.layout = MakeLayout(FromUtf8(text), true);
        // An empty layout has no rows to count, but the line still takes one on the screen.
        whole.rows = std::max(1, whole.layout->lineCount());
        shape.bytes = text.size();
        shape.withPreedit = true;
        shape.rows = whole.rows;
        shape.segments.push_back(std::move(whole));
        return shape;
    }
    ContinueShape(shape, text, 0);
    return shape;
}

// Adds segments for the text from the given byte on, behind those the shape already has. With 100
// units to a row, a line of 5000 fills 21 rows of its first 2048-unit window. The last of them
// starts at 2000, so the segment keeps 20 rows and the next begins at 2000; 50 rows result in all.
void MemoView::ContinueShape(Shape& shape, std::string_view text, std::size_t from) const {
    const qsizetype start =
        shape.segments.empty() ? 0 : shape.segments.back().start + shape.segments.back().length;
    const QString rest = FromUtf8(text.substr(from));
    qsizetype offset = 0;
    for (;;) {
        const qsizetype remaining = rest.size() - offset;
        // Without wrapping a line is one row, laid out in one piece.
        qsizetype window = Wraps() ? std::min(remaining, SEGMENT_UNITS) : remaining;
        // A window must not end between the halves of a surrogate pair; the whole character goes
        // to the next one.
        if (window < remaining && rest.at(offset + window - 1).isHighSurrogate())
            --window;
        std::unique_ptr<QTextLayout> layout = MakeLayout(rest.mid(offset, window), false);
        const qsizetype rows = layout->lineCount();
        const bool last = window == remaining;
        // A window ending inside the line may cut its last row short: that row starts the next segment.
        // Rows before it broke where they would have with the whole line laid out at once.
        const bool cut = !last && rows >= 2;
        Segment segment;
        segment.start = start + offset;
        segment.length = cut ? layout->lineAt(static_cast<int>(rows - 1)).textStart() : window;
        // Guards the loop's progress: a segment without length would lay out the same window again
        // and again.
        if (segment.length <= 0)
            segment.length = window;
        segment.byteStart = from;
        // The last segment takes all bytes that are left; the others are measured, as the cut was
        // found in UTF-16 units.
        segment.byteLength =
            last ? text.size() - from : Utf8Length(QStringView(rest).mid(offset, segment.length));
        segment.rows = cut ? rows - 1 : std::max<qsizetype>(1, rows);
        // A cut layout still holds the row that was handed on, so it is dropped. LayoutOf makes
        // one for exactly this segment when it is needed.
        if (!cut)
            segment.layout = std::move(layout);
        offset += segment.length;
        from += segment.byteLength;
        shape.rows += segment.rows;
        shape.segments.push_back(std::move(segment));
        if (last)
            break;
    }
    shape.bytes = text.size();
}

// Segments may have row counts but no layout: they were cut, or painting released them. Rebuilding
// from the stored bytes is right only without a composition; a composed line is a single segment,
// and that one keeps its layout.
QTextLayout& MemoView::LayoutOf(qsizetype line, Segment& segment) const {
    if (!segment.layout)
        segment.layout =
            MakeLayout(FromUtf8(lines_.Line(line).substr(segment.byteStart, segment.byteLength)), false);
    return *segment.layout;
}

void MemoView::TrimShapes() {
    if (shapes_.size() <= SHAPE_CACHE_LIMIT)
        return;
    const qsizetype keepFrom = top_.line - SHAPES_KEPT_AROUND_VIEW;
    const qsizetype keepTo = top_.line + FullRows() + SHAPES_KEPT_AROUND_VIEW;
    const qsizetype lastLine = lines_.LineCount() - 1;
    std::erase_if(shapes_, [&](const auto& entry) {
        const qsizetype line = entry.first;
        return (line < keepFrom || line > keepTo) && line != lastLine && line != caret_.line;
    });
}

// The widest row belongs to the old mode, so it is forgotten, and the layout is forced because the
// cached shapes were broken under the other rule.
void MemoView::setLineWrapMode(QPlainTextEdit::LineWrapMode mode) {
    if (mode == wrapMode_)
        return;
    wrapMode_ = mode;
    widestRow_ = 0;
    horizontalScrollBar()->setValue(0);
    Relayout(true);
}

void MemoView::Relayout(bool force) {
    FlushPendingText();
    const bool atBottom = IsScrolledToBottom();
    // Han characters may come from a taller fallback font than Latin letters, so both are measured
    // and the taller sets the height for all rows.
    QTextLayout probe(QStringLiteral("Ag\u6536\u53D1"), font(), viewport());
    probe.beginLayout();
    QTextLine probeLine = probe.createLine();
    probeLine.setLineWidth(1e6);
    probe.endLayout();
    const QFontMetricsF metrics(font(), viewport());
    const int rowHeight =
        std::max(1, static_cast<int>(std::ceil(std::max(probeLine.height(), metrics.lineSpacing()))));
    constexpr int UNWRAPPED_WIDTH = 1 << 24;
    const int wrapWidth = Wraps() ? std::max(1, viewport()->width() - 2 * TEXT_MARGIN) : UNWRAPPED_WIDTH;
    // A change in the viewport's height alone leaves the breaks as they are, so the cache is kept
    // and only the bottom is worked out again.
    if (force || rowHeight != rowHeight_ || wrapWidth != wrapWidth_) {
        rowHeight_ = rowHeight;
        wrapWidth_ = wrapWidth;
        shapes_.clear();
        top_.row = std::min(top_.row, ShapeOf(top_.line).rows - 1);
    }
    ComputeBottom();
    // A view at the end stays there when the wrapping changes, and no view may start below the
    // bottom.
    if (atBottom || bottom_ < top_)
        top_ = bottom_;
    SyncScrollBar();
    viewport()->update();
    updateMicroFocus();
}

// ---------------------------------------------------------------------------------------------------
// Rows and scrolling

std::size_t MemoView::SegmentAt(const Shape& shape, qsizetype column) const {
    const auto after =
        std::upper_bound(shape.segments.begin(), shape.segments.end(), column,
                         [](qsizetype c, const Segment& segment) { return c < segment.start; });
    return after == shape.segments.begin() ? 0 : static_cast<std::size_t>(after - shape.segments.begin()) - 1;
}

int MemoView::LocalColumn(const Shape& shape, const Segment& segment, Position p) const {
    // The composition is part of the layout but not of the stored line, so columns behind the
    // caret move on by its length. With the caret at 3 and two composed units, column 5 becomes 7,
    // and the caret itself stands at 3 plus the cursor within the composition.
    qsizetype local = p.column - segment.start;
    if (shape.withPreedit) {
        if (p == caret_)
            local += preeditCursor_;
        else if (p.column > caret_.column)
            local += preedit_.size();
    }
    return static_cast<int>(local);
}

MemoView::Row MemoView::RowOf(Position p) const {
    Shape& shape = ShapeOf(p.line);
    const std::size_t index = SegmentAt(shape, p.column);
    qsizetype row = 0;
    for (std::size_t k = 0; k < index; ++k)
        row += shape.segments[k].rows;
    Segment& segment = shape.segments[index];
    const QTextLine line = LayoutOf(p.line, segment).lineForTextPosition(LocalColumn(shape, segment, p));
    // If the layout has no row for the position, the segment's last row is taken.
    row += line.isValid() ? line.lineNumber() : segment.rows - 1;
    return Row{p.line, row};
}

// The row's segment and its line in that segment's layout. A row outside the line is brought to
// its first or last. The pointer is into the cache and the text line belongs to the segment's
// layout, so neither may outlive a change to the shape.
std::pair<MemoView::Segment*, QTextLine> MemoView::RowLine(Row row) const {
    Shape& shape = ShapeOf(row.line);
    qsizetype local = std::clamp<qsizetype>(row.row, 0, shape.rows - 1);
    std::size_t index = 0;
    while (index + 1 < shape.segments.size() && local >= shape.segments[index].rows) {
        local -= shape.segments[index].rows;
        ++index;
    }
    Segment& segment = shape.segments[index];
    QTextLayout& layout = LayoutOf(row.line, segment);
    return {&segment, layout.lineAt(static_cast<int>(std::min<qsizetype>(local, layout.lineCount() - 1)))};
}

// Walks line by line, since rows are not numbered through the whole text, and stops at either end.
// From row 1 of a three-row line, moving 3 down uses one row and the step across, which leaves 1:
// row 1 of the next line. Moving 3 up from there comes back to the start.
MemoView::Row MemoView::MoveRows(Row from, qsizetype delta) const {
    Row r = from;
    r.row = std::clamp<qsizetype>(r.row, 0, ShapeOf(r.line).rows - 1);
    while (delta > 0) {
        const qsizetype rows = ShapeOf(r.line).rows;
        const qsizetype below = rows - 1 - r.row;
        if (delta <= below) {
            r.row += delta;
            return r;
        }
        if (r.line + 1 >= lines_.LineCount()) {
            r.row = rows - 1;
            return r;
        }
        delta -= below + 1;
        r = Row{r.line + 1, 0};
    }
    while (delta < 0) {
        if (-delta <= r.row) {
            r.row += delta;
            return r;
        }
        if (r.line == 0) {
            r.row = 0;
            return r;
        }
        delta += r.row + 1;
        r = Row{r.line - 1, ShapeOf(r.line - 1).rows - 1};
    }
    return r;
}

qsizetype MemoView::FullRows() const {
    // A row cut off at the lower edge doesn't count. One is the least, so that paging and
    // scrolling still move in a very low window.
    return std::max(1, viewport()->height() / rowHeight_);
}

void MemoView::ComputeBottom() {
    const qsizetype last = lines_.LineCount() - 1;
    bottom_ = MoveRows(Row{last, ShapeOf(last).rows - 1}, -(FullRows() - 1));
}

void MemoView::SyncScrollBar() {
    // Setting the bar calls scrollContentsBy, which would overwrite the exact row with the start
    // of its line. The old value is put back at the end because this can run inside itself.
    const bool wasSyncing = std::exchange(syncingScrollBar_, true);
    // Showing or hiding the horizontal bar resizes the viewport, which lays out again and comes back
    // here: set it first.
    QScrollBar* across = horizontalScrollBar();
    // Notes the width the bar was set for; painting compares against it to see whether wider rows
    // have turned up since.
    scrolledWidth_ = widestRow_;
    const int widest = static_cast<int>(std::ceil(widestRow_)) + 2 * TEXT_MARGIN;
    across->setRange(0, Wraps() ? 0 : std::max(0, widest - viewport()->width()));
    across->setPageStep(viewport()->width());
    across->setSingleStep(20);

    // Values below the maximum are the first line shown; the maximum is the bottom, which may start
    // inside a line.
    QScrollBar* bar = verticalScrollBar();
    const qsizetype maximum =
        std::min<qsizetype>(bottom_.line + (bottom_.row > 0 ? 1 : 0), std::numeric_limits<int>::max());
    bar->setRange(0, static_cast<int>(maximum));
    bar->setPageStep(static_cast<int>(FullRows()));
    bar->setSingleStep(1);
    bar->setValue(static_cast<int>(IsScrolledToBottom() ? maximum : std::min(top_.line, maximum)));
    syncingScrollBar_ = wasSyncing;
}

void MemoView::scrollContentsBy(int, int dy) {
    if (dy == 0) { // sideways
        viewport()->update();
        return;
    }
    if (syncingScrollBar_)
        return;
    const QScrollBar* bar = verticalScrollBar();
    // The maximum stands for the bottom row itself; any smaller value is a line, shown from its
    // first row.
    top_ = bar->value() >= bar->maximum() ? bottom_ : Row{bar->value(), 0};
    viewport()->update();
    updateMicroFocus();
}

// Moves by rows, so the wheel and the page keys can stop within a wrapped line, where the bar's
// own values can't.
void MemoView::ScrollRows(qsizetype delta) {
    top_ = MoveRows(top_, delta);
    if (bottom_ < top_)
        top_ = bottom_;
    SyncScrollBar();
    viewport()->update();
    updateMicroFocus();
}

void MemoView::EnsureCaretVisible() {
    const Row row = RowOf(caret_);
    const qsizetype fullRows = FullRows();
    // Scrolls as little as it can: a caret above the view gets the first row, one below it the
    // last full row, and one already in view moves nothing.
    if (row < top_) {
        top_ = row;
    } else if (MoveRows(top_, fullRows - 1) < row) {
        top_ = MoveRows(row, -(fullRows - 1));
    }
    if (bottom_ < top_)
        top_ = bottom_;
    SyncScrollBar();
    if (!Wraps()) {
        QScrollBar* across = horizontalScrollBar();
        // Measured in text coordinates, like the bar's value, so the margin comes off the width
        // and not off the caret.
        const int x = static_cast<int>(CaretX());
        const int shown = viewport()->width() - 2 * TEXT_MARGIN;
        if (x < across->value())
            across->setValue(x);
        else if (x > across->value() + shown)
            across->setValue(x - shown);
    }
    viewport()->update();
}

bool MemoView::RowsFromTop(Row target, qsizetype limit, qsizetype& rows) const {
    if (target.line == top_.line) {
        rows = target.row - top_.row;
        return std::abs(rows) <= limit;
    }
    qsizetype count = 0;
    if (target.line > top_.line) {
        count = ShapeOf(top_.line).rows - top_.row;
        for (qsizetype line = top_.line + 1; line < target.line; ++line) {
            count += ShapeOf(line).rows;
            if (count > limit)
                return false;
        }
        rows = count + target.row;
    } else {
        count = top_.row;
        for (qsizetype line = top_.line - 1; line > target.line; --line) {
            count += ShapeOf(line).rows;
            if (count > limit)
                return false;
        }
        rows = -(count + ShapeOf(target.line).rows - target.row);
    }
    return std::abs(rows) <= limit;
}

qreal MemoView::CaretX() const {
    Shape& shape = ShapeOf(caret_.line);
    Segment& segment = shape.segments[SegmentAt(shape, caret_.column)];
    const int local = LocalColumn(shape, segment, caret_);
    const QTextLine line = LayoutOf(caret_.line, segment).lineForTextPosition(local);
    return line.isValid() ? line.cursorToX(local) : 0;
}

QRect MemoView::CaretRect() const {
    qsizetype rows = 0;
    // One row past the full ones may be partly in view. Farther away the result is an invalid
    // rectangle, which callers have to test for.
    if (!RowsFromTop(RowOf(caret_), FullRows() + 1, rows))
        return QRect();
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    const int x = TEXT_MARGIN - horizontalScrollBar()->value() + static_cast<int>(std::floor(CaretX()));
    // A pixel more on each side covers the rounding down of x, so that a blink repaints the whole
    // caret.
    return QRect(x - 1, static_cast<int>(rows) * rowHeight_, width + 2, rowHeight_);
}

qsizetype MemoView::ColumnAtX(Row row, qreal x) const {
    const auto [segment, line] = RowLine(row);
    qsizetype column = line.xToCursor(x);
    const Shape& shape = ShapeOf(row.line);
    // The reverse of LocalColumn. With the caret at 3 and two composed units, layout column 7 is
    // column 5 again, and a point inside the composition counts as the caret. Such a line is one
    // segment, so there is no start to add.
    if (shape.withPreedit) {
        if (column >= caret_.column + preedit_.size())
            column -= preedit_.size();
        else if (column > caret_.column)
            column = caret_.column;
        return column;
    }
    // Past the end of a wrapped row: stay on this row, before the blank it wrapped at.
    const qsizetype end = line.textStart() + line.textLength();
    if (column == end && row.row + 1 < shape.rows && end > line.textStart() &&
        segment->layout->text().at(end - 1).isSpace())
        --column;
    return segment->start + column;
}

MemoView::Position MemoView::PositionAt(QPointF point) const {
    // Rounding down, not towards zero, makes a point just above the view belong to the row before
    // it, which a drag out of the top edge needs.
    const auto offset = static_cast<qsizetype>(std::floor(point.y() / rowHeight_));
    const Row row = MoveRows(top_, offset);
    return Clamp(
        Position{row.line, ColumnAtX(row, point.x() - TEXT_MARGIN + horizontalScrollBar()->value())});
}

// ---------------------------------------------------------------------------------------------------
// Painting

void MemoView::paintEvent(QPaintEvent* e) {
    // Has to come before the loop, which holds references into the cache.
    TrimShapes();
    QPainter painter(viewport());
    const QRectF clip = e->rect();
    const QPalette& colors = palette();
    painter.setPen(colors.color(QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(colors.brush(QPalette::Highlight));
    selected.setForeground(colors.brush(QPalette::HighlightedText));
    const auto [selectFrom, selectTo] = std::minmax(anchor_, caret_);
    const int cursorWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    const bool drawCaret = caretShown_ && hasFocus() && (preedit_.isEmpty() || preeditCursorVisible_);
    const qreal height = viewport()->height();
    const qreal left = TEXT_MARGIN - horizontalScrollBar()->value();

    // The view may start inside a wrapped line; its earlier rows then lie above the edge at
    // negative y.
    qreal y = -static_cast<qreal>(top_.row) * rowHeight_;
    for (qsizetype line = top_.line; line < lines_.LineCount() && y < height; ++line) {
        Shape& shape = ShapeOf(line);
        const bool manySegments = shape.segments.size() > 1;
        for (Segment& segment : shape.segments) {
            const qreal segmentBottom = y + static_cast<qreal>(segment.rows) * rowHeight_;
            // Segments out of sight need no layout, as their row count alone moves y on.
            if (segmentBottom <= clip.top() || y >= clip.bottom() + 1 || y >= height) {
                if (manySegments && &segment != &shape.segments.back())
                    segment.layout.reset(); // long lines keep only what is shown
                y = segmentBottom;
                continue;
            }
            QTextLayout& layout = LayoutOf(line, segment);
            const QPointF origin(left, y);
            QList<QTextLayout::FormatRange> selections;
            if (selectFrom != selectTo && line >= selectFrom.line && line <= selectTo.line) {
                const qsizetype from = line == selectFrom.line ? selectFrom.column : 0;
                const qsizetype to =
                    line == selectTo.line ? selectTo.column : std::numeric_limits<qsizetype>::max();
                // The selection is cut to each segment. Columns 1900 to 2100 over a border at 2000
                // give 1900 to 2000 in the first and 0 to 100 in the second.
                const qsizetype localFrom = std::clamp<qsizetype>(from - segment.start, 0, segment.length);
                const qsizetype localTo = std::clamp<qsizetype>(to - segment.start, 0, segment.length);
                if (localTo > localFrom) {
                    selections.append(QTextLayout::FormatRange{
                        static_cast<int>(localFrom), static_cast<int>(localTo - localFrom), selected});
                }
                // A selected line break shows as a selected blank after the line.
                if (line < selectTo.line && &segment == &shape.segments.back()) {
                    const QTextLine lastRow = layout.lineAt(layout.lineCount() - 1);
                    const qreal blank = QFontMetricsF(font(), viewport()).horizontalAdvance(u' ');
                    painter.fillRect(
                        QRectF(origin.x() + lastRow.naturalTextWidth(), y + lastRow.y(), blank, rowHeight_),
                        selected.background());
                }
            }
            layout.draw(&painter, origin, selections, clip);
            if (drawCaret && line == caret_.line &&
                &segment == &shape.segments[SegmentAt(shape, caret_.column)])
                layout.drawCursor(&painter, origin, LocalColumn(shape, segment, caret_), cursorWidth);
            y = segmentBottom;
        }
    }
    // Unwrapped rows laid out for this paint may be wider than the scroll bar knows.
    if (widestRow_ > scrolledWidth_)
        QMetaObject::invokeMethod(
            this, [this] { SyncScrollBar(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------
// Events

bool MemoView::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the memo handles itself are not shortcuts while it has the focus.
        auto* key = static_cast<QKeyEvent*>(e);
        // Asks without acting. Accepting here makes Qt send the key as an ordinary press next, and
        // that is when it is carried out.
        if (HandleKey(key, false)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Relayout();
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        widestRow_ = 0;
        // Forced, because another font can have the same row height but different widths, and the
        // cached breaks would then be wrong.
        Relayout(true);
    }
}

// A key the memo has no use for is ignored, so that the parent can have it.
void MemoView::keyPressEvent(QKeyEvent* e) {
    if (!HandleKey(e, true))
        e->ignore();
}

// Tells whether the key belongs to the memo and, if perform is set, carries it out. The answer
// must not depend on perform, or a key claimed from the shortcuts would then do nothing. Standard
// keys are matched before plain text.
bool MemoView::HandleKey(QKeyEvent* e, bool perform) {
    using Mover = Position (MemoView::*)(Position) const;
    struct Move {
        QKeySequence::StandardKey key;
        bool select;
        Mover to;
    };
    static const Move MOVES[] = {
        {QKeySequence::MoveToNextChar, false, &MemoView::NextChar},
        {QKeySequence::SelectNextChar, true, &MemoView::NextChar},
        {QKeySequence::MoveToPreviousChar, false, &MemoView::PreviousChar},
        {QKeySequence::SelectPreviousChar, true, &MemoView::PreviousChar},
        {QKeySequence::MoveToNextWord, false, &MemoView::NextWord},
        {QKeySequence::SelectNextWord, true, &MemoView::NextWord},
        {QKeySequence::MoveToPreviousWord, false, &MemoView::PreviousWord},
        {QKeySequence::SelectPreviousWord, true, &MemoView::PreviousWord},
        {QKeySequence::MoveToStartOfLine, false, &MemoView::RowStart},
        {QKeySequence::SelectStartOfLine, true, &MemoView::RowStart},
        {QKeySequence::MoveToEndOfLine, false, &MemoView::RowEnd},
        {QKeySequence::SelectEndOfLine, true, &MemoView::RowEnd},
        {QKeySequence::MoveToStartOfBlock, false, &MemoView::LineStart},
        {QKeySequence::SelectStartOfBlock, true, &MemoView::LineStart},
        {QKeySequence::MoveToEndOfBlock, false, &MemoView::LineEnd},
        {QKeySequence::SelectEndOfBlock, true, &MemoView::LineEnd},
        {QKeySequence::MoveToStartOfDocument, false, &MemoView::TextStart},
        {QKeySequence::SelectStartOfDocument, true, &MemoView::TextStart},
        {QKeySequence::MoveToEndOfDocument, false, &MemoView::TextEnd},
        {QKeySequence::SelectEndOfDocument, true, &MemoView::TextEnd},
    };
    for (const Move& move : MOVES) {
        if (!e->matches(move.key))
            continue;
        if (perform) {
            // An arrow without Shift ends a selection at its near edge.
            if (!move.select && HasSelection() && move.to == &MemoView::NextChar)
                MoveCaret(std::max(anchor_, caret_), false);
            else if (!move.select && HasSelection() && move.to == &MemoView::PreviousChar)
                MoveCaret(std::min(anchor_, caret_), false);
            else
                MoveCaret((this->*move.to)(caret_), move.select);
        }
        return true;
    }

    struct Vertical {
        QKeySequence::StandardKey key;
        bool select;
        int direction;
        bool page;
    };
    static const Vertical VERTICALS[] = {
        {QKeySequence::MoveToNextLine, false, 1, false},
        {QKeySequence::SelectNextLine, true, 1, false},
        {QKeySequence::MoveToPreviousLine, false, -1, false},
        {QKeySequence::SelectPreviousLine, true, -1, false},
        {QKeySequence::MoveToNextPage, false, 1, true},
        {QKeySequence::SelectNextPage, true, 1, true},
        {QKeySequence::MoveToPreviousPage, false, -1, true},
        {QKeySequence::SelectPreviousPage, true, -1, true},
    };
    for (const Vertical& vertical : VERTICALS) {
        if (!e->matches(vertical.key))
            continue;
        if (perform) {
            const qsizetype rows = vertical.direction * (vertical.page ? FullRows() : 1);
            // Scrolling first by the same number of rows leaves the caret at its height in the
            // window, unless an end of the text is reached.
            if (vertical.page)
                ScrollRows(rows);
            MoveVertically(rows, vertical.select);
        }
        return true;
    }

    using Action = void (MemoView::*)();
    struct Command {
        QKeySequence::StandardKey key;
        Action action;
    };
    static const Command COMMANDS[] = {
        {QKeySequence::SelectAll, &MemoView::SelectAll},
        {QKeySequence::Cut, &MemoView::Cut},
        {QKeySequence::Paste, &MemoView::Paste},
        {QKeySequence::Delete, &MemoView::DeleteForward},
        {QKeySequence::DeleteStartOfWord, &MemoView::DeleteWordBackward},
        {QKeySequence::DeleteEndOfWord, &MemoView::DeleteWordForward},
        {QKeySequence::InsertParagraphSeparator, &MemoView::InsertLineBreak},
        {QKeySequence::InsertLineSeparator, &MemoView::InsertLineBreak},
    };
    // Stands outside the table because Copy is const and its pointer doesn't fit the table's type.
    if (e->matches(QKeySequence::Copy)) {
        if (perform)
            Copy();
        return true;
    }
    for (const Command& command : COMMANDS) {
        if (!e->matches(command.key))
            continue;
        if (perform)
            (this->*command.action)();
        return true;
    }
    // Shift is masked out, so Shift with Backspace deletes like Backspace alone. The word
    // deletions were matched above.
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (e->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
        if (perform)
            DeleteBackward();
        return true;
    }
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        return false; // they move the focus
    if (TypesText(*e)) {
        if (perform)
            InsertAtCaret(e->text());
        return true;
    }
    return false;
}

void MemoView::DeleteForward() {
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    // At the end of a line the next position is the start of the following line, so what goes is
    // the break and the two lines join.
    const Position next = NextChar(caret_);
    if (next != caret_)
        ReplaceRange(caret_, next, QString());
}

void MemoView::DeleteBackward() {
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    // At column 0 the previous position is the end of the line above, so this joins the line to
    // it.
    const Position previous = PreviousChar(caret_);
    if (previous != caret_)
        ReplaceRange(previous, caret_, QString());
}

void MemoView::DeleteWordForward() {
    if (HasSelection())
        DeleteSelection();
    else if (const Position next = NextWord(caret_); next != caret_)
        ReplaceRange(caret_, next, QString());
}

void MemoView::DeleteWordBackward() {
    if (HasSelection())
        DeleteSelection();
    else if (const Position previous = PreviousWord(caret_); previous != caret_)
        ReplaceRange(previous, caret_, QString());
}

void MemoView::InsertLineBreak() {
    InsertAtCaret(QStringLiteral("\n"));
}

void MemoView::inputMethodEvent(QInputMethodEvent* e) {
    FlushPendingText();
    if (e->replacementLength() > 0) {
        // The range is given relative to the caret. A start of -2 and a length of 2 at column 5
        // select columns 3 to 5, which the committed text then replaces; clamping keeps it in the
        // line.
        const qsizetype from = caret_.column + e->replacementStart();
        anchor_ = Clamp(Position{caret_.line, from});
        caret_ = Clamp(Position{caret_.line, from + e->replacementLength()});
    }
    const bool composing = !e->preeditString().isEmpty();
    // Starting to compose over a selection removes it, just as typing would, even though nothing
    // is committed yet.
    if (!e->commitString().isEmpty() || e->replacementLength() > 0 || (composing && HasSelection()))
        InsertAtCaret(e->commitString());

    // Stored after the insertion, so that the new composition belongs to the place where the caret
    // ended up.
    preedit_ = e->preeditString();
    preeditFormats_.clear();
    // The cursor stands behind the composition unless an attribute places it; an attribute of
    // length 0 hides it.
    preeditCursor_ = preedit_.size();
    preeditCursorVisible_ = true;
    for (const QInputMethodEvent::Attribute& attribute : e->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = attribute.start;
            preeditCursorVisible_ = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                preeditFormats_.append(QTextLayout::FormatRange{attribute.start, attribute.length, format});
        }
    }
    // The stored text may not have changed, so ShapeOf would take the shape with the previous
    // composition as still good.
    shapes_.erase(caret_.line);
    // A composition can wrap its line into more or fewer rows, which moves the bottom.
    ComputeBottom();
    if (bottom_ < top_)
        top_ = bottom_;
    AfterCaretMove();
    e->accept();
}

// To the input method the caret's line is the whole text: positions are columns in it, and an
// anchor in another line is reported as no selection.
QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        QRect caret = CaretRect();
        // With the caret out of view the input method still gets a usable rectangle, at the top
        // left of the text area.
        if (!caret.isValid())
            caret = QRect(0, 0, 1, rowHeight_);
        // From viewport coordinates to those of the widget, which the query is answered in.
        return caret.translated(viewport()->pos());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(caret_.column);
    case Qt::ImAnchorPosition:
        return static_cast<int>(anchor_.line == caret_.line ? anchor_.column : caret_.column);
    case Qt::ImSurroundingText:
        return LineText(caret_.line);
    case Qt::ImCurrentSelection:
        return anchor_.line == caret_.line ? SelectedText() : QString();
    case Qt::ImTextBeforeCursor:
        return LineText(caret_.line).left(caret_.column);
    case Qt::ImTextAfterCursor:
        return LineText(caret_.line).mid(caret_.column);
    case Qt::ImHints:
        return static_cast<int>(inputMethodHints());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void MemoView::mousePressEvent(QMouseEvent* e) {
    // Ending the composition can change the line, so the clicked position is worked out after it.
    if (!preedit_.isEmpty())
        QGuiApplication::inputMethod()->commit(); // a click ends the composition where it is
    if (e->button() == Qt::LeftButton) {
        const Position at = PositionAt(e->position());
        MoveCaret(at, e->modifiers() & Qt::ShiftModifier);
        selectingWithMouse_ = true;
        lastMousePoint_ = e->position();
        e->accept();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (e->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // Moving without selecting first drops any selection, so the pasted text is inserted at
        // the click and replaces nothing.
        MoveCaret(PositionAt(e->position()), false);
        InsertAtCaret(clipboard->text(QClipboard::Selection));
        e->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(e);
}

void MemoView::mouseMoveEvent(QMouseEvent* e) {
    if (!selectingWithMouse_ || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    lastMousePoint_ = e->position();
    MoveCaret(PositionAt(lastMousePoint_), true);
    const bool outside = lastMousePoint_.y() < 0 || lastMousePoint_.y() >= viewport()->height();
    // A pointer held still outside sends no more moves, so a timer goes on scrolling. It isn't
    // restarted while running, or steady movement would keep putting off its next tick.
    if (outside && !autoScrollTimer_.isActive())
        autoScrollTimer_.start(AUTO_SCROLL_MS, this);
    else if (!outside)
        autoScrollTimer_.stop();
    e->accept();
}

void MemoView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !selectingWithMouse_) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    selectingWithMouse_ = false;
    autoScrollTimer_.stop();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // On systems with a primary selection, the marked text is then ready for a middle click
    // elsewhere.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
    e->accept();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    const Position at = PositionAt(e->position());
    const QString text = LineText(at.line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at.column);
    const qsizetype start = finder.isAtBoundary() ? at.column : finder.toPreviousBoundary();
    // Looking for the start may have moved the finder, so it is set back before the search for the
    // end. In "foo bar" a double click at column 5 finds 4 and 7.
    finder.setPosition(at.column);
    const qsizetype end = finder.toNextBoundary();
    anchor_ = Position{at.line, std::max<qsizetype>(0, start)};
    // At the end of the line there is no next boundary, and the line's length stands in for it.
    MoveCaret(Position{at.line, end < 0 ? text.size() : end}, true);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
    e->accept();
}

void MemoView::wheelEvent(QWheelEvent* e) {
    if (e->angleDelta().y() == 0) { // sideways: the horizontal scroll bar takes it
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    // One notch is 120 units. At three lines a notch it makes 360, or 3 rows. A fine wheel sending
    // 15 adds 45 each time: the third event reaches 135, scrolls one row and carries 15 over.
    wheelRemainder_ += e->angleDelta().y() * QApplication::wheelScrollLines();
    const int rows = wheelRemainder_ / 120;
    wheelRemainder_ -= rows * 120;
    // Turning the wheel away from the operator counts positive and moves towards the start, hence
    // the sign.
    if (rows != 0)
        ScrollRows(-rows);
    e->accept();
}

void MemoView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    // Taken before the menu opens; the entries keep this state for as long as it is shown.
    const bool selection = HasSelection();
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto action) {
        QAction* item = menu.addAction(text);
        if (key != QKeySequence::UnknownKey)
            item->setShortcut(key);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, action);
    };
    add(tr("Cu&t"), QKeySequence::Cut, selection, [this] { Cut(); });
    add(tr("&Copy"), QKeySequence::Copy, selection, [this] { Copy(); });
    add(tr("&Paste"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { Paste(); });
    add(tr("Delete"), QKeySequence::UnknownKey, selection, [this] { DeleteSelection(); });
    menu.addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, true, [this] { SelectAll(); });
    menu.exec(e->globalPos());
}

void MemoView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    ResetBlink();
}

void MemoView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    // A memo without the focus shows no caret, so there is nothing to blink until ResetBlink
    // starts the timer again.
    blinkTimer_.stop();
    caretShown_ = false;
    viewport()->update();
}

void MemoView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == blinkTimer_.timerId()) {
        caretShown_ = !caretShown_;
        const QRect caret = CaretRect();
        // A blink repaints the caret's own rectangle and not the whole view; when it is scrolled
        // out there is nothing to draw.
        if (caret.isValid())
            viewport()->update(caret);
        return;
    }
    if (e->timerId() == autoScrollTimer_.timerId()) {
        if (lastMousePoint_.y() < 0)
            ScrollRows(-1);
        else if (lastMousePoint_.y() >= viewport()->height())
            ScrollRows(1);
        // The pointer hasn't moved but the text under it has, so the same point now gives the new
        // end of the selection.
        MoveCaret(PositionAt(lastMousePoint_), true);
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}
