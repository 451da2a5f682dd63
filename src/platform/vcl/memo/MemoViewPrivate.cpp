#include "MemoViewPrivate.h"

#include "MemoAccessibleEvents.h"
#include "MemoPaint.h"
#include "MemoScrollBar.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Tells the input method that the caret or the text around it moved, as the widget's own
// updateMicroFocus does.
void TellInputMethod(const QWidget& view) {
    if (&view == QGuiApplication::focusObject())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

} // namespace

MemoViewPrivate::MemoViewPrivate(QAbstractScrollArea& view)
    : View(view), Mouse(Editor, Shown, Places, view, *view.viewport()) {}

// ---- The one door for the widget's events ----

bool MemoViewPrivate::HandleEvent(QEvent* e) {
    switch (e->type()) {
    case QEvent::ShortcutOverride: // keys the memo handles itself are not shortcuts while it has the focus
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(e);
        const bool perform = e->type() == QEvent::KeyPress;
        if (perform)
            Settle(); // the appends so far show as the view was before the key
        const std::optional<MemoEdited> edited = Editor.HandleKey(key, perform);
        if (!edited)
            return false;
        FollowUp(*edited);
        key->accept();
        return true;
    }
    case QEvent::InputMethod:
        Settle();
        FollowUp(Editor.ApplyInputMethod(*static_cast<QInputMethodEvent*>(e)));
        e->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        Settle();
        const std::optional<MemoEdited> edited =
            Mouse.Event(*static_cast<QMouseEvent*>(e), View.horizontalScrollBar()->value());
        if (!edited)
            return false;
        FollowUp(*edited);
        e->accept();
        return true;
    }
    case QEvent::Wheel: {
        const int turned = static_cast<QWheelEvent*>(e)->angleDelta().y();
        if (turned == 0) // sideways: the horizontal scroll bar takes it
            return false;
        Wheel(turned);
        e->accept();
        return true;
    }
    case QEvent::ContextMenu:
        if (const auto command =
                Editor.ChooseFromMenu(&View, static_cast<QContextMenuEvent*>(e)->globalPos())) {
            Settle(); // ticks may have appended while the menu was open
            FollowUp(Editor.Run(*command));
        }
        return true;
    case QEvent::FocusIn:
        ResetBlink();
        return true;
    case QEvent::FocusOut:
        FocusLost();
        return true;
    case QEvent::Timer:
        return TimerFired(static_cast<QTimerEvent*>(e)->timerId());
    default:
        if (e->type() != SETTLE_EVENT)
            return false;
        Settle(true);
        return true;
    }
}

QVariant MemoViewPrivate::InputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        QRect caret = CaretRect();
        if (!caret.isValid())
            caret = QRect(0, 0, 1, Layout.RowHeight());
        return caret.translated(View.viewport()->pos());
    }
    case Qt::ImFont:
        return View.font();
    case Qt::ImHints:
        return static_cast<int>(View.inputMethodHints());
    case Qt::ImCurrentSelection:
        return Editor.Anchor().Line == Editor.Caret().Line ? Editor.SelectedText() : QString();
    default:
        break;
    }
    // The input method sees the text around the caret, not the whole line, which may be very long.
    const auto [start, text] = Editor.SurroundingText();
    const auto cursor = static_cast<int>(Editor.Caret().Column - start);
    switch (query) {
    case Qt::ImCursorPosition:
        return cursor;
    case Qt::ImAnchorPosition:
        return Editor.Anchor().Line == Editor.Caret().Line
                   ? static_cast<int>(std::clamp<qsizetype>(Editor.Anchor().Column - start, 0, text.size()))
                   : cursor;
    case Qt::ImSurroundingText:
        return text;
    case Qt::ImTextBeforeCursor:
        return text.left(cursor);
    case Qt::ImTextAfterCursor:
        return text.mid(cursor);
    default:
        return QVariant();
    }
}

// ---- The widget's own calls ----

void MemoViewPrivate::AddEmptyLine() {
    BeforeAppend();
    Document.AppendLineBreak();
}

void MemoViewPrivate::Append(std::string_view piece) {
    if (piece.empty())
        return;
    BeforeAppend();
    Document.Append(piece);
}

void MemoViewPrivate::SetSelection(MemoPosition anchor, MemoPosition caret) {
    Settle();
    FollowUp(Editor.SetSelection(anchor, caret));
}

void MemoViewPrivate::SelectAll() {
    Settle();
    FollowUp(Editor.SelectAll());
}

void MemoViewPrivate::Replace(MemoPosition from, MemoPosition to, const QString& text) {
    Settle(); // the appends so far show as the view was before the edit
    FollowUp(Editor.Replace(from, to, text));
}

qsizetype MemoViewPrivate::LineRowCount(qsizetype line) const {
    return Layout.ShapeOf(std::clamp<qsizetype>(line, 0, Lines.LineCount() - 1)).RowCount;
}

// ---- Appends ----

void MemoViewPrivate::BeforeAppend() {
    if (AppendPending)
        return;
    // Where these appends begin, as it is before the first of them.
    AppendPending = true;
    PendingLine = Lines.LineCount() - 1;
    PendingByte = Lines.Line(PendingLine).size();
    const MemoShape* shape = Layout.ShapeIfCurrent(PendingLine);
    PendingRows = shape ? shape->RowCount : -1;
    PendingEnd.reset();
    if (shape && !Layout.Preedit().Active()) {
        const MemoPosition end{PendingLine, Places.LineLength(PendingLine)};
        PendingEnd = ScreenPlace{Layout.RowOf(end), Layout.CaretX(end)};
    }
    PendingOffset = Lines.Utf16Count() + PendingLine;
    AskToSettle();
}

void MemoViewPrivate::AskToSettle() {
    // All the appends of one handler are laid out and painted once, at once, as it returns (the work it
    // set runs then); appends outside one are at the event loop's next turn.
    Unshown = true;
    if (SettleAsked || (SettledAfter && SettledAfter()))
        return;
    SettleAsked = true;
    QCoreApplication::postEvent(&View, new QEvent(SETTLE_EVENT));
}

void MemoViewPrivate::PutOnScreen() {
    // What the appends made dirty is painted and on screen now, not when the event loop comes to it.
    if (std::exchange(Unshown, false) && View.isVisible())
        QCoreApplication::sendPostedEvents(View.window(), QEvent::UpdateRequest);
}

void MemoViewPrivate::Settle(bool onScreenNow) {
    if (onScreenNow)
        SettleAsked = false;
    if (AppendPending) {
        AppendPending = false;
        const MemoRow oldTop = Shown.Top();
        // Bottom still marks the end as it was before these appends.
        const bool follow = Shown.AtBottom();
        Shown.ComputeBottom(follow);
        const auto [firstShown, lastShown] = Shown.ShownLines();
        Layout.Trim(firstShown, lastShown, Editor.Caret().Line);
        SyncScrollBar();
        RepaintAppended(oldTop, follow);
        if (memo_accessibility::Listening()) {
            const MemoPosition begin{PendingLine, Places.ColumnOfByte(PendingLine, PendingByte)};
            memo_accessibility::Inserted(View, PendingOffset, Places.TextBetween(begin, Places.EndOfText()));
        }
    }
    if (onScreenNow)
        PutOnScreen();
}

std::optional<QRegion> MemoViewPrivate::AppendedRegion(MemoRow oldTop, qsizetype limit) const {
    // The first row the appends changed, counted from the old top: the row where the text ended. Unknown
    // when that line was not laid out, which it is whenever it shows.
    if (PendingRows <= 0)
        return std::nullopt;
    const QRect view = View.viewport()->rect();
    const int rowHeight = Layout.RowHeight();
    const auto first = Shown.RowsBetween(
        oldTop, PendingEnd ? PendingEnd->Row : MemoRow{PendingLine, PendingRows - 1}, limit, true);
    if (!first)
        return std::nullopt;
    const auto rowRect = [&](qsizetype row, int left, int right) {
        return QRect(left, static_cast<int>(row) * rowHeight, right - left, rowHeight);
    };
    // The text before the old end is where it was, unless the appended text changed a row break before
    // it (a word that grew and no longer fits): then everything from that row down is painted.
    const MemoPosition oldEnd{PendingLine, Places.ColumnOfByte(PendingLine, PendingByte)};
    if (!PendingEnd || Layout.Preedit().Active() || Layout.RowOf(oldEnd) != PendingEnd->Row ||
        std::abs(Layout.CaretX(oldEnd) - PendingEnd->X) > 0.01)
        return QRegion(0, static_cast<int>(*first) * rowHeight, view.width(),
                       static_cast<int>(limit - *first) * rowHeight + view.height());
    // The new characters, line by line, from the old end to the new one: a glyph may reach a pixel past
    // its advance on either side, a blank does not. A line break adds nothing to paint on the rows it
    // ends. (Next to a blank, one paint ends where the next begins, so the second need not wait for the
    // X server to have taken the first.)
    const int scrolled = View.horizontalScrollBar()->value();
    const auto toPixel = [&](qreal x) {
        return MEMO_TEXT_MARGIN - scrolled + static_cast<int>(std::floor(x));
    };
    const auto blankBefore = [&](qsizetype line, std::size_t byte) {
        return byte > 0 && Lines.Line(line)[byte - 1] == ' ';
    };
    QRegion region;
    qsizetype row = *first; // where the line starts (or, for the first, where the old end is)
    for (qsizetype line = PendingLine; line <= Layout.LastLine() && row < limit; ++line) {
        const bool firstLine = line == PendingLine;
        const MemoPosition end{line, Places.LineLength(line)};
        const qsizetype endRow = Layout.RowOf(end).Row;
        const qsizetype span = endRow - (firstLine ? PendingEnd->Row.Row : 0);
        if (end != (firstLine ? oldEnd : MemoPosition{line, 0})) {
            const int from =
                !firstLine ? 0 : toPixel(PendingEnd->X) - (blankBefore(line, PendingByte) ? 0 : 1);
            const int to = toPixel(Layout.CaretX(end)) + (blankBefore(line, Lines.Line(line).size()) ? 0 : 2);
            if (span == 0) {
                region += rowRect(row, from, to);
            } else {
                region += rowRect(row, from, view.width());
                region += QRect(0, static_cast<int>(row + 1) * rowHeight, view.width(),
                                static_cast<int>(span - 1) * rowHeight);
                region += rowRect(row + span, 0, to);
            }
        }
        row += span + 1;
    }
    return region;
}

void MemoViewPrivate::RepaintAppended(MemoRow oldTop, bool followed) {
    QWidget* viewport = View.viewport();
    const qsizetype shown = Shown.ShownRowCount();
    // Counting uses only lines already laid out: a line that was not is one that never showed.
    const auto scrolled =
        followed ? Shown.RowsBetween(oldTop, Shown.Top(), shown, true) : std::optional<qsizetype>(0);
    if (!scrolled || *scrolled >= shown) { // a screenful or more came in
        viewport->update();
        if (View.hasFocus())
            TellInputMethod(View);
        return;
    }
    const std::optional<QRegion> changed = AppendedRegion(oldTop, shown + *scrolled);
    if (!changed) {
        if (followed)
            viewport->update();
        return; // not following: the new text is below the view
    }
    // Following: the rows still on screen move up by the rows that came in (only when one did), and only
    // the new characters are painted.
    const int shift = static_cast<int>(*scrolled) * Layout.RowHeight();
    if (shift > 0)
        viewport->scroll(0, -shift);
    const QRegion paint = changed->translated(0, -shift) & viewport->rect();
    if (!paint.isEmpty())
        viewport->update(paint);
    if (*scrolled != 0 && View.hasFocus())
        TellInputMethod(View);
}

void MemoViewPrivate::Clear() {
    if (memo_accessibility::Listening())
        Settle(); // the screen reader hears of the appends before they go
    const qint64 removed = Places.CharacterCount();
    const bool composing = Layout.Preedit().Active();
    Document.Clear();
    Editor.Reset();
    Shown.Reset();
    AppendPending = false;
    if (composing && View.hasFocus())
        QGuiApplication::inputMethod()->reset();
    Shown.ComputeBottom();
    SyncScrollBar();
    View.viewport()->update();
    AskToSettle(); // an empty log shows as the handler that cleared it returns
    TellInputMethod(View);
    if (removed > 0 && memo_accessibility::Listening())
        memo_accessibility::Removed(View, 0, removed);
}

// ---- Layout and scrolling ----

void MemoViewPrivate::Relayout(bool force) {
    Settle();
    const bool atBottom = Shown.AtBottom();
    QWidget* viewport = View.viewport();
    QTextLayout probe(QStringLiteral("Ag\u6536\u53D1"), View.font(), viewport);
    probe.beginLayout();
    QTextLine probeLine = probe.createLine();
    probeLine.setLineWidth(1e6);
    probe.endLayout();
    const QFontMetricsF metrics(View.font(), viewport);
    const int rowHeight =
        std::max(1, static_cast<int>(std::ceil(std::max(probeLine.height(), metrics.lineSpacing()))));
    const int wrapWidth = Wrapping ? std::max(1, viewport->width() - 2 * MEMO_TEXT_MARGIN) : 0;
    if (force || rowHeight != Layout.RowHeight() || wrapWidth != LaidOutWidth) {
        RefineTimer.stop(); // a long line is laid out whole once the view is left alone
        LaidOutWidth = wrapWidth;
        Layout.SetFormat(View.font(), viewport, Wrapping, wrapWidth, rowHeight);
    }
    Shown.SetHeight(viewport->height());
    Shown.ComputeBottom();
    if (atBottom)
        Shown.FollowEnd();
    LayOutShown();
    SyncScrollBar();
    viewport->update();
    TellInputMethod(View);
}

namespace {

// Laying a long line out whole waits until the view has been left alone this long, and goes on in steps
// of about REFINE_STEP_MS: input waits no longer than a step.
constexpr int REFINE_DELAY_MS = 100;
constexpr int REFINE_STEP_MS = 5;

} // namespace

void MemoViewPrivate::LayOutShown() {
    if (Shown.LayOutShown())
        QMetaObject::invokeMethod(
            &View, [this] { SyncScrollBar(); }, Qt::QueuedConnection);
    if (Layout.Refining() && !RefineTimer.isActive())
        RefineTimer.start(REFINE_DELAY_MS, &View);
}

void MemoViewPrivate::RefineStep() {
    if (!Layout.Refine(REFINE_STEP_MS)) {
        if (Layout.Refining())
            RefineTimer.start(0, &View); // the next step as soon as nothing else waits
        else
            RefineTimer.stop();
        return;
    }
    RefineTimer.stop();
    const bool atBottom = Shown.AtBottom();
    Shown.ComputeBottom();
    if (atBottom)
        Shown.FollowEnd();
    LayOutShown();
    SyncScrollBar();
    View.viewport()->update();
    TellInputMethod(View);
}

void MemoViewPrivate::SyncScrollBar() {
    const bool wasSyncing = std::exchange(SyncingScrollBar, true);
    // Showing or hiding the horizontal bar resizes the viewport, which lays out again and comes back
    // here: set it first.
    auto* across = static_cast<MemoScrollBar*>(View.horizontalScrollBar());
    ScrolledWidth = Layout.WidestRow();
    const int widest = static_cast<int>(std::ceil(ScrolledWidth)) + 2 * MEMO_TEXT_MARGIN;
    const int width = View.viewport()->width();
    across->Follow(Wrapping ? 0 : std::max(0, widest - width), width, 20, across->value());

    auto* bar = static_cast<MemoScrollBar*>(View.verticalScrollBar());
    const auto [maximum, value] = VerticalBar();
    bar->Follow(maximum, static_cast<int>(Shown.FullRowCount()), 1, value);
    SyncingScrollBar = wasSyncing;
}

std::pair<int, int> MemoViewPrivate::VerticalBar() const {
    // Values below the maximum are the first line shown; the maximum is the bottom, which may start
    // inside a line.
    const qsizetype maximum = std::min<qsizetype>(Shown.Bottom().Line + (Shown.Bottom().Row > 0 ? 1 : 0),
                                                  std::numeric_limits<int>::max());
    const qsizetype value = Shown.AtBottom() ? maximum : std::min(Shown.Top().Line, maximum);
    return {static_cast<int>(maximum), static_cast<int>(value)};
}

void MemoViewPrivate::ScrollRows(qsizetype delta) {
    const MemoRow oldTop = Shown.Top();
    Shown.Scroll(delta);
    AfterViewMoved(oldTop);
}

void MemoViewPrivate::ShowRow(MemoRow row) {
    const MemoRow oldTop = Shown.Top();
    Shown.Show(row);
    if (Shown.Top() != oldTop)
        AfterViewMoved(oldTop);
}

void MemoViewPrivate::ShowFromScrollBar() {
    const MemoRow oldTop = Shown.Top();
    const QScrollBar* bar = View.verticalScrollBar();
    if (bar->value() >= bar->maximum())
        Shown.FollowEnd();
    else
        Shown.ShowFromLine(bar->value());
    AfterViewMoved(oldTop);
}

void MemoViewPrivate::AfterViewMoved(MemoRow oldTop) {
    SyncScrollBar();
    // Rows still on screen move; only those that come in are painted.
    const qsizetype shown = Shown.ShownRowCount();
    const auto moved = Shown.RowsBetween(oldTop, Shown.Top(), shown);
    if (moved && std::abs(*moved) < shown)
        View.viewport()->scroll(0, -static_cast<int>(*moved) * Layout.RowHeight());
    else
        View.viewport()->update();
    TellInputMethod(View);
}

void MemoViewPrivate::EnsureCaretVisible() {
    Shown.Show(Layout.RowOf(Editor.Caret()));
    SyncScrollBar();
    if (!Wrapping) {
        QScrollBar* across = View.horizontalScrollBar();
        const int x = static_cast<int>(Layout.CaretX(Editor.Caret()));
        const int shown = View.viewport()->width() - 2 * MEMO_TEXT_MARGIN;
        if (x < across->value())
            across->setValue(x);
        else if (x > across->value() + shown)
            across->setValue(x - shown);
    }
    View.viewport()->update();
}

// ---- Painting ----

void MemoViewPrivate::Paint(QPainter& painter, const QRect& clip) {
    LayOutShown(); // the windows of long lines that scrolled into view
    const auto [firstShown, lastShown] = Shown.ShownLines();
    Layout.Trim(firstShown, lastShown, Editor.Caret().Line);
    QWidget* viewport = View.viewport();
    PaintMemoRows(painter, clip,
                  MemoPaintInput{Layout, Shown, Editor, Lines, View, viewport, viewport->size(),
                                 static_cast<qreal>(View.horizontalScrollBar()->value()), CaretShown});
    // Unwrapped rows laid out for this paint may be wider than the scroll bar knows.
    if (Layout.WidestRow() > ScrolledWidth)
        QMetaObject::invokeMethod(
            &View, [this] { SyncScrollBar(); }, Qt::QueuedConnection);
}

// ---- The caret ----

void MemoViewPrivate::ResetBlink() {
    if (!View.hasFocus())
        return;
    CaretShown = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (flashTime >= 2)
        BlinkTimer.start(flashTime / 2, &View);
    else
        BlinkTimer.stop();
    RepaintCaret();
}

void MemoViewPrivate::RepaintCaret() {
    const QRect caret = CaretRect();
    if (caret.isValid())
        View.viewport()->update(caret);
}

QRect MemoViewPrivate::CaretRect() const {
    const auto rows = Shown.RowsBetween(Shown.Top(), Layout.RowOf(Editor.Caret()), Shown.FullRowCount() + 1);
    if (!rows)
        return QRect();
    const int width = View.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &View);
    const int x = MEMO_TEXT_MARGIN - View.horizontalScrollBar()->value() +
                  static_cast<int>(std::floor(Layout.CaretX(Editor.Caret())));
    const int rowHeight = Layout.RowHeight();
    return QRect(x - 1, static_cast<int>(*rows) * rowHeight, width + 2, rowHeight);
}

MemoPosition MemoViewPrivate::PositionAt(QPointF point) const {
    return Places.Clamp(Shown.PositionAt(point, View.horizontalScrollBar()->value()));
}

// ---- What the editor and the mouse changed ----

void MemoViewPrivate::FollowUp(const MemoEdited& edited) {
    for (const MemoTextEdit& edit : edited.Edits) {
        RefineTimer.stop(); // a long line is laid out whole once the operator pauses
        Shown.ComputeBottom();
        if (memo_accessibility::Listening())
            memo_accessibility::Replaced(View, Places.Offset(edit.From), edit.Removed,
                                         Places.TextBetween(edit.From, edit.NewTo));
    }
    if (edited.ScrolledFrom)
        AfterViewMoved(*edited.ScrolledFrom);
    if (edited.CaretMoved) {
        ResetBlink();
        EnsureCaretVisible();
        TellInputMethod(View);
        if (memo_accessibility::Listening()) {
            const auto [from, to] = std::minmax({Editor.Anchor(), Editor.Caret()});
            memo_accessibility::CaretMoved(View, Places.Offset(Editor.Caret()), edited.SelectionChanged,
                                           Places.Offset(from), Places.Offset(to));
        }
    }
    if (edited.CompositionChanged) {
        Shown.ComputeBottom();
        ResetBlink();
        EnsureCaretVisible();
        TellInputMethod(View);
    }
}

MemoRowSpan MemoViewPrivate::RowSpanAt(MemoPosition p) const {
    const qsizetype length = Places.LineLength(p.Line);
    if (!Wrapping)
        return {0, length, true};
    const MemoRow row = Layout.RowOf(p);
    const MemoLayout::RowExtent columns = Layout.RowColumns(row);
    const bool lastRow = row.Row + 1 >= Layout.ShapeOf(p.Line).RowCount;
    return {columns.Begin, lastRow ? length : columns.End, lastRow};
}

// ---- Where a character shows ----

std::optional<QRect> MemoViewPrivate::CharacterRect(MemoPosition p) const {
    const MemoLayout& layout = Layout;
    // A character off screen has no rectangle, and nothing is laid out to find that out: not its line
    // when the line does not show, nor its segment of a long line when the segment does not.
    const auto [firstShown, lastShown] = Shown.ShownLines();
    if (p.Line < firstShown || p.Line > lastShown)
        return std::nullopt;
    const qsizetype shown = Shown.ShownRowCount();
    qsizetype row = p.Line == Shown.Top().Line
                        ? -Shown.Top().Row
                        : Shown.RowsBetween(Shown.Top(), MemoRow{p.Line, 0}, shown).value_or(shown + 1);
    const MemoShape& shape = layout.ShapeOf(p.Line);
    const std::size_t index = layout.SegmentAt(shape, p.Column);
    const MemoSegment& segment = shape.Segments[index];
    if (Wrapping) {
        row += layout.RowsBefore(shape, index);
        if (row + std::max<qsizetype>(1, segment.RowCount) <= 0 || row > shown)
            return std::nullopt;
    }
    const QTextLayout& text = layout.LayoutOf(p.Line, segment);
    const int column = layout.LocalColumn(shape, segment, p);
    const QTextLine line = text.lineForTextPosition(column);
    if (Wrapping)
        row += line.isValid() ? line.lineNumber() : std::max<qsizetype>(0, segment.RowCount - 1);
    if (row < 0 || row > shown)
        return std::nullopt;
    const qreal x = segment.X + (line.isValid() ? line.cursorToX(column) : 0);
    // Its width reaches the next character's place when that is on the same row.
    qreal width = 0;
    const MemoPosition next{p.Line, std::min(p.Column + 1, Places.LineLength(p.Line))};
    if (next.Column > p.Column && layout.SegmentAt(shape, next.Column) == index) {
        const int nextColumn = layout.LocalColumn(shape, segment, next);
        const QTextLine nextLine = text.lineForTextPosition(nextColumn);
        if (!Wrapping || (line.isValid() && nextLine.isValid() && nextLine.lineNumber() == line.lineNumber()))
            width = segment.X + (nextLine.isValid() ? nextLine.cursorToX(nextColumn) : 0) - x;
    } else if (next.Column > p.Column &&
               (!Wrapping || shape.Segments[layout.SegmentAt(shape, next.Column)].Continues)) {
        width = layout.CaretX(next) - x; // side by side, the next segment goes on on the same row
    }
    const qreal left = MEMO_TEXT_MARGIN - View.horizontalScrollBar()->value();
    const int rowHeight = layout.RowHeight();
    return QRect(static_cast<int>(left + x), static_cast<int>(row) * rowHeight,
                 std::max(1, static_cast<int>(width)), rowHeight);
}

// ---- What the widget's events ask for ----

void MemoViewPrivate::SetWordWrap(bool wrap) {
    if (wrap == Wrapping)
        return;
    Wrapping = wrap;
    Layout.ResetWidestRow();
    View.horizontalScrollBar()->setValue(0);
    Relayout(true);
}

void MemoViewPrivate::FontChanged() {
    Layout.ResetWidestRow();
    Relayout(true);
}

void MemoViewPrivate::ScrollBarMoved() {
    // Where the bar says what the view shows already, it did not move (the scroll area may tell of a
    // move of the other bar this way).
    if (!SyncingScrollBar && View.verticalScrollBar()->value() != VerticalBar().second)
        ShowFromScrollBar();
}

void MemoViewPrivate::Wheel(int angleDelta) {
    WheelRemainder += angleDelta * QApplication::wheelScrollLines();
    const int rows = WheelRemainder / 120;
    WheelRemainder -= rows * 120;
    if (rows != 0)
        ScrollRows(-rows);
}

void MemoViewPrivate::FocusLost() {
    BlinkTimer.stop(); // no timer runs while the memo has no focus
    CaretShown = false;
    RepaintCaret();
}

bool MemoViewPrivate::TimerFired(int id) {
    if (id == BlinkTimer.timerId()) {
        CaretShown = !CaretShown;
        RepaintCaret();
        return true;
    }
    if (const std::optional<MemoEdited> edited = Mouse.TimerFired(id, View.horizontalScrollBar()->value())) {
        FollowUp(*edited);
        return true;
    }
    if (id == RefineTimer.timerId()) {
        RefineStep();
        return true;
    }
    return false;
}
