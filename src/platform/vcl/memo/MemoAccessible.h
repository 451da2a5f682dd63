// Screen readers read the memo as an editable multi-line text: its text, its caret and selection, and
// what changes in it. Places are counted as QString counts, each line break ('\n') one character.
//
// Events are built only while an assistive tool listens, and they carry the change only: an append's
// event holds the appended piece, never the whole log. What a tool asks for (a line, a word, a range) is
// read from the text around the place asked about.
#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <utility>

class MemoView;
class MemoViewState;

namespace memo_accessibility {

// Makes every memo answer the accessibility queries with a MemoAccessible (once per process).
void Install();
// Whether an assistive tool listens.
bool Listening();
// Events go to the toolkit, which hands them to the platform's accessibility bridge while a tool
// listens. A test may listen instead (nullptr: back to the toolkit).
using EventSink = void (*)(QAccessibleEvent* event);
void ListenInstead(EventSink sink);

void Inserted(MemoView& view, qint64 offset, const QString& text);
// The text from offset on, length characters long, went; only its length is known.
void Removed(MemoView& view, qint64 offset, qint64 length);
void Replaced(MemoView& view, qint64 offset, const QString& removed, const QString& inserted);
void CaretMoved(MemoView& view, qint64 caret, bool selectionChanged, qint64 selectionStart,
                qint64 selectionEnd);

} // namespace memo_accessibility

class MemoAccessible final : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
public:
    explicit MemoAccessible(MemoView* view);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    MemoView& Memo() const;
    MemoViewState& State() const;
    // The character, word, sentence, line (row on screen) or paragraph (line of text) at offset, with
    // the line break after it where it has one.
    std::pair<qint64, qint64> UnitAt(qint64 offset, QAccessible::TextBoundaryType type) const;
    QString Unit(qint64 offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const;
};
