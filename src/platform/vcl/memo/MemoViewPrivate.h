// The memo widget's private part, reached only by the widget: the rooms (the line store, the text's places,
// the layout, the rows shown, the editor, the mouse, what screen readers read), the work behind the
// widget's events, and the host of its editor. The widget reaches the rooms only through it.
//
//   HandleEvent                   the one door for the widget's input events (keys, input method, mouse,
//                                 wheel, context menu, focus, timers)
//   AddEmptyLine ... SetWordWrap  what the widget's own calls ask for
//   BeforeAppend, Settle          appends brought into the view: laid out, the view moved, the new
//                                 characters painted, as the handler returns
//   Relayout, SyncScrollBar       a new size, font or wrap; the scroll bars as the rows are
//   ScrollRows, ShowRow, ...      the view moved by the operator, the editor or a screen reader
//   ResetBlink, RepaintCaret      the caret
//   Paint                         the rows that meet the part of the view to paint
//   RowSpanAt, CharacterRect      where a place shows, for screen readers
#pragma once

#include "LineStore.h"
#include "MemoEditor.h"
#include "MemoLayout.h"
#include "MemoMouse.h"
#include "MemoReading.h"
#include "MemoShownRows.h"
#include "MemoText.h"
#include "MemoView.h"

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

class MemoViewPrivate final : public MemoEditorHost {
public:
    explicit MemoViewPrivate(MemoView& view);

    // Posted by a memo to itself when text comes in outside a handler: bring the view up to date and paint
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
    void SetSelection(MemoPosition anchor, MemoPosition caret) { Editor.SetSelection(anchor, caret); }
    QString SelectedText() const { return Editor.SelectedText(); }
    void SelectAll() { Editor.SelectAll(); }
    MemoReading& Reading() { return Reader; }

    bool Wraps() const { return Wrapping; }
    void SetWordWrap(bool wrap);
    void FontChanged();
    // The operator moved a scroll bar (not the memo setting it).
    void ScrollBarMoved();

    // Notes where appends begin, before the first of them since the view was last brought up to date.
    void BeforeAppend();
    // Brings the view up to date with the appends so far; onScreenNow: and puts what changed on screen.
    void Settle(bool onScreenNow);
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

    MemoReading::RowSpan RowSpanAt(MemoPosition p) const;
    // Where the character at p shows in the viewport, nothing when it is off screen.
    std::optional<QRect> CharacterRect(MemoPosition p) const;

    // MemoEditorHost
    void Settle() override { Settle(false); }
    void AboutToReplace(MemoPosition from, MemoPosition to) override;
    void Replaced(MemoPosition from, MemoPosition oldTo, MemoPosition newTo) override;
    void CaretMoved(bool selectionChanged) override;
    void CompositionChanged() override;
    qsizetype PageRows() const override { return Shown.FullRowCount(); }
    void ScrollRows(qsizetype delta) override;
    MemoPosition PositionAt(QPointF point) const override;

private:
    friend class MemoReading;

    // A turn of the mouse wheel, in eighths of a degree.
    void Wheel(int angleDelta);
    void FocusLost();
    // One of the memo's timers fired; false: not one of them.
    bool TimerFired(int id);

    MemoView& View;
    LineStore Lines;
    MemoText Places{Lines};
    MemoLayout Layout{Lines};
    MemoShownRows Shown{Layout};
    MemoEditor Editor{Lines, Places, Layout, *this};
    MemoMouse Mouse;
    MemoReading Reader{*this};

    // Lays out the windows that show of long lines, and goes on laying such a line out whole in idle time.
    void LayOutShown();
    // A step of laying a windowed line out whole; the view shows it when it is done.
    void RefineStep();
    // Asks for Settle(), once, as the handler at work returns or at the event loop's next turn.
    void AskToSettle();
    // Puts what is marked to paint on screen now, if anything was settled since it last was.
    void ShowNow();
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

    // Appends since the view last caught up: the line they began on, its length then and the rows it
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

    // Text an edit removed, kept for the screen reader's event while one listens.
    QString Removed;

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
