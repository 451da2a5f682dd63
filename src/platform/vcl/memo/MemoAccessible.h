// Screen readers read the memo as an editable multi-line text: its text, its caret and selection.
// Places are counted as QString counts, each line break ('\n') one character. What a tool asks for (a
// line, a word, a range) is read through the memo's public queries (MemoView.h) from the text around the
// place asked about; what changes goes out through MemoAccessibleEvents.h.
#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <utility>

class MemoView;

namespace memo_accessibility {

// Makes every memo answer the accessibility queries with a MemoAccessible (once per process; the
// application does it as it starts).
void Install();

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
    MemoView& View() const;
    MemoView& Memo() const { return View(); }
    // The character, word, sentence, line (row on screen) or paragraph (line of text) at offset, with
    // the line break after it where it has one.
    std::pair<qint64, qint64> UnitAt(qint64 offset, QAccessible::TextBoundaryType type) const;
    QString Unit(qint64 offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const;
};
