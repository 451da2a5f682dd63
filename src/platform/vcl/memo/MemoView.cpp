/*
 * Connects Qt's widget interface to MemoViewPrivate, which holds the state and does the work.
 * Public calls are forwarded, with counts narrowed to int where callers expect it. Input events go
 * to HandleEvent, and most that it declines go back to the base class. Appends are only noted at
 * first; a later settle lays them out, moves the view and marks what to paint.
 */
#include "MemoView.h"

#include "MemoScrollBar.h"
#include "MemoViewPrivate.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <limits>

MemoView::MemoView(QWidget* parent)
    : QAbstractScrollArea(parent), Private(std::make_unique<MemoViewPrivate>(*this)) {
    // SyncScrollBar casts both bars to MemoScrollBar unchecked, so they must be of that class and
    // in place before the Relayout below.
    setVerticalScrollBar(new MemoScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new MemoScrollBar(Qt::Horizontal, this));
    // A vertical bar that came and went would change the viewport's width, and with it every
    // wrapped row.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // with word wrap the text never gets wider
    horizontalScrollBar()->setRange(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The memo paints every pixel of its view itself, so rows already on screen can be moved instead of
    // painted again.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Comes last because it measures the viewport and sets the ranges of both bars.
    Private->Relayout(false);
}

// Defined here, where MemoViewPrivate is complete, as unique_ptr needs to delete it.
MemoView::~MemoView() = default;

// ---- The text ----

void MemoView::AddEmptyLine() {
    Private->AddEmptyLine();
}

void MemoView::AppendText(std::string_view piece) {
    // An empty piece is dropped and asks for no settle. Otherwise the first append of a batch
    // records where the text ended, so that the settle can repaint just what is new.
    Private->Append(piece);
}

void MemoView::ClearLines() {
    // Appends still waiting go with the text, but are settled first when a screen reader listens,
    // so that it hears of them before their removal.
    Private->Clear();
}

std::string MemoView::Text() const {
    return Private->Text();
}

int MemoView::LineCount() const {
    // Caps instead of wrapping round: 3 billion lines report 2147483647.
    return static_cast<int>(std::min<qsizetype>(Private->LineCount(), std::numeric_limits<int>::max()));
}

void MemoView::Settle(bool onScreenNow) {
    Private->Settle(onScreenNow);
}

void MemoView::SettledBy(std::function<bool()> settledAfter) {
    // Asked when a batch of appends begins or the text is cleared. On true no settle event is
    // posted, so whoever runs the work must call Settle itself.
    Private->SettledAfter = std::move(settledAfter);
}

int MemoView::LineRowCount(qsizetype line) const {
    // A line outside the text is clamped into it: -1 answers for the first line.
    return static_cast<int>(
        std::min<qsizetype>(Private->LineRowCount(line), std::numeric_limits<int>::max()));
}

bool MemoView::IsScrolledToBottom() const {
    // Compares with the bottom as last computed, so appends not yet settled do not make this
    // false.
    return Private->AtBottom();
}

// ---- The caret and the selection ----

MemoView::Position MemoView::CaretPosition() const {
    return Private->Caret();
}

MemoView::Position MemoView::AnchorPosition() const {
    return Private->Anchor();
}

void MemoView::SetSelection(Position anchor, Position caret) {
    Private->SetSelection(anchor, caret);
}

QString MemoView::SelectedText() const {
    return Private->SelectedText();
}

void MemoView::SelectAll() {
    Private->SelectAll();
}

// ---- Wrapping ----

void MemoView::SetWordWrap(bool wrap) {
    Private->SetWordWrap(wrap);
}

bool MemoView::WordWrap() const {
    return Private->Wraps();
}

// ---- What screen readers read and do ----

qint64 MemoView::CharacterCount() const {
    // Lines "ab" and "c" count 3 units and one break, 4 in all.
    return Private->TextPlaces().CharacterCount();
}

qint64 MemoView::OffsetOf(Position p) const {
    return Private->TextPlaces().Offset(p);
}

MemoView::Position MemoView::PositionAtOffset(qint64 offset) const {
    return Private->TextPlaces().PositionOf(offset);
}

QString MemoView::TextBetween(Position from, Position to) const {
    return Private->TextPlaces().TextBetween(from, to);
}

qsizetype MemoView::LineLength(qsizetype line) const {
    return Private->TextPlaces().LineLength(line);
}

std::pair<qsizetype, qsizetype> MemoView::UnitAt(Position p, int boundaryType) const {
    return Private->UnitAt(p, boundaryType);
}

void MemoView::Replace(Position from, Position to, const QString& text) {
    Private->Replace(from, to, text);
}

MemoRowSpan MemoView::RowSpanAt(Position p) const {
    return Private->RowSpanAt(p);
}

std::optional<QRect> MemoView::CharacterRect(Position p) const {
    return Private->CharacterRect(p);
}

MemoView::Position MemoView::PositionAtPoint(QPoint point) const {
    return Private->PositionAt(point);
}

void MemoView::ShowPosition(Position p) {
    // Moves rows only; unlike following the caret, it does not scroll an unwrapped line sideways.
    Private->ShowRow(Private->RowOf(p));
}

// ---- Events: every input event goes in through the private part's one door ----

bool MemoView::event(QEvent* e) {
    // Accepting ShortcutOverride makes Qt deliver the key as a key press instead of running a
    // shortcut. Other events are left to the base class, which dispatches them to the handlers
    // below.
    if ((e->type() == QEvent::ShortcutOverride || e->type() == MemoViewPrivate::SETTLE_EVENT) &&
        Private->HandleEvent(e))
        return true;
    return QAbstractScrollArea::event(e);
}

void MemoView::paintEvent(QPaintEvent* e) {
    // A scroll area's content is painted on its viewport, not on the widget itself.
    QPainter painter(viewport());
    Private->Paint(painter, e->rect());
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // Not forced: a change of height alone keeps the layouts and only finds the bottom again.
    Private->Relayout(false);
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // FontChanged forces the layout, since a new font may keep the same row height and width and
    // would otherwise pass for no change.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        Private->FontChanged();
}

void MemoView::scrollContentsBy(int dx, int) {
    if (dx != 0) { // sideways: the rows move across
        viewport()->scroll(dx, 0);
        return;
    }
    // The scroll area counts a move from the value it last heard of, and the memo sets its bars without
    // telling it: a move of the vertical bar may come with no rows to move by (dy 0). The view reads the
    // bar.
    Private->ScrollBarMoved();
}

QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const QVariant answer = Private->InputMethodQuery(query);
    // An empty string is still a valid answer; only an invalid QVariant falls through to the base
    // class.
    return answer.isValid() ? answer : QAbstractScrollArea::inputMethodQuery(query);
}

void MemoView::keyPressEvent(QKeyEvent* e) {
    // The base class is not asked, as it would scroll by arrow and page keys itself; ignoring
    // passes the key on to the parent.
    if (!Private->HandleEvent(e))
        e->ignore();
}

void MemoView::inputMethodEvent(QInputMethodEvent* e) {
    Private->HandleEvent(e);
}

void MemoView::mousePressEvent(QMouseEvent* e) {
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::mousePressEvent(e);
}

void MemoView::mouseMoveEvent(QMouseEvent* e) {
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::mouseMoveEvent(e);
}

void MemoView::mouseReleaseEvent(QMouseEvent* e) {
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::mouseReleaseEvent(e);
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::mouseDoubleClickEvent(e);
}

void MemoView::wheelEvent(QWheelEvent* e) {
    // Small turns add up: at 3 lines a notch, a turn of 30 gives 90 of the 120 a row needs and
    // moves nothing; a second makes 180, moving one row and keeping 60.
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::wheelEvent(e);
}

void MemoView::contextMenuEvent(QContextMenuEvent* e) {
    Private->HandleEvent(e);
}

void MemoView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // Starts the blinking, which needs the focus to be here already; focusOutEvent stops it and
    // hides the caret.
    Private->HandleEvent(e);
}

void MemoView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    Private->HandleEvent(e);
}

void MemoView::timerEvent(QTimerEvent* e) {
    // Blinking, the mouse and the stepwise layout of long lines each have timers, told apart by
    // id; an id none of them knows goes to the base class.
    if (!Private->HandleEvent(e))
        QAbstractScrollArea::timerEvent(e);
}
