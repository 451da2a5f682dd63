// Editing the memo's text as the operator does: the caret and the selection, moving them by
// characters, words, rows, lines and pages, replacing text, the keys that do all this, the clipboard
// and the input method's composition. Every change of the text goes through Replace, and looks only at
// the text around the caret, so that an edit costs the same in a line of 10 MB as in a short one.
#pragma once

#include "LineStore.h"
#include "MemoLayout.h"
#include "MemoPosition.h"
#include "MemoText.h"

#include <QPoint>
#include <QPointF>
#include <QString>

class QInputMethodEvent;
class QKeyEvent;
class QWidget;

// What the editor needs from the view that shows it.
class MemoEditorHost {
public:
    virtual ~MemoEditorHost() = default;
    // Brings appends not yet shown into the view before the text changes under them.
    virtual void Settle() = 0;
    // The text from `from` up to `to` is about to be replaced.
    virtual void AboutToReplace(MemoPosition from, MemoPosition to) = 0;
    // The text from `from` up to `oldTo` was replaced; the new text ends at `newTo`.
    virtual void Replaced(MemoPosition from, MemoPosition oldTo, MemoPosition newTo) = 0;
    virtual void CaretMoved(bool selectionChanged) = 0;
    virtual void CompositionChanged() = 0;
    // Rows a page holds; page keys scroll the view by a page and move the caret with it.
    virtual qsizetype PageRows() const = 0;
    virtual void ScrollRows(qsizetype delta) = 0;
    // The place in the text at a point of the view.
    virtual MemoPosition PositionAt(QPointF point) const = 0;
};

class MemoEditor {
public:
    MemoEditor(LineStore& lines, const MemoText& places, MemoLayout& layout, MemoEditorHost& host);

    MemoPosition Caret() const { return CaretAt; }
    MemoPosition Anchor() const { return AnchorAt; }
    bool HasSelection() const { return AnchorAt != CaretAt; }
    // Places the selection (anchor == caret: just the caret), clamped to the text.
    void SetSelection(MemoPosition anchor, MemoPosition caret);
    void MoveCaret(MemoPosition to, bool select);
    // The selected text, lines joined by '\n'.
    QString SelectedText() const;
    // Selects the word at p.
    void SelectWordAt(MemoPosition p);
    // After the text was emptied: caret and anchor at the start, no composition.
    void Reset();

    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    void DeleteSelection();

    // Replaces the text from `from` up to `to` with text and puts the caret after it: the one way the
    // operator changes the text. Any line break in text ("\n", "\r\n", "\r", U+2028, U+2029) breaks
    // the line.
    void Replace(MemoPosition from, MemoPosition to, const QString& text);
    // Replaces the selection, or inserts at the caret.
    void InsertAtCaret(const QString& text);

    // The user-perceived character, word or sentence of p's line that p is in (a word may also be the
    // blanks between two words), as the columns it spans; a long one is cut about BOUNDARY_WINDOW
    // characters from p.
    std::pair<qsizetype, qsizetype> UnitAt(MemoPosition p, int boundaryType) const;

    // Whether the key is one the memo handles; perform: also handle it.
    bool HandleKey(QKeyEvent* e, bool perform);
    void ApplyInputMethod(const QInputMethodEvent& e);

    // Whether the operator is composing text with an input method.
    bool Composing() const { return Layout.Preedit().Active(); }
    // Cut, Copy, Paste, Delete and Select All, at a point of the screen.
    void ShowContextMenu(QWidget* parent, QPoint globalPos);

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
    void DeleteTowards(Mover to);
    void MoveVertically(qsizetype rows, bool select);
    // Moves the composition along with the caret.
    void KeepCompositionAtCaret();

    LineStore& Lines;
    const MemoText& Places;
    MemoLayout& Layout;
    MemoEditorHost& Host;
    MemoPosition CaretAt;
    MemoPosition AnchorAt;
    qreal PreferredX = -1; // kept while moving up and down
};
