// The memo's text and the one way it changes: every change (the log's appends at the end, the operator's
// edits and pastes, a screen reader's edit, clearing) goes through here, which changes the line store and
// tells the layout what changed.
//
//   Append, AppendLineBreak   text at the end, in the time of the piece
//   Replace                   text put in place of a range: what the edit was, for the view to follow
//   Clear                     the text emptied
//
// The rule it keeps: nothing else changes the line store, and the layout hears of every change as it
// happens (MemoLayout::Changed).
#pragma once

#include "LineStore.h"
#include "MemoLayout.h"
#include "MemoPosition.h"
#include "MemoText.h"

#include <QString>

#include <string_view>

// An edit of the text, as made.
struct MemoTextEdit {
    MemoPosition From;
    MemoPosition OldTo; // in the old text
    MemoPosition NewTo;
    QString Removed; // the text that went, kept only while a screen reader listens
};

class MemoDocument {
public:
    MemoDocument(LineStore& lines, const MemoText& places, MemoLayout& layout)
        : Lines(lines), Places(places), Layout(layout) {}

    // Appends at the end of the text. Line breaks inside the piece ("\r\n", "\n" or "\r") break the
    // line; bytes that are not UTF-8 become U+FFFD.
    void Append(std::string_view piece);
    void AppendLineBreak();
    // Replaces the text from one place to another (either way round) with text, in which '\n' breaks
    // lines.
    MemoTextEdit Replace(MemoPosition from, MemoPosition to, const QString& text);
    void Clear();

private:
    LineStore& Lines;
    const MemoText& Places;
    MemoLayout& Layout;
};
