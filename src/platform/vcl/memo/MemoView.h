// The log memo: the widget that holds the traffic log and stays instant with millions of lines.
//
//   AddEmptyLine, AppendText, ClearLines   the log's writes, at the end, in the time of the piece
//   Text, LineCount                        the text, lines joined by CR LF
//   Settle, SettledBy                      the view settled (the appends so far taken in): now;
//                                          by whoever runs the work that appends, as it ends
//   CaretPosition ... SelectAll            the operator's caret and selection
//   IsScrolledToBottom, LineRowCount       what the view shows
//   SetWordWrap, WordWrap                  wrapping at the view's width, or none
//   CharacterCount ... ShowPosition        what screen readers read and do, in QString's counting (each
//                                          line break one character), and where a place shows
//
// Every input event goes in through one door of its private part (MemoViewPrivate::HandleEvent), which
// holds the rooms: the line store, the layout, the text's one way in, the rows shown, the editor, the
// mouse, painting. Every change of the text (an append, an edit, a paste, a screen reader's edit,
// clearing) goes through the text's one way in (MemoDocument), which tells the layout.
//
// The rules it keeps: what a handler appended is painted before the event loop takes another event
// (else at the loop's next turn), and a paint costs what changed on screen; the caret and the
// selection stay where the operator left them, and the view follows the end only while it shows the
// end. The operator may edit the text (no undo); Tab and Shift+Tab move the focus; screen readers read
// it as an editable multi-line text.
#pragma once

#include "MemoPosition.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class MemoViewPrivate;

class MemoView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Position = MemoPosition;

    // Blank space left and right of the text, in pixels.
    static constexpr int TEXT_MARGIN = MEMO_TEXT_MARGIN;

    explicit MemoView(QWidget* parent = nullptr);
    ~MemoView() override;

    // Adds an empty last line: one line break at the end of the text.
    void AddEmptyLine();
    // Appends at the end of the text. Line breaks inside the piece ("\r\n", "\n" or "\r") break the
    // line; bytes that are not UTF-8 show as U+FFFD.
    void AppendText(std::string_view piece);
    void ClearLines();

    // The whole text as UTF-8, lines joined by CR LF.
    std::string Text() const;
    // The line breaks in Text() plus one: an empty memo is one empty line.
    int LineCount() const;
    // Settles the view: takes in the appends so far (laid out, the view moved, what
    // changed marked to paint); onScreenNow: painted and on screen before this returns. Appends are
    // settled by themselves at the event loop's next turn, or as the work that made them ends (SettledBy).
    void Settle(bool onScreenNow = false);
    // Appends made while settledAfter() is true are settled by whoever runs that work as it ends (the
    // dispatch point, after each handler): they ask the event loop for nothing.
    void SettledBy(std::function<bool()> settledAfter);

    Position CaretPosition() const;
    Position AnchorPosition() const;
    // Places the selection (anchor == caret: just the caret), clamped to the text.
    void SetSelection(Position anchor, Position caret);
    // The selected text, lines joined by '\n'.
    QString SelectedText() const;
    void SelectAll();
    // Whether the view shows the end of the text (and so follows new text).
    bool IsScrolledToBottom() const;
    // The rows the line wraps into at the current width.
    int LineRowCount(qsizetype line) const;

    // Word wrap at the width of the view (the default), or none.
    void SetWordWrap(bool wrap);
    bool WordWrap() const;

    // ---- What screen readers read and do (MemoAccessible), each line break one character ----

    qint64 CharacterCount() const;
    qint64 OffsetOf(Position p) const;
    // The place at an offset, clamped to the text.
    Position PositionAtOffset(qint64 offset) const;
    // The text between two places, lines joined by '\n'.
    QString TextBetween(Position from, Position to) const;
    // The UTF-16 units in the line.
    qsizetype LineLength(qsizetype line) const;
    // The columns of the character, word or sentence (a QTextBoundaryFinder type) at p.
    std::pair<qsizetype, qsizetype> UnitAt(Position p, int boundaryType) const;
    // Replaces text as an edit of the operator's does (the caret after it).
    void Replace(Position from, Position to, const QString& text);
    // The row on screen that holds p.
    MemoRowSpan RowSpanAt(Position p) const;
    // Where the character at p shows in the viewport, nothing when it is off screen.
    std::optional<QRect> CharacterRect(Position p) const;
    // The place nearest a point of the viewport.
    Position PositionAtPoint(QPoint point) const;
    // Scrolls as little as needed for p's row to show.
    void ShowPosition(Position p);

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
    std::unique_ptr<MemoViewPrivate> Private;
};
