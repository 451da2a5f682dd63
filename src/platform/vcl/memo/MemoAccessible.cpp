#include "MemoAccessible.h"

#include "MemoView.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Offsets are 64-bit inside the memo but int in Qt's accessibility interface. Clamping keeps a
// huge text from wrapping to a negative offset: 3000000000 becomes 2147483647, and -5 becomes 0.
int ToInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

QAccessibleInterface* MemoFactory(const QString& key, QObject* object) {
    // The cast rests on the class name in key, so that string has to follow the class if it is
    // renamed. Returning null for other keys lets Qt go on to its other factories.
    if (key == QLatin1String("MemoView") && object != nullptr && object->isWidgetType())
        return new MemoAccessible(static_cast<MemoView*>(object));
    return nullptr;
}

} // namespace

namespace memo_accessibility {

void Install() {
    // A static local is initialised once, so calling Install() again does not register the factory
    // twice.
    static const bool INSTALLED = [] {
        QAccessible::installFactory(MemoFactory);
        return true;
    }();
    (void)INSTALLED;
}

} // namespace memo_accessibility

MemoAccessible::MemoAccessible(MemoView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

MemoView& MemoAccessible::View() const {
    return *static_cast<MemoView*>(widget());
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
        return Memo().TextBetween(
            MemoPosition{}, Memo().PositionAtOffset(
                                Memo().CharacterCount())); // asked for by a tool, never sent with an event
    return QAccessibleWidget::text(t);
}

// With several base classes, each interface sits at its own address inside the object. The cast
// must come before the conversion to void*, or the caller would use the wrong base.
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
    const MemoView& memo = Memo();
    if (selectionIndex != 0 || memo.AnchorPosition() == memo.CaretPosition())
        return;
    const auto [from, to] = std::minmax({memo.AnchorPosition(), memo.CaretPosition()});
    *startOffset = ToInt(memo.OffsetOf(from));
    *endOffset = ToInt(memo.OffsetOf(to));
}

int MemoAccessible::selectionCount() const {
    return Memo().AnchorPosition() == Memo().CaretPosition() ? 0 : 1;
}

void MemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void MemoAccessible::removeSelection(int selectionIndex) {
    MemoView& memo = Memo();
    if (selectionIndex == 0 && memo.AnchorPosition() != memo.CaretPosition())
        memo.SetSelection(memo.CaretPosition(), memo.CaretPosition());
}

void MemoAccessible::setSelection(int, int startOffset, int endOffset) {
    Memo().SetSelection(Memo().PositionAtOffset(startOffset), Memo().PositionAtOffset(endOffset));
}

int MemoAccessible::cursorPosition() const {
    return ToInt(Memo().OffsetOf(Memo().CaretPosition()));
}

void MemoAccessible::setCursorPosition(int position) {
    const MemoPosition p = Memo().PositionAtOffset(position);
    Memo().SetSelection(p, p);
}

// ---- Text ----

int MemoAccessible::characterCount() const {
    return ToInt(Memo().CharacterCount());
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    // An empty or reversed range is answered here, before any place is looked up.
    if (endOffset <= startOffset)
        return QString();
    return Memo().TextBetween(Memo().PositionAtOffset(startOffset), Memo().PositionAtOffset(endOffset));
}

std::pair<qint64, qint64> MemoAccessible::UnitAt(qint64 offset, QAccessible::TextBoundaryType type) const {
    const MemoView& memo = Memo();
    if (type == QAccessible::NoBoundary)
        return {0, memo.CharacterCount()};
    const MemoPosition p = memo.PositionAtOffset(offset);
    const qint64 lineStart = memo.OffsetOf(MemoPosition{p.Line, 0});
    const qsizetype length = memo.LineLength(p.Line);
    const qint64 lineBreak = p.Line + 1 < memo.LineCount() ? 1 : 0;
    if (type == QAccessible::ParagraphBoundary)
        return {lineStart, lineStart + length + lineBreak};
    if (type == QAccessible::LineBoundary) {
        const MemoRowSpan row = memo.RowSpanAt(p);
        return {lineStart + row.Begin, lineStart + row.End + (row.Last ? lineBreak : 0)};
    }
    if (p.Column >= length) // the line break, or nothing at the end of the text
        return {lineStart + length, lineStart + length + lineBreak};
    const int finder = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                       : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                           : QTextBoundaryFinder::Sentence;
    const auto [begin, end] = memo.UnitAt(p, finder);
    return {lineStart + begin, lineStart + end};
}

QString MemoAccessible::Unit(qint64 offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const {
    const auto [begin, end] = UnitAt(offset, type);
    *startOffset = ToInt(begin);
    *endOffset = ToInt(end);
    // The text is read with the clamped offsets, so it matches the range reported to the caller.
    return text(*startOffset, *endOffset);
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const {
    return Unit(offset, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    // The character just before this unit lies in the previous one. For paragraphs in "ab\ncd",
    // offset 4 has begin 3, so offset 2 is looked up and gives "ab\n".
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
    const qint64 count = Memo().CharacterCount();
    // An empty unit occurs at the end of the text, where nothing follows. Both offsets then report
    // the character count.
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
    const std::optional<QRect> local = Memo().CharacterRect(Memo().PositionAtOffset(offset));
    // A place without a rectangle gives a null QRect instead of a made-up position.
    if (!local)
        return QRect();
    return QRect(View().viewport()->mapToGlobal(local->topLeft()), local->size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = View().viewport()->mapFromGlobal(point);
    // Points arrive in screen coordinates. One outside the viewport is answered with -1, before
    // any text position is sought.
    if (!View().viewport()->rect().contains(local))
        return -1;
    return ToInt(Memo().OffsetOf(Memo().PositionAtPoint(local)));
}

void MemoAccessible::scrollToSubstring(int startIndex, int) {
    Memo().ShowPosition(Memo().PositionAtOffset(startIndex));
}

// ---- Editing ----

void MemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void MemoAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void MemoAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    // Insertion arrives here as an empty range and deletion as an empty text. Both ends are
    // resolved before the text changes.
    Memo().Replace(Memo().PositionAtOffset(startOffset), Memo().PositionAtOffset(endOffset), text);
}
