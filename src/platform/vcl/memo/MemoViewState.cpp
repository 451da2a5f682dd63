#include "MemoViewState.h"

#include "MemoAccessible.h"
#include "MemoScrollBar.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How often at most the view catches up with appends: five times a second.
constexpr qint64 CATCH_UP_MS = 200;

} // namespace

MemoViewState::MemoViewState(MemoView& view) : View(view) {}

// ---- Appends ----

void MemoViewState::NoteAppend() {
    if (AppendPending)
        return;
    // Where these appends begin, as it is before the first of them.
    AppendPending = true;
    PendingLine = Lines.LineCount() - 1;
    PendingByte = Lines.Line(PendingLine).size();
    const MemoShape* shape = Layout.Fresh(PendingLine);
    PendingRows = shape ? shape->Rows : -1;
    PendingOffset = Lines.Utf16Count() + PendingLine;
    if (FlushQueued || FlushTimer.isActive())
        return;
    // The view catches up at most every CATCH_UP_MS: text that arrives at every poll is laid out and
    // painted once for a few polls.
    const qint64 wait = SinceFlush.isValid() ? CATCH_UP_MS - SinceFlush.elapsed() : 0;
    if (wait > 0) {
        FlushTimer.start(static_cast<int>(wait), &View);
        return;
    }
    FlushQueued = true;
    QMetaObject::invokeMethod(
        &View,
        [this] {
            FlushQueued = false;
            Flush();
        },
        Qt::QueuedConnection);
}

void MemoViewState::Flush() {
    if (!AppendPending)
        return;
    AppendPending = false;
    FlushTimer.stop();
    SinceFlush.start();
    const MemoRow oldTop = Rows.Top;
    // Bottom still marks the end as it was before these appends.
    const bool follow = Rows.AtBottom();
    Rows.ComputeBottom();
    if (follow)
        Rows.Top = Rows.Bottom;
    const auto [firstShown, lastShown] = Rows.ShownLines();
    Layout.Trim(firstShown, lastShown, Editor.Caret().Line);
    SyncScrollBar(true);
    RepaintAppended(oldTop, follow);
    if (memo_accessibility::Listening()) {
        const MemoPosition begin{PendingLine, Layout.ColumnOfByte(PendingLine, PendingByte)};
        memo_accessibility::Inserted(View, PendingOffset, Layout.TextBetween(begin, Layout.EndOfText()));
    }
}

void MemoViewState::RepaintAppended(MemoRow oldTop, bool followed) {
    QWidget* viewport = View.viewport();
    const int rowHeight = Layout.RowHeight();
    const qsizetype shown = Rows.ShownRows();
    // The first row the appends changed, counted from the old top: the last row of the line they began
    // on. Unknown when that line was not laid out, which it is whenever it shows.
    std::optional<qsizetype> changed;
    if (PendingRows > 0)
        changed = Rows.RowsBetween(oldTop, MemoRow{PendingLine, PendingRows - 1}, shown, true);
    const auto repaintFrom = [&](qsizetype row) {
        const int y = static_cast<int>(std::max<qsizetype>(0, row)) * rowHeight;
        viewport->update(QRect(0, y, viewport->width(), viewport->height() - y));
    };
    if (!followed) {
        if (changed && *changed < shown)
            repaintFrom(*changed);
        return; // otherwise the new text is below the view
    }
    // Following: the rows still on screen move up by what came in, and only the rows below them are
    // painted. Counting uses only lines already laid out: a line that was not is one that never showed.
    const auto scrolled = Rows.RowsBetween(oldTop, Rows.Top, shown, true);
    if (!changed || !scrolled || *scrolled >= shown) {
        viewport->update();
    } else {
        if (*scrolled > 0)
            viewport->scroll(0, -static_cast<int>(*scrolled) * rowHeight);
        repaintFrom(*changed - *scrolled);
    }
    if (scrolled.value_or(1) != 0 && View.hasFocus())
        View.updateMicroFocus();
}

void MemoViewState::Clear() {
    if (memo_accessibility::Listening())
        Flush(); // the screen reader hears of the appends before they go
    const qint64 removed = CharacterCount();
    const bool composing = Layout.Preedit().Active();
    Lines.Clear();
    Layout.Clear();
    Editor.Reset();
    Rows.Top = Rows.Bottom = MemoRow{};
    AppendPending = false;
    FlushTimer.stop();
    if (composing && View.hasFocus())
        QGuiApplication::inputMethod()->reset();
    Rows.ComputeBottom();
    SyncScrollBar();
    View.viewport()->update();
    View.updateMicroFocus();
    if (removed > 0 && memo_accessibility::Listening())
        memo_accessibility::Removed(View, 0, removed);
}

// ---- Layout and scrolling ----

void MemoViewState::Relayout(bool force) {
    Flush();
    const bool atBottom = Rows.AtBottom();
    QWidget* viewport = View.viewport();
    QTextLayout probe(QStringLiteral("Ag\u6536\u53D1"), View.font(), viewport);
    probe.beginLayout();
    QTextLine probeLine = probe.createLine();
    probeLine.setLineWidth(1e6);
    probe.endLayout();
    const QFontMetricsF metrics(View.font(), viewport);
    const int rowHeight =
        std::max(1, static_cast<int>(std::ceil(std::max(probeLine.height(), metrics.lineSpacing()))));
    const int wrapWidth = Wraps ? std::max(1, viewport->width() - 2 * MemoView::TEXT_MARGIN) : 0;
    if (force || rowHeight != Layout.RowHeight() || wrapWidth != LaidOutWidth) {
        RefineTimer.stop(); // a long line is laid out whole once the view is left alone
        LaidOutWidth = wrapWidth;
        Layout.SetFormat(View.font(), viewport, Wraps, wrapWidth, rowHeight);
    }
    Rows.SetHeight(viewport->height());
    Rows.ComputeBottom();
    if (atBottom)
        Rows.Top = Rows.Bottom;
    LayOutShown();
    SyncScrollBar();
    viewport->update();
    View.updateMicroFocus();
}

namespace {

// Laying a long line out whole waits until the view has been left alone this long, and goes on in steps
// of about REFINE_STEP_MS: input waits no longer than a step.
constexpr int REFINE_DELAY_MS = 100;
constexpr int REFINE_STEP_MS = 5;

} // namespace

void MemoViewState::LayOutShown() {
    if (Rows.LayOutShown())
        QMetaObject::invokeMethod(
            &View, [this] { SyncScrollBar(); }, Qt::QueuedConnection);
    if (Layout.Refining() && !RefineTimer.isActive())
        RefineTimer.start(REFINE_DELAY_MS, &View);
}

void MemoViewState::RefineStep() {
    if (!Layout.Refine(REFINE_STEP_MS)) {
        if (Layout.Refining())
            RefineTimer.start(0, &View); // the next step as soon as nothing else waits
        else
            RefineTimer.stop();
        return;
    }
    RefineTimer.stop();
    const bool atBottom = Rows.AtBottom();
    Rows.ComputeBottom();
    if (atBottom)
        Rows.Top = Rows.Bottom;
    LayOutShown();
    SyncScrollBar();
    View.viewport()->update();
    View.updateMicroFocus();
}

void MemoViewState::SyncScrollBar(bool quietly) {
    const bool wasSyncing = std::exchange(SyncingScrollBar, true);
    // Showing or hiding the horizontal bar resizes the viewport, which lays out again and comes back
    // here: set it first.
    auto* across = static_cast<MemoScrollBar*>(View.horizontalScrollBar());
    ScrolledWidth = Layout.WidestRow();
    const int widest = static_cast<int>(std::ceil(ScrolledWidth)) + 2 * MemoView::TEXT_MARGIN;
    const int width = View.viewport()->width();
    across->Follow(Wraps ? 0 : std::max(0, widest - width), width, 20, across->value(), quietly);

    // Values below the maximum are the first line shown; the maximum is the bottom, which may start
    // inside a line.
    auto* bar = static_cast<MemoScrollBar*>(View.verticalScrollBar());
    const qsizetype maximum = std::min<qsizetype>(Rows.Bottom.Line + (Rows.Bottom.Row > 0 ? 1 : 0),
                                                  std::numeric_limits<int>::max());
    const qsizetype value = Rows.AtBottom() ? maximum : std::min(Rows.Top.Line, maximum);
    bar->Follow(static_cast<int>(maximum), static_cast<int>(Rows.FullRows()), 1, static_cast<int>(value),
                quietly);
    SyncingScrollBar = wasSyncing;
}

void MemoViewState::ScrollRows(qsizetype delta) {
    const MemoRow oldTop = Rows.Top;
    Rows.Scroll(delta);
    AfterViewMoved(oldTop);
}

void MemoViewState::ShowFromScrollBar() {
    const MemoRow oldTop = Rows.Top;
    const QScrollBar* bar = View.verticalScrollBar();
    Rows.Top = bar->value() >= bar->maximum() ? Rows.Bottom : MemoRow{bar->value(), 0};
    AfterViewMoved(oldTop);
}

void MemoViewState::AfterViewMoved(MemoRow oldTop) {
    SyncScrollBar();
    // Rows still on screen move; only those that come in are painted.
    const qsizetype shown = Rows.ShownRows();
    const auto moved = Rows.RowsBetween(oldTop, Rows.Top, shown);
    if (moved && std::abs(*moved) < shown)
        View.viewport()->scroll(0, -static_cast<int>(*moved) * Layout.RowHeight());
    else
        View.viewport()->update();
    View.updateMicroFocus();
}

void MemoViewState::EnsureCaretVisible() {
    Rows.Show(Layout.RowOf(Editor.Caret()));
    SyncScrollBar();
    if (!Wraps) {
        QScrollBar* across = View.horizontalScrollBar();
        const int x = static_cast<int>(Layout.CaretX(Editor.Caret()));
        const int shown = View.viewport()->width() - 2 * MemoView::TEXT_MARGIN;
        if (x < across->value())
            across->setValue(x);
        else if (x > across->value() + shown)
            across->setValue(x - shown);
    }
    View.viewport()->update();
}

// ---- The caret ----

void MemoViewState::ResetBlink() {
    if (!View.hasFocus())
        return;
    CaretShown = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (flashTime >= 2)
        BlinkTimer.start(flashTime / 2, &View);
    else
        BlinkTimer.stop();
    const QRect caret = CaretRect();
    if (caret.isValid())
        View.viewport()->update(caret);
}

QRect MemoViewState::CaretRect() const {
    const auto rows = Rows.RowsBetween(Rows.Top, Layout.RowOf(Editor.Caret()), Rows.FullRows() + 1);
    if (!rows)
        return QRect();
    const int width = View.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &View);
    const int x = MemoView::TEXT_MARGIN - View.horizontalScrollBar()->value() +
                  static_cast<int>(std::floor(Layout.CaretX(Editor.Caret())));
    const int rowHeight = Layout.RowHeight();
    return QRect(x - 1, static_cast<int>(*rows) * rowHeight, width + 2, rowHeight);
}

MemoPosition MemoViewState::PositionAt(QPointF point) const {
    const auto offset = static_cast<qsizetype>(std::floor(point.y() / Layout.RowHeight()));
    const MemoRow row = Layout.MoveRows(Rows.Top, offset);
    const qreal x = point.x() - MemoView::TEXT_MARGIN + View.horizontalScrollBar()->value();
    return Layout.Clamp(MemoPosition{row.Line, Layout.ColumnAtX(row, x)});
}

// ---- What the editor tells ----

void MemoViewState::AboutToReplace(MemoPosition from, MemoPosition to) {
    Removed = memo_accessibility::Listening() ? Layout.TextBetween(from, to) : QString();
}

void MemoViewState::Replaced(MemoPosition from, MemoPosition, MemoPosition newTo) {
    RefineTimer.stop(); // a long line is laid out whole once the operator pauses
    Rows.ComputeBottom();
    if (memo_accessibility::Listening())
        memo_accessibility::Replaced(View, Offset(from), Removed, Layout.TextBetween(from, newTo));
    Removed.clear();
    CaretMoved(true);
}

void MemoViewState::CaretMoved(bool selectionChanged) {
    ResetBlink();
    EnsureCaretVisible();
    View.updateMicroFocus();
    if (memo_accessibility::Listening()) {
        const auto [from, to] = std::minmax({Editor.Anchor(), Editor.Caret()});
        memo_accessibility::CaretMoved(View, Offset(Editor.Caret()), selectionChanged, Offset(from),
                                       Offset(to));
    }
}

void MemoViewState::CompositionChanged() {
    Rows.ComputeBottom();
    ResetBlink();
    EnsureCaretVisible();
    View.updateMicroFocus();
}

// ---- Places as a screen reader counts them ----

qint64 MemoViewState::Offset(MemoPosition p) const {
    return Lines.Utf16Before(p.Line) + p.Line + p.Column;
}

MemoPosition MemoViewState::PositionOf(qint64 offset) const {
    const auto [line, column] = Lines.LineAtOffset(offset);
    return Layout.Clamp(MemoPosition{line, static_cast<qsizetype>(column)});
}
