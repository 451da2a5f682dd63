// The memo widget's private part, reached only by the widget: the rooms (the line store, the text's places,
// the layout, the text's one way in, the rows shown, the editor, the mouse), the work behind the widget's
// events, and the follow-up of what the editor and the mouse changed. The widget reaches the rooms only
// through it; the rooms never call back up into it.
//
//   HandleEvent                   the one door for the widget's input events (keys, input method, mouse,
//                                 wheel, context menu, focus, timers)
//   AddEmptyLine ... SetWordWrap  what the widget's own calls ask for, the screen readers' among them
//   Settle                        the view settled: the appends so far laid out, the view moved,
//                                 the new characters painted, as the handler returns
//   Relayout, SyncScrollBar       a new size, font or wrap; the scroll bars as the rows are
//   FollowUp                      what an edit, a caret move or a scroll changed: the view, the scroll
//                                 bars, the caret, the input method and screen readers told
//   ScrollRows, ShowRow, ...      the view moved by the operator or a screen reader
//   ResetBlink, RepaintCaret      the caret
//   Paint                         the rows that meet the part of the view to paint
//   RowSpanAt, CharacterRect      where a place shows, for screen readers
#pragma once

#include "LineStore.h"
#include "MemoDocument.h"
#include "MemoEditor.h"
#include "MemoLayout.h"
#include "MemoMouse.h"
#include "MemoShownRows.h"
#include "MemoText.h"

#include <QAbstractScrollArea>

#include <QBasicTimer>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class QPainter;

class MemoViewPrivate final {
public:
    explicit MemoViewPrivate(QAbstractScrollArea& view);

    // Posted by a memo to itself when text comes in outside a handler: settle the view and paint
    // it.
    static inline const auto SETTLE_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

    // ---- What the widget asks of it ----

    // The one door for the widget's events: keys, the input method, the mouse, the wheel, the context
    // menu, the focus, timers and its own settle event. Whether the event was the memo's.
    bool HandleEvent(QEvent* e);
    QVariant InputMethodQuery(Qt::InputMethodQuery query) const; // invalid: not the memo's to answer

    void AddEmptyLine();
    void Append(std::string_view piece);
    std::string Text() const { return Lines.Joined("\r\n"); }
    qsizetype LineCount() const { return Lines.LineCount(); }
    qsizetype LineRowCount(qsizetype line) const;
    bool AtBottom() const { return Shown.AtBottom(); }
    MemoPosition Caret() const { return Editor.Caret(); }
    MemoPosition Anchor() const { return Editor.Anchor(); }
    void SetSelection(MemoPosition anchor, MemoPosition caret);
    QString SelectedText() const { return Editor.SelectedText(); }
    void SelectAll();
    // The text's places, as the toolkit and screen readers count them.
    const MemoText& TextPlaces() const { return Places; }
    std::pair<qsizetype, qsizetype> UnitAt(MemoPosition p, int boundaryType) const {
        return Editor.UnitAt(p, boundaryType);
    }
    // Replaces text as the operator's edit does.
    void Replace(MemoPosition from, MemoPosition to, const QString& text);

    bool Wraps() const { return Wrapping; }
    void SetWordWrap(bool wrap);
    void FontChanged();
    // The operator moved a scroll bar (not the memo setting it).
    void ScrollBarMoved();

    // Settles the view: the appends so far laid out, the view moved, what changed marked to paint;
    // onScreenNow: and put on screen.
    void Settle(bool onScreenNow = false);
    // While it returns true, appends are settled by whoever set it as the work at hand ends.
    std::function<bool()> SettledAfter;
    void Clear();
    // Lays the view out again after a change of size, font or wrap mode; force: even if the rows
    // would come out the same.
    void Relayout(bool force);
    // Scrolls as little as needed for the row to show whole.
    void ShowRow(MemoRow row);
    void ResetBlink();
    // Where the caret shows in the viewport, or an empty rectangle when it is not on screen.
    QRect CaretRect() const;
    void Paint(QPainter& painter, const QRect& clip);

    MemoRowSpan RowSpanAt(MemoPosition p) const;
    // Where the character at p shows in the viewport, nothing when it is off screen.
    std::optional<QRect> CharacterRect(MemoPosition p) const;
    // The place nearest a point of the viewport.
    MemoPosition PositionAt(QPointF point) const;
    MemoRow RowOf(MemoPosition p) const { return Layout.RowOf(p); }

private:
    // Notes where appends begin, before the first of them since the view was last settled.
    void BeforeAppend();
    // What an action of the editor or the mouse changed, followed up.
    void FollowUp(const MemoEdited& edited);
    void ScrollRows(qsizetype delta);

    // A turn of the mouse wheel, in eighths of a degree.
    void Wheel(int angleDelta);
    void FocusLost();
    // One of the memo's timers fired; false: not one of them.
    bool TimerFired(int id);

    QAbstractScrollArea& View;
    LineStore Lines;
    MemoText Places{Lines};
    MemoLayout Layout{Lines};
    MemoDocument Document{Lines, Places, Layout};
    MemoShownRows Shown{Layout};
    MemoEditor Editor{Document, Lines, Places, Layout, Shown};
    MemoMouse Mouse;

    // Lays out the windows that show of long lines, and goes on laying such a line out whole in idle time.
    void LayOutShown();
    // A step of laying a windowed line out whole; the view shows it when it is done.
    void RefineStep();
    // Asks for Settle(), once, as the handler at work returns or at the event loop's next turn.
    void AskToSettle();
    // Puts what is marked to paint on screen now, if anything was settled since it last was.
    void PutOnScreen();
    // Sets the scroll bars as the rows are.
    void SyncScrollBar();
    // The vertical bar's maximum and value as the rows shown are.
    std::pair<int, int> VerticalBar() const;
    // The operator moved the vertical scroll bar.
    void ShowFromScrollBar();
    void EnsureCaretVisible();
    // Paints the caret's rectangle again, where it is on screen (it blinks, or the focus went).
    void RepaintCaret();

    bool Wrapping = true;
    int LaidOutWidth = -1; // the wrap width the layout has

    // Appends since the view was last settled: the line they began on, its length then and the rows it
    // took (-1: it was not laid out), and where they began in the whole text (each line break one unit).
    bool AppendPending = false;
    bool SettleAsked = false; // a settle event is on its way
    bool Unshown = false;     // settled, but not yet put on screen
    qsizetype PendingLine = 0;
    std::size_t PendingByte = 0;
    qsizetype PendingRows = -1;
    // Where the text ended on screen then, when its line was laid out: the row and the x after it.
    struct ScreenPlace {
        MemoRow Row;
        qreal X = 0;
    };
    std::optional<ScreenPlace> PendingEnd;
    qint64 PendingOffset = 0;

    qreal ScrolledWidth = 0; // the widest row as the horizontal scroll bar knows it
    bool SyncingScrollBar = false;
    int WheelRemainder = 0;

    bool CaretShown = false;
    QBasicTimer BlinkTimer;

    // Runs while a long line, laid out in windows, is laid out whole in idle time.
    QBasicTimer RefineTimer;

    // Repaints what the appends changed, having moved the rows already on screen where they can be.
    void RepaintAppended(MemoRow oldTop, bool followed);
    // What the appends changed on screen, with the view's top at oldTop, down to `limit` rows; nothing
    // when it cannot be told from the lines laid out.
    std::optional<QRegion> AppendedRegion(MemoRow oldTop, qsizetype limit) const;
    // Moves the pixels of rows that stay on screen after a scroll and paints the rest.
    void AfterViewMoved(MemoRow oldTop);
};
