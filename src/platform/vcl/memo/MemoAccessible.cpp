#include "MemoAccessible.h"

#include "MemoView.h"
#include "MemoViewState.h"
#include "QtText.h"

#include <QAccessibleEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace {

int ToInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

memo_accessibility::EventSink Sink = nullptr;

void Send(QAccessibleEvent& event) {
    if (Sink)
        Sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

QAccessibleInterface* MemoFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("MemoView") && object != nullptr && object->isWidgetType())
        return new MemoAccessible(static_cast<MemoView*>(object));
    return nullptr;
}

} // namespace

namespace memo_accessibility {

void Install() {
    static const bool INSTALLED = [] {
        QAccessible::installFactory(MemoFactory);
        return true;
    }();
    (void)INSTALLED;
}

bool Listening() {
    return Sink != nullptr || QAccessible::isActive();
}

void ListenInstead(EventSink sink) {
    Sink = sink;
}

void Inserted(MemoView& view, qint64 offset, const QString& text) {
    QAccessibleTextInsertEvent event(&view, ToInt(offset), text);
    Send(event);
}

void Removed(MemoView& view, qint64 offset, qint64 length) {
    // Tools need the right count; the toolkit's own text controls send blanks where the text is gone.
    QAccessibleTextRemoveEvent event(&view, ToInt(offset), QString(ToInt(length), u' '));
    Send(event);
}

void Replaced(MemoView& view, qint64 offset, const QString& removed, const QString& inserted) {
    if (removed.isEmpty()) {
        Inserted(view, offset, inserted);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(&view, ToInt(offset), removed);
        Send(event);
    } else {
        QAccessibleTextUpdateEvent event(&view, ToInt(offset), removed, inserted);
        Send(event);
    }
}

void CaretMoved(MemoView& view, qint64 caret, bool selectionChanged, qint64 selectionStart,
                qint64 selectionEnd) {
    if (selectionChanged) {
        QAccessibleTextSelectionEvent event(&view, ToInt(selectionStart), ToInt(selectionEnd));
        event.setCursorPosition(ToInt(caret));
        Send(event);
    }
    QAccessibleTextCursorEvent event(&view, ToInt(caret));
    Send(event);
}

} // namespace memo_accessibility

MemoAccessible::MemoAccessible(MemoView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

MemoView& MemoAccessible::Memo() const {
    return *static_cast<MemoView*>(widget());
}

MemoViewState& MemoAccessible::State() const {
    return *Memo().State;
}

QAccessible::State MemoAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString MemoAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return ToQString(State().Lines.Joined("\n")); // asked for by a tool, never sent with an event
    return QAccessibleWidget::text(t);
}

void* MemoAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// ---- Selection and caret ----

void MemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const MemoEditor& editor = State().Editor;
    if (selectionIndex != 0 || !editor.HasSelection())
        return;
    const auto [from, to] = std::minmax({editor.Anchor(), editor.Caret()});
    *startOffset = ToInt(State().Offset(from));
    *endOffset = ToInt(State().Offset(to));
}

int MemoAccessible::selectionCount() const {
    return State().Editor.HasSelection() ? 1 : 0;
}

void MemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void MemoAccessible::removeSelection(int selectionIndex) {
    MemoEditor& editor = State().Editor;
    if (selectionIndex == 0 && editor.HasSelection())
        editor.MoveCaret(editor.Caret(), false);
}

void MemoAccessible::setSelection(int, int startOffset, int endOffset) {
    State().Editor.SetSelection(State().PositionOf(startOffset), State().PositionOf(endOffset));
}

int MemoAccessible::cursorPosition() const {
    return ToInt(State().Offset(State().Editor.Caret()));
}

void MemoAccessible::setCursorPosition(int position) {
    State().Editor.MoveCaret(State().PositionOf(position), false);
}

// ---- Text ----

int MemoAccessible::characterCount() const {
    return ToInt(State().CharacterCount());
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    if (endOffset <= startOffset)
        return QString();
    return State().Layout.TextBetween(State().PositionOf(startOffset), State().PositionOf(endOffset));
}

std::pair<qint64, qint64> MemoAccessible::UnitAt(qint64 offset, QAccessible::TextBoundaryType type) const {
    MemoViewState& state = State();
    if (type == QAccessible::NoBoundary)
        return {0, state.CharacterCount()};
    const MemoPosition p = state.PositionOf(offset);
    const qint64 lineStart = state.Offset(MemoPosition{p.Line, 0});
    const qsizetype length = state.Layout.LineLength(p.Line);
    const qint64 lineBreak = p.Line + 1 < state.Lines.LineCount() ? 1 : 0;
    if (type == QAccessible::ParagraphBoundary || (type == QAccessible::LineBoundary && !state.Wraps))
        return {lineStart, lineStart + length + lineBreak};
    if (type == QAccessible::LineBoundary) {
        const MemoRow row = state.Layout.RowOf(p);
        const auto [segment, line] = state.Layout.RowLine(row);
        const bool lastRow = row.Row + 1 >= state.Layout.ShapeOf(p.Line).Rows;
        const qsizetype begin = segment->Start + line.textStart();
        const qsizetype end = lastRow ? length : begin + line.textLength();
        return {lineStart + begin, lineStart + end + (lastRow ? lineBreak : 0)};
    }
    if (p.Column >= length) // the line break, or nothing at the end of the text
        return {lineStart + length, lineStart + length + lineBreak};
    const int finder = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                       : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                           : QTextBoundaryFinder::Sentence;
    const auto [begin, end] = state.Editor.UnitAt(p, finder);
    return {lineStart + begin, lineStart + end};
}

QString MemoAccessible::Unit(qint64 offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const {
    const auto [begin, end] = UnitAt(offset, type);
    *startOffset = ToInt(begin);
    *endOffset = ToInt(end);
    return text(*startOffset, *endOffset);
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const {
    return Unit(offset, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    const qint64 begin = UnitAt(offset, boundaryType).first;
    if (begin <= 0) {
        *startOffset = *endOffset = 0;
        return QString();
    }
    return Unit(begin - 1, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    const auto [begin, end] = UnitAt(offset, boundaryType);
    const qint64 count = State().CharacterCount();
    if (end <= begin || end >= count) {
        *startOffset = *endOffset = ToInt(count);
        return QString();
    }
    return Unit(end, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::attributes(int, int* startOffset, int* endOffset) const {
    // Plain text: the whole text has one look.
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

// ---- Geometry ----

QRect MemoAccessible::characterRect(int offset) const {
    MemoViewState& state = State();
    const MemoLayout& layout = state.Layout;
    const MemoPosition p = state.PositionOf(offset);
    // A character off screen has no rectangle, and nothing is laid out to find that out: not its line
    // when the line does not show, nor its segment of a long line when the segment does not.
    const auto [firstShown, lastShown] = state.Rows.ShownLines();
    if (p.Line < firstShown || p.Line > lastShown)
        return QRect();
    const qsizetype shown = state.Rows.ShownRows();
    qsizetype row =
        p.Line == state.Rows.Top().Line
            ? -state.Rows.Top().Row
            : state.Rows.RowsBetween(state.Rows.Top(), MemoRow{p.Line, 0}, shown).value_or(shown + 1);
    MemoShape& shape = layout.ShapeOf(p.Line);
    const std::size_t index = layout.SegmentAt(shape, p.Column);
    MemoSegment& segment = shape.Segments[index];
    if (state.Wraps) {
        for (std::size_t k = 0; k < index; ++k)
            row += shape.Segments[k].Rows;
        if (row + segment.Rows <= 0 || row > shown)
            return QRect();
    }
    QTextLayout& text = layout.LayoutOf(p.Line, segment);
    const int column = layout.LocalColumn(shape, segment, p);
    const QTextLine line = text.lineForTextPosition(column);
    if (state.Wraps)
        row += line.isValid() ? line.lineNumber() : segment.Rows - 1;
    if (row < 0 || row > shown)
        return QRect();
    const qreal x = segment.X + (line.isValid() ? line.cursorToX(column) : 0);
    // Its width reaches the next character's place when that is on the same row.
    qreal width = 0;
    const MemoPosition next{p.Line, std::min(p.Column + 1, layout.LineLength(p.Line))};
    if (next.Column > p.Column && layout.SegmentAt(shape, next.Column) == index) {
        const int nextColumn = layout.LocalColumn(shape, segment, next);
        const QTextLine nextLine = text.lineForTextPosition(nextColumn);
        if (!state.Wraps ||
            (line.isValid() && nextLine.isValid() && nextLine.lineNumber() == line.lineNumber()))
            width = segment.X + (nextLine.isValid() ? nextLine.cursorToX(nextColumn) : 0) - x;
    } else if (next.Column > p.Column && !state.Wraps) {
        width = layout.CaretX(next) - x; // side by side, the next segment goes on on the same row
    }
    const qreal left = MemoView::TEXT_MARGIN - Memo().horizontalScrollBar()->value();
    const int rowHeight = layout.RowHeight();
    const QRect local(static_cast<int>(left + x), static_cast<int>(row) * rowHeight,
                      std::max(1, static_cast<int>(width)), rowHeight);
    return QRect(Memo().viewport()->mapToGlobal(local.topLeft()), local.size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = Memo().viewport()->mapFromGlobal(point);
    if (!Memo().viewport()->rect().contains(local))
        return -1;
    return ToInt(State().Offset(State().PositionAt(local)));
}

void MemoAccessible::scrollToSubstring(int startIndex, int) {
    MemoViewState& state = State();
    state.ShowRow(state.Layout.RowOf(state.PositionOf(startIndex)));
}

// ---- Editing ----

void MemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void MemoAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void MemoAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    State().Editor.Replace(State().PositionOf(startOffset), State().PositionOf(endOffset), text);
}
