// The log memo: the widget that holds the traffic log and stays instant with millions of lines.
//
// The text lives in MemoLines, compact UTF-8 storage that appends in time proportional to the piece.
// The widget lays out only what it shows (and the few lines next to it), so resizing, scrolling and
// painting cost the same with ten lines as with ten million. A line longer than a screenful is laid
// out in segments that start at row starts, so appending to it re-lays out only its last segment.
//
// Appends go to the end of the whole text; the operator's caret and selection stay where they are.
// The view follows the newest text while it is scrolled to the bottom and stays put otherwise; it
// catches up with a burst of appends once, on the next turn of the event loop (or at
// FlushPendingText()). The operator may edit the text; there is no undo. Text() joins lines with
// CR LF. Tab and Shift+Tab move the focus instead of typing a tab.
#pragma once

#include "LogText.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Lines of UTF-8 text kept in chunks of a few ten kilobytes, each with the start offsets of its lines:
// a line costs its bytes plus four. There is always at least one (possibly empty) line.
class MemoLines {
public:
    MemoLines();

    qsizetype LineCount() const { return lineCount_; }
    std::string_view Line(qsizetype line) const;

    // Appends valid UTF-8 without line breaks to the last line.
    void Append(std::string_view utf8);
    // Starts a new, empty last line.
    void AppendLineBreak();
    void Clear();

    // Replaces the bytes from (fromLine, fromByte) up to (toLine, toByte) with text, in which '\n'
    // breaks lines. Costs time proportional to the chunks involved, not to the whole text.
    void Replace(qsizetype fromLine, std::size_t fromByte, qsizetype toLine, std::size_t toByte,
                 std::string_view text);

    // All lines joined with separator.
    std::string Joined(std::string_view separator) const;

private:
    struct Chunk {
        qsizetype firstLine = 0;
        std::string bytes;                 // the chunk's lines, back to back
        std::vector<std::uint32_t> starts; // where each line starts in bytes
    };

    std::size_t ChunkOf(qsizetype line) const;

    std::vector<Chunk> chunks_;
    qsizetype lineCount_ = 1;
    std::size_t byteCount_ = 0;
};

class MemoView : public QAbstractScrollArea, public LogText {
    Q_OBJECT

public:
    // A place in the text: a line and a UTF-16 offset within it (as QString counts).
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    // Blank space left and right of the text, in pixels.
    static constexpr int TEXT_MARGIN = 4;

    explicit MemoView(QWidget* parent = nullptr);
    ~MemoView() override;

    void AddEmptyLine() override;
    // Line breaks inside a piece ("\r\n", "\n" or "\r") break the line; invalid UTF-8 shows as U+FFFD.
    void AppendText(std::string_view piece) override;
    void ClearLines() override;

    // The whole text as UTF-8, lines joined by CR LF.
    std::string Text() const;
    // The line breaks in Text() plus one: an empty memo is one empty line.
    int LineCount() const;
    // Brings the view up to date with the appends so far now instead of on the next event-loop turn:
    // scroll range, following the newest text, repaint.
    void FlushPendingText();

    Position CaretPosition() const { return caret_; }
    Position AnchorPosition() const { return anchor_; }
    // Places the selection (anchor == caret: just the caret), clamped to the text.
    void SetSelection(Position anchor, Position caret);
    // The selected text, lines joined by '\n'.
    QString SelectedText() const;
    // Whether the view shows the end of the text (and so follows new text).
    bool IsScrolledToBottom() const;
    // The rows the line wraps into at the current width.
    int LineRowCount(qsizetype line) const;

    // Word wrap at the width of the view (WidgetWidth, the default) or none (NoWrap); the names are
    // QPlainTextEdit's so code written for it keeps working. Other modes wrap like WidgetWidth.
    void setLineWrapMode(QPlainTextEdit::LineWrapMode mode);
    QPlainTextEdit::LineWrapMode lineWrapMode() const { return wrapMode_; }

    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    // A screen row: a line and a row within it.
    struct Row {
        qsizetype line = 0;
        qsizetype row = 0;
        friend auto operator<=>(const Row&, const Row&) = default;
    };
    // A piece of a line laid out on its own; it starts at the start of a row.
    struct Segment {
        qsizetype start = 0; // UTF-16 offset in the line
        qsizetype length = 0;
        std::size_t byteStart = 0; // the same in UTF-8 bytes
        std::size_t byteLength = 0;
        qsizetype rows = 1;
        std::unique_ptr<QTextLayout> layout; // built when needed
    };
    struct Shape {
        std::size_t bytes = 0; // the line's length when it was shaped
        bool withPreedit = false;
        qsizetype rows = 0;
        std::vector<Segment> segments;
    };

    void AppendValid(std::string_view utf8);
    void NoteAppend();
    void ReplaceRange(Position from, Position to, const QString& text);
    void InsertAtCaret(const QString& text);
    void DeleteSelection();
    void DeleteForward();
    void DeleteBackward();
    void DeleteWordForward();
    void DeleteWordBackward();
    void InsertLineBreak();
    void MoveCaret(Position to, bool select);
    void MoveVertically(qsizetype rows, bool select);
    void AfterEdit();
    void AfterCaretMove();
    void ResetBlink();

    Shape& ShapeOf(qsizetype line) const;
    void ContinueShape(Shape& shape, std::string_view text, std::size_t from) const;
    QTextLayout& LayoutOf(qsizetype line, Segment& segment) const;
    std::unique_ptr<QTextLayout> MakeLayout(const QString& text, bool withPreedit) const;
    void TrimShapes();
    // Lays the view out again after a change of size, font or wrap mode; force: even if the rows
    // would come out the same.
    void Relayout(bool force = false);
    bool Wraps() const { return wrapMode_ != QPlainTextEdit::NoWrap; }

    std::size_t SegmentAt(const Shape& shape, qsizetype column) const;
    int LocalColumn(const Shape& shape, const Segment& segment, Position p) const;
    Row RowOf(Position p) const;
    std::pair<Segment*, QTextLine> RowLine(Row row) const;
    Row MoveRows(Row from, qsizetype delta) const;
    qsizetype FullRows() const;
    void ComputeBottom();
    void SyncScrollBar();
    void ScrollRows(qsizetype delta);
    void EnsureCaretVisible();
    bool RowsFromTop(Row target, qsizetype limit, qsizetype& rows) const;
    QRect CaretRect() const;
    qreal CaretX() const;
    qsizetype ColumnAtX(Row row, qreal x) const;
    Position PositionAt(QPointF point) const;

    QString LineText(qsizetype line) const;
    qsizetype LineLength(qsizetype line) const;
    Position Clamp(Position p) const;
    Position NextChar(Position p) const;
    Position PreviousChar(Position p) const;
    Position NextWord(Position p) const;
    Position PreviousWord(Position p) const;
    Position RowStart(Position p) const;
    Position RowEnd(Position p) const;
    Position LineStart(Position p) const;
    Position LineEnd(Position p) const;
    Position TextStart(Position p) const;
    Position TextEnd(Position p) const;
    Position EndOfText() const;
    bool HasSelection() const { return anchor_ != caret_; }
    // Whether the key is one the memo handles; perform: also handle it.
    bool HandleKey(QKeyEvent* e, bool perform);

    MemoLines lines_;
    Position caret_;
    Position anchor_;
    qreal preferredX_ = -1; // kept while moving up and down
    QString preedit_;
    QList<QTextLayout::FormatRange> preeditFormats_;
    qsizetype preeditCursor_ = 0;
    bool preeditCursorVisible_ = true;

    mutable std::unordered_map<qsizetype, Shape> shapes_;
    Row top_;    // the first row shown
    Row bottom_; // the first row shown when scrolled to the bottom
    int rowHeight_ = 1;
    int wrapWidth_ = 1;
    QPlainTextEdit::LineWrapMode wrapMode_ = QPlainTextEdit::WidgetWidth;
    mutable qreal widestRow_ = 0; // without wrapping: the widest row laid out so far
    qreal scrolledWidth_ = 0;     // widestRow_ as the horizontal scroll bar knows it
    bool appendPending_ = false;
    bool flushQueued_ = false;
    bool syncingScrollBar_ = false;
    int wheelRemainder_ = 0;

    bool caretShown_ = false;
    QBasicTimer blinkTimer_;
    bool selectingWithMouse_ = false;
    QPointF lastMousePoint_;
    QBasicTimer autoScrollTimer_;
};
