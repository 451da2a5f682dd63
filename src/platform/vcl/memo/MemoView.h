// The log memo: the widget that holds the traffic log and stays instant with millions of lines.
//
//   AddEmptyLine, AppendText, ClearLines   the log's writes, at the end, in the time of the piece
//   Text, LineCount                        the text, lines joined by CR LF
//   Settle, SettledBy                      appends brought into the view: now; after the work that appends
//   CaretPosition ... SelectAll            the operator's caret and selection
//   IsScrolledToBottom, LineRowCount       what the view shows
//   SetWordWrap, WordWrap                  wrapping at the view's width, or none
//   Reading                                what a screen reader reads and does, in QString's counting
//
// Every input event goes in through one door of its private part (MemoViewPrivate::HandleEvent), which
// holds the rooms: the line store, the layout, the rows shown, the editor, the mouse, painting.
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

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class MemoReading;
class MemoViewPrivate;

class MemoView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Position = MemoPosition;

    // Blank space left and right of the text, in pixels.
    static constexpr int TEXT_MARGIN = 4;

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
    // Brings the view up to date with the appends so far: laid out, the view moved, what changed marked
    // to paint; onScreenNow: painted and on screen before this returns. Appends are settled by
    // themselves at the event loop's next turn, or as the work that made them ends (SettledBy).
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

    // What screen readers read and do (MemoAccessible reads the memo through this alone).
    MemoReading& Reading() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The widget's private part tells the input method that the caret or the text around it moved.
    using QAbstractScrollArea::updateMicroFocus;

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
