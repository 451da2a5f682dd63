// A one-line edit that takes any text and never lets a long one hold the window. The toolkit's edit lays
// out its whole text and keeps one undo step per character inserted: a paste of 10 MB held the window for
// seconds and kept hundreds of megabytes. This edit keeps its whole text itself (UTF-8) and shows at most
// FIELD_SHOWN_UNITS of it: a longer text shows its head and its tail around "…", which stands for the
// middle. Pastes, drops and input method commits that would make the text longer go straight into the kept
// text, never through the toolkit's edit. Editing the shown text edits the whole: a change in the head or
// the tail changes that part, one that takes in the "…" replaces the middle as well (select all and type:
// the whole text is replaced). Copy and cut take the whole text of what is selected.
#pragma once

#include <QLineEdit>

#include <cstddef>
#include <string>

// UTF-16 units a field shows at most (its text in the edit, laid out by the toolkit).
inline constexpr int FIELD_SHOWN_UNITS = 1024;

class FieldEdit : public QLineEdit {
public:
    explicit FieldEdit(QWidget* parent = nullptr);

    // The whole text, as UTF-8.
    std::string FullText() const;
    void SetFullText(std::string text);
    bool Elided() const { return IsElided; }

    // Inserts text at the caret in place of the selection, as a paste does.
    void InsertText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void Paste(bool fromSelection);
    void CopySelection(bool cut);
    // The byte offset in Full of a position in the shown text.
    std::size_t FullOffset(int shownPosition) const;
    // Replaces Full's bytes [from, to) with piece and shows the result, the caret after the piece.
    void ReplaceFull(std::size_t from, std::size_t to, const std::string& piece);
    void ShowFull(std::size_t caretOffset);
    void FollowShownEdit(const QString& shown);

    bool IsElided = false;
    bool Showing = false; // the edit's text is being set from Full
    std::string Full;     // the whole text while elided
    QString Shown;        // what the edit shows while elided
    std::size_t HeadBytes = 0, TailBytes = 0;
    int HeadUnits = 0, TailUnits = 0;
};
