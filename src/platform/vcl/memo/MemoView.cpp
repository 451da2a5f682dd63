#include "MemoView.h"

#include "MemoScrollBar.h"
#include "MemoViewPrivate.h"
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
    : QAbstractScrollArea(parent), Private(std::make_unique<MemoViewPrivate>(*this)) {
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
    Private->Relayout(false);
}

MemoView::~MemoView() = default;

// ---- The text ----

void MemoView::AddEmptyLine() {
    Private->BeforeAppend();
    Private->Lines.AppendLineBreak();
}

void MemoView::AppendText(std::string_view piece) {
    if (piece.empty())
        return;
    Private->BeforeAppend();
    Private->Lines.AppendText(piece);
}

void MemoView::ClearLines() {
    Private->Clear();
}

std::string MemoView::Text() const {
    return Private->Lines.Joined("\r\n");
}

int MemoView::LineCount() const {
    return static_cast<int>(std::min<qsizetype>(Private->Lines.LineCount(), std::numeric_limits<int>::max()));
}

void MemoView::Settle(bool onScreenNow) {
    Private->Settle(onScreenNow);
}

void MemoView::SettledBy(std::function<bool()> settledAfter) {
    Private->SettledAfter = std::move(settledAfter);
}

int MemoView::LineRowCount(qsizetype line) const {
    line = std::clamp<qsizetype>(line, 0, Private->Lines.LineCount() - 1);
    return static_cast<int>(
        std::min<qsizetype>(Private->Layout.ShapeOf(line).RowCount, std::numeric_limits<int>::max()));
}

bool MemoView::IsScrolledToBottom() const {
    return Private->Shown.AtBottom();
}

// ---- The caret and the selection ----

MemoView::Position MemoView::CaretPosition() const {
    return Private->Editor.Caret();
}

MemoView::Position MemoView::AnchorPosition() const {
    return Private->Editor.Anchor();
}

void MemoView::SetSelection(Position anchor, Position caret) {
    Private->Editor.SetSelection(anchor, caret);
}

QString MemoView::SelectedText() const {
    return Private->Editor.SelectedText();
}

void MemoView::SelectAll() {
    Private->Editor.SelectAll();
}

// ---- Wrapping ----

void MemoView::SetWordWrap(bool wrap) {
    Private->SetWordWrap(wrap);
}

bool MemoView::WordWrap() const {
    return Private->Wraps();
}

// ---- Events ----

bool MemoView::event(QEvent* e) {
    if (e->type() == MemoViewPrivate::SETTLE_EVENT) {
        Private->Settle(true);
        return true;
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the memo handles itself are not shortcuts while it has the focus.
        auto* key = static_cast<QKeyEvent*>(e);
        if (Private->Editor.HandleKey(key, false)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void MemoView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    Private->Paint(painter, e->rect());
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Private->Relayout(false);
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        Private->FontChanged();
    }
}

void MemoView::scrollContentsBy(int dx, int dy) {
    if (dy == 0) { // sideways: the rows move across
        viewport()->scroll(dx, 0);
        return;
    }
    Private->ScrollBarMoved();
}

void MemoView::keyPressEvent(QKeyEvent* e) {
    if (!Private->Editor.HandleKey(e, true))
        e->ignore();
}

void MemoView::inputMethodEvent(QInputMethodEvent* e) {
    Private->Editor.ApplyInputMethod(*e);
    e->accept();
}

QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const MemoEditor& editor = Private->Editor;
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        QRect caret = Private->CaretRect();
        if (!caret.isValid())
            caret = QRect(0, 0, 1, Private->Layout.RowHeight());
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
    if (!Private->Editor.MousePressed(*e)) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    Private->MousePressedAt(e->position());
    e->accept();
}

void MemoView::mouseMoveEvent(QMouseEvent* e) {
    if (!Private->Editor.MouseMoved(*e)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    Private->MouseSelectingAt(e->position());
    e->accept();
}

void MemoView::mouseReleaseEvent(QMouseEvent* e) {
    if (!Private->Editor.MouseReleased(*e)) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    Private->MouseReleased();
    e->accept();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!Private->Editor.MouseDoubleClicked(*e)) {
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
    Private->Wheel(e->angleDelta().y());
    e->accept();
}

void MemoView::contextMenuEvent(QContextMenuEvent* e) {
    Private->Editor.ShowContextMenu(this, e->globalPos());
}

void MemoView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    Private->ResetBlink();
}

void MemoView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    Private->FocusLost();
}

void MemoView::timerEvent(QTimerEvent* e) {
    if (!Private->TimerFired(e->timerId()))
        QAbstractScrollArea::timerEvent(e);
}

// ---- For screen readers ----

qint64 MemoView::OffsetOf(Position p) const {
    return Private->Places.Offset(p);
}

MemoView::Position MemoView::PositionAtOffset(qint64 offset) const {
    return Private->Places.PositionOf(offset);
}

qint64 MemoView::CharacterCount() const {
    return Private->Places.CharacterCount();
}

QString MemoView::PlainText() const {
    return ToQString(Private->Lines.Joined("\n"));
}

QString MemoView::TextBetween(Position from, Position to) const {
    return Private->Places.TextBetween(from, to);
}

qsizetype MemoView::LineLength(qsizetype line) const {
    return Private->Places.LineLength(line);
}

MemoView::RowSpan MemoView::RowSpanAt(Position p) const {
    return Private->RowSpanAt(p);
}

std::pair<qsizetype, qsizetype> MemoView::UnitAt(Position p, int boundaryType) const {
    return Private->Editor.UnitAt(p, boundaryType);
}

std::optional<QRect> MemoView::CharacterRect(Position p) const {
    return Private->CharacterRect(p);
}

MemoView::Position MemoView::PositionAtPoint(QPoint point) const {
    return Private->PositionAt(point);
}

void MemoView::ShowPosition(Position p) {
    Private->ShowRow(Private->Layout.RowOf(p));
}

void MemoView::MoveCaret(Position p) {
    Private->Editor.MoveCaret(p, false);
}

void MemoView::ReplaceText(Position from, Position to, const QString& text) {
    Private->Editor.Replace(from, to, text);
}
