/*
 * Changes the text in the line store, then describes the change to the layout as a MemoChange.
 * What must be known of the old text is read first, then the store changes, and only then is the
 * layout told, because it reads the new text from the store.
 */
#include "MemoDocument.h"

#include "MemoAccessibleEvents.h"

#include <QByteArray>

#include <utility>

namespace {

MemoChange Appended(qsizetype fromLine, qsizetype toLine) {
    MemoChange change;
    change.What = MemoChange::Kind::Appended;
    change.From = MemoPosition{fromLine, 0};
    change.OldTo = change.From;
    change.NewTo = MemoPosition{toLine, 0};
    return change;
}

} // namespace

void MemoDocument::Append(std::string_view piece) {
    const qsizetype line = Lines.LineCount() - 1;
    Lines.AppendText(piece);
    Layout.Changed(Appended(line, Lines.LineCount() - 1));
}

void MemoDocument::AppendLineBreak() {
    const qsizetype line = Lines.LineCount() - 1;
    Lines.AppendLineBreak();
    Layout.Changed(Appended(line, line + 1));
}

MemoTextEdit MemoDocument::Replace(MemoPosition from, MemoPosition to, const QString& text) {
    if (to < from)
        std::swap(from, to);
    MemoTextEdit edit;
    edit.From = from;
    edit.OldTo = to;
    if (memo_accessibility::Listening())
        edit.Removed = Places.TextBetween(from, to);
    // The places are columns of the old text, so their bytes must be found before the store
    // changes.
    const std::size_t fromByte = Places.ByteOffset(from.Line, from.Column);
    const std::size_t toByte = Places.ByteOffset(to.Line, to.Column);
    const QByteArray utf8 = text.toUtf8();
    Lines.Replace(from.Line, fromByte, to.Line, toByte,
                  std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));

    const qsizetype breaks = text.count(u'\n');
    edit.NewTo = MemoPosition{from.Line, from.Column + text.size()};
    std::size_t endByte = fromByte + static_cast<std::size_t>(utf8.size());
    if (breaks > 0) {
        edit.NewTo = MemoPosition{from.Line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
        endByte = static_cast<std::size_t>(utf8.size() - utf8.lastIndexOf('\n') - 1);
    }
    MemoChange change;
    change.What = MemoChange::Kind::Replaced;
    change.From = from;
    change.OldTo = to;
    change.NewTo = edit.NewTo;
    change.OldToByte = toByte;
    change.NewToByte = endByte;
    Layout.Changed(change);
    return edit;
}

void MemoDocument::Clear() {
    Lines.Clear();
    MemoChange change;
    change.What = MemoChange::Kind::Cleared;
    Layout.Changed(change);
}
