#include "MemoView.h"

#include "MemoScrollBar.h"
#include "MemoViewState.h"
#include "QtText.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

MemoView::MemoView(QWidget* parent)
    : QAbstractScrollArea(parent), State(std::make_unique<MemoViewState>(*this)) {
    setVerticalScrollBar(new MemoScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new MemoScrollBar(Qt::Horizontal, this));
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
    State->Relayout(false);
}

MemoView::~MemoView() = default;

// ---- The text ----

void MemoView::AddEmptyLine() {
    State->NoteAppend();
    State->Lines.AppendLineBreak();
}

void MemoView::AppendText(std::string_view piece) {
    if (piece.empty())
        return;
    State->NoteAppend();
    State->Lines.AppendText(piece);
}

void MemoView::ClearLines() {
    State->Clear();
}

std::string MemoView::Text() const {
    return State->Lines.Joined("\r\n");
}

int MemoView::LineCount() const {
    return static_cast<int>(std::min<qsizetype>(State->Lines.LineCount(), std::numeric_limits<int>::max()));
}

void MemoView::FlushPendingText() {
    State->Flush();
}

void MemoView::SettleAll() {
    QCoreApplication::sendPostedEvents(nullptr, MemoViewState::SETTLE_EVENT);
}

int MemoView::LineRowCount(qsizetype line) const {
    line = std::clamp<qsizetype>(line, 0, State->Lines.LineCount() - 1);
    return static_cast<int>(
        std::min<qsizetype>(State->Layout.ShapeOf(line).Rows, std::numeric_limits<int>::max()));
}

bool MemoView::IsScrolledToBottom() const {
    return State->Rows.AtBottom();
}

// ---- The caret and the selection ----

MemoView::Position MemoView::CaretPosition() const {
    return State->Editor.Caret();
}

MemoView::Position MemoView::AnchorPosition() const {
    return State->Editor.Anchor();
}

void MemoView::SetSelection(Position anchor, Position caret) {
    State->Editor.SetSelection(anchor, caret);
}

QString MemoView::SelectedText() const {
    return State->Editor.SelectedText();
}

void MemoView::SelectAll() {
    State->Editor.SelectAll();
}

// ---- Wrapping ----

void MemoView::SetWordWrap(bool wrap) {
    State->SetWordWrap(wrap);
}

bool MemoView::WordWrap() const {
    return State->Wraps();
}

// ---- Events ----

bool MemoView::event(QEvent* e) {
    if (e->type() == MemoViewState::SETTLE_EVENT) {
        State->Settle();
        return true;
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the memo handles itself are not shortcuts while it has the focus.
        auto* key = static_cast<QKeyEvent*>(e);
        if (State->Editor.HandleKey(key, false)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void MemoView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    State->Paint(painter, e->rect());
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    State->Relayout(false);
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        State->FontChanged();
    }
}

void MemoView::scrollContentsBy(int dx, int dy) {
    if (dy == 0) { // sideways: the rows move across
        viewport()->scroll(dx, 0);
        return;
    }
    State->ScrollBarMoved();
}

void MemoView::keyPressEvent(QKeyEvent* e) {
    if (!State->Editor.HandleKey(e, true))
        e->ignore();
}

void MemoView::inputMethodEvent(QInputMethodEvent* e) {
    State->Editor.ApplyInputMethod(*e);
    e->accept();
}

QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const MemoEditor& editor = State->Editor;
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        QRect caret = State->CaretRect();
        if (!caret.isValid())
            caret = QRect(0, 0, 1, State->Layout.RowHeight());
        return caret.translated(viewport()->pos());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImHints:
        return static_cast<int>(inputMethodHints());
    case Qt::ImCurrentSelection:
        return editor.Anchor().Line == editor.Caret().Line ? editor.SelectedText() : QString();
    default:
        break;
    }
    // The input method sees the text around the caret, not the whole line, which may be very long.
    const auto [start, text] = editor.SurroundingText();
    const auto cursor = static_cast<int>(editor.Caret().Column - start);
    switch (query) {
    case Qt::ImCursorPosition:
        return cursor;
    case Qt::ImAnchorPosition:
        return editor.Anchor().Line == editor.Caret().Line
                   ? static_cast<int>(std::clamp<qsizetype>(editor.Anchor().Column - start, 0, text.size()))
                   : cursor;
    case Qt::ImSurroundingText:
        return text;
    case Qt::ImTextBeforeCursor:
        return text.left(cursor);
    case Qt::ImTextAfterCursor:
        return text.mid(cursor);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void MemoView::mousePressEvent(QMouseEvent* e) {
    if (!State->Editor.MousePressed(*e)) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    State->MousePressedAt(e->position());
    e->accept();
}

void MemoView::mouseMoveEvent(QMouseEvent* e) {
    if (!State->Editor.MouseMoved(*e)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    State->MouseSelectingAt(e->position());
    e->accept();
}

void MemoView::mouseReleaseEvent(QMouseEvent* e) {
    if (!State->Editor.MouseReleased(*e)) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    State->MouseReleased();
    e->accept();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!State->Editor.MouseDoubleClicked(*e)) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    e->accept();
}

void MemoView::wheelEvent(QWheelEvent* e) {
    if (e->angleDelta().y() == 0) { // sideways: the horizontal scroll bar takes it
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    State->Wheel(e->angleDelta().y());
    e->accept();
}

void MemoView::contextMenuEvent(QContextMenuEvent* e) {
    State->Editor.ShowContextMenu(this, e->globalPos());
}

void MemoView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    State->ResetBlink();
}

void MemoView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    State->FocusLost();
}

void MemoView::timerEvent(QTimerEvent* e) {
    if (!State->TimerFired(e->timerId()))
        QAbstractScrollArea::timerEvent(e);
}

// ---- For screen readers ----

qint64 MemoView::OffsetOf(Position p) const {
    return State->Places.Offset(p);
}

MemoView::Position MemoView::PositionAtOffset(qint64 offset) const {
    return State->Places.PositionOf(offset);
}

qint64 MemoView::CharacterCount() const {
    return State->Places.CharacterCount();
}

QString MemoView::PlainText() const {
    return ToQString(State->Lines.Joined("\n"));
}

QString MemoView::TextBetween(Position from, Position to) const {
    return State->Places.TextBetween(from, to);
}

qsizetype MemoView::LineLength(qsizetype line) const {
    return State->Places.LineLength(line);
}

MemoView::RowSpan MemoView::RowSpanAt(Position p) const {
    return State->RowSpanAt(p);
}

std::pair<qsizetype, qsizetype> MemoView::UnitAt(Position p, int boundaryType) const {
    return State->Editor.UnitAt(p, boundaryType);
}

std::optional<QRect> MemoView::CharacterRect(Position p) const {
    return State->CharacterRect(p);
}

MemoView::Position MemoView::PositionAtPoint(QPoint point) const {
    return State->PositionAt(point);
}

void MemoView::ShowPosition(Position p) {
    State->ShowRow(State->Layout.RowOf(p));
}

void MemoView::MoveCaret(Position p) {
    State->Editor.MoveCaret(p, false);
}

void MemoView::ReplaceText(Position from, Position to, const QString& text) {
    State->Editor.Replace(from, to, text);
}
