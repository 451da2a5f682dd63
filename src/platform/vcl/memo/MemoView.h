// The log memo: the widget that holds the traffic log and stays instant with millions of lines.
//
// Appends go to the end of the whole text in time proportional to the piece; the operator's caret and
// selection stay where they are. The view follows the newest text while it is scrolled to the bottom
// and stays put otherwise. It catches up with the appends of an event handler as the handler returns
// (SettleAll(), which the dispatch point calls), else at the next turn of the event loop (or at
// FlushPendingText()), moving the rows already on screen and painting only what is new.
// The operator may edit the text; there is no undo. Text() joins lines with CR LF. Tab and Shift+Tab
// move the focus instead of typing a tab. Screen readers read it as an editable multi-line text.
#pragma once

#include "MemoPosition.h"

#include <QAbstractScrollArea>
#include <QEvent>

#include <memory>
#include <string>
#include <string_view>

class MemoViewState;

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
    // Brings the view up to date with the appends so far now instead of on the next event-loop turn.
    void FlushPendingText();
    // Brings every memo up to date with the appends so far and puts them on screen, before the event
    // loop takes another event.
    static void SettleAll();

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
    // Posted by a memo to itself when text comes in: bring the view up to date and paint it.
    static inline const auto SETTLE_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

    friend class MemoViewState;
    friend class MemoAccessible;
    std::unique_ptr<MemoViewState> State;
};
