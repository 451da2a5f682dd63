// Editing the memo's text as the operator does: the caret and the selection, moving them by
// characters, words, rows, lines and pages, replacing text, the keys that do all this, the clipboard
// and the input method's composition. Every change of the text goes through Replace, into the text's one
// way in (MemoDocument), and looks only at the text around the caret, so that an edit costs the same in a
// line of 10 MB as in a short one. Each action returns what it changed (MemoEdited); the view follows up.
// The view settles (takes in the appends so far) before it hands the editor an event.
#pragma once

#include "LineStore.h"
#include "MemoDocument.h"
#include "MemoLayout.h"
#include "MemoPosition.h"
#include "MemoShownRows.h"
#include "MemoText.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QInputMethodEvent;
class QKeyEvent;
class QWidget;

// What an action of the editor or the mouse changed, for the view to follow up (its scroll bars, what to
// paint, the caret's blink, the input method, screen readers): they change the rooms below them and say
// so, and the view does the rest.
struct MemoEdited {
    std::vector<MemoTextEdit> Edits; // the text's edits, in order
    bool CaretMoved = false;
    bool SelectionChanged = false;
    bool CompositionChanged = false;
    std::optional<MemoRow> ScrolledFrom; // the view was scrolled: the first row it showed before
    // What a later action of the same event changed, after this.
    MemoEdited& operator+=(MemoEdited later);
};

class MemoEditor {
public:
    MemoEditor(MemoDocument& document, const LineStore& lines, const MemoText& places, MemoLayout& layout,
               MemoShownRows& shown);

    MemoPosition Caret() const { return CaretAt; }
    MemoPosition Anchor() const { return AnchorAt; }
    bool HasSelection() const { return AnchorAt != CaretAt; }
    // Places the selection (anchor == caret: just the caret), clamped to the text.
    MemoEdited SetSelection(MemoPosition anchor, MemoPosition caret);
    MemoEdited MoveCaret(MemoPosition to, bool select);
    // The selected text, lines joined by '\n'.
    QString SelectedText() const;
    // Selects the word at p.
    MemoEdited SelectWordAt(MemoPosition p);
    // After the text was emptied: caret and anchor at the start, no composition.
    void Reset();

    MemoEdited SelectAll();
    void Copy() const;
    MemoEdited Cut();
    MemoEdited Paste();
    MemoEdited DeleteSelection();

    // Replaces the text from `from` up to `to` with text and puts the caret after it: the one way the
    // operator changes the text. Any line break in text ("\n", "\r\n", "\r", U+2028, U+2029) breaks
    // the line.
    MemoEdited Replace(MemoPosition from, MemoPosition to, const QString& text);
    // Replaces the selection, or inserts at the caret.
    MemoEdited InsertAtCaret(const QString& text);

    // The user-perceived character, word or sentence of p's line that p is in (a word may also be the
    // blanks between two words), as the columns it spans; a long one is cut about BOUNDARY_WINDOW
    // characters from p.
    std::pair<qsizetype, qsizetype> UnitAt(MemoPosition p, int boundaryType) const;

    // Whether the key is one the memo handles (nothing: it is not); perform: also handle it.
    std::optional<MemoEdited> HandleKey(QKeyEvent* e, bool perform);
    MemoEdited ApplyInputMethod(const QInputMethodEvent& e);

    // Whether the operator is composing text with an input method.
    bool Composing() const { return Layout.Preedit().Active(); }
    // Cut, Copy, Paste, Delete and Select All, offered at a point of the screen: the one chosen, if any.
    enum class Command { Cut, Copy, Paste, Delete, SelectAll };
    std::optional<Command> ChooseFromMenu(QWidget* parent, QPoint globalPos) const;
    MemoEdited Run(Command command);

    // The text around the caret an input method may look at: its start column and the text.
    std::pair<qsizetype, QString> SurroundingText() const;

private:
    using Mover = MemoPosition (MemoEditor::*)(MemoPosition) const;

    MemoPosition NextChar(MemoPosition p) const;
    MemoPosition PreviousChar(MemoPosition p) const;
    MemoPosition NextWord(MemoPosition p) const;
    MemoPosition PreviousWord(MemoPosition p) const;
    MemoPosition RowStart(MemoPosition p) const;
    MemoPosition RowEnd(MemoPosition p) const;
    MemoPosition LineStart(MemoPosition p) const;
    MemoPosition LineEnd(MemoPosition p) const;
    MemoPosition TextStart(MemoPosition p) const;
    MemoPosition TextEnd(MemoPosition p) const;

    // Part of a line, from..to clamped to it and starting where a character starts: its start and text.
    std::pair<qsizetype, QString> Window(qsizetype line, qsizetype from, qsizetype to) const;
    // Deletes the selection, or else the text between the caret and where `to` moves it.
    MemoEdited DeleteTowards(Mover to);
    MemoEdited MoveVertically(qsizetype rows, bool select);
    // Moves the composition along with the caret.
    void KeepCompositionAtCaret();

    MemoDocument& Document;
    const LineStore& Lines;
    const MemoText& Places;
    MemoLayout& Layout;
    MemoShownRows& Shown;
    MemoPosition CaretAt;
    MemoPosition AnchorAt;
    qreal PreferredX = -1; // kept while moving up and down
};
