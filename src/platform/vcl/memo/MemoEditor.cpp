/*
 * Turns keys, input method events and menu commands into caret moves or text edits. The caret and
 * the anchor are shared by all of it, and the selection is what lies between them. Moves are
 * functions from one position to another, so the same ones serve for moving, selecting and
 * deleting. Edits end in Replace(), which updates the line store, then the layout, then the caret,
 * and tells the host last. Columns count UTF-16 units while the store works in bytes, so Replace()
 * carries both.
 */
#include "MemoEditor.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>

#include <algorithm>

namespace {

// Characters looked at around a place to find the character or word boundary next to it: a user-
// perceived character is far shorter; a longer word is walked in steps of this size.
constexpr qsizetype BOUNDARY_WINDOW = 256;
// Characters an input method gets on each side of the caret.
constexpr qsizetype SURROUNDING_UNITS = 1024;

// Text the key types: no control characters (so no tab either), nothing while Ctrl is held without Alt
// (Ctrl+Alt is AltGr on some keyboards).
bool TypesText(const QKeyEvent& e) {
    const QString text = e.text();
    if (text.isEmpty())
        return false;
    // Keypad digits carry their own modifier, which must not count when looking for Ctrl.
    const Qt::KeyboardModifiers modifiers = e.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    // Whole code points are tested because half of a surrogate pair is not printable by itself, so
    // an emoji would be refused.
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isPrint(c); });
}

} // namespace

MemoEditor::MemoEditor(LineStore& lines, const MemoText& places, MemoLayout& layout, MemoEditorHost& host)
    : Lines(lines), Places(places), Layout(layout), Host(host) {}

// ---- The caret and the selection ----

void MemoEditor::SetSelection(MemoPosition anchor, MemoPosition caret) {
    // The anchor is set first because MoveCaret() leaves it alone when selecting.
    AnchorAt = Places.Clamp(anchor);
    MoveCaret(Places.Clamp(caret), true);
}

// Takes the position as it is, so callers pass one that is already within the text. The old
// selection is noted before anything changes, so the host also hears of a selection that this move
// drops.
void MemoEditor::MoveCaret(MemoPosition to, bool select) {
    const bool hadSelection = HasSelection();
    CaretAt = to;
    if (!select)
        AnchorAt = to;
    // A negative value means that no x is remembered. MoveVertically() puts its own back after
    // this call.
    PreferredX = -1;
    KeepCompositionAtCaret();
    Host.CaretMoved(hadSelection || HasSelection());
}

// Text being composed is drawn at the caret and has to follow it. The layout is touched only when
// the place differs.
void MemoEditor::KeepCompositionAtCaret() {
    MemoPreedit preedit = Layout.Preedit();
    if (preedit.Active() && (preedit.Line != CaretAt.Line || preedit.Column != CaretAt.Column)) {
        preedit.Line = CaretAt.Line;
        preedit.Column = CaretAt.Column;
        Layout.SetPreedit(std::move(preedit));
    }
}

// The host is not told of this change, unlike in MoveCaret().
void MemoEditor::Reset() {
    CaretAt = AnchorAt = MemoPosition{};
    PreferredX = -1;
    Layout.SetPreedit(MemoPreedit{});
}

QString MemoEditor::SelectedText() const {
    const auto [from, to] = std::minmax(AnchorAt, CaretAt);
    return from == to ? QString() : Places.TextBetween(from, to);
}

// Finds the unit around p within 256 characters on each side; a longer unit is cut at the window's
// edge. For words in "foo bar", column 5 gives {4, 7}, and column 3, the space, gives {3, 4}.
std::pair<qsizetype, qsizetype> MemoEditor::UnitAt(MemoPosition p, int boundaryType) const {
    const auto [begin, text] = Window(p.Line, p.Column - BOUNDARY_WINDOW, p.Column + BOUNDARY_WINDOW);
    const qsizetype at = p.Column - begin;
    QTextBoundaryFinder finder(static_cast<QTextBoundaryFinder::BoundaryType>(boundaryType), text);
    finder.setPosition(at);
    const qsizetype start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    // The search backwards has moved the finder, so it is put back before looking forwards.
    finder.setPosition(at);
    const qsizetype stop = finder.toNextBoundary();
    // The finder returns -1 when there is no further boundary; the window's own edge is used then.
    return {begin + std::max<qsizetype>(0, start), begin + (stop < 0 ? text.size() : stop)};
}

void MemoEditor::SelectWordAt(MemoPosition p) {
    const auto [start, end] = UnitAt(p, QTextBoundaryFinder::Word);
    AnchorAt = MemoPosition{p.Line, start};
    MoveCaret(MemoPosition{p.Line, end}, true);
}

void MemoEditor::SelectAll() {
    AnchorAt = MemoPosition{};
    MoveCaret(Places.EndOfText(), true);
}

void MemoEditor::Copy() const {
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void MemoEditor::Cut() {
    // The copy must come first, as deleting drops the selection. With nothing selected, both steps
    // do nothing and the clipboard keeps its content.
    Copy();
    DeleteSelection();
}

void MemoEditor::Paste() {
    InsertAtCaret(QGuiApplication::clipboard()->text());
}

void MemoEditor::DeleteSelection() {
    if (HasSelection())
        Replace(AnchorAt, CaretAt, QString());
}

// A selection is deleted in place of the unit the mover would reach. At either end of the text the
// mover returns the caret itself, and no edit is made.
void MemoEditor::DeleteTowards(Mover to) {
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    const MemoPosition end = (this->*to)(CaretAt);
    if (end != CaretAt)
        Replace(CaretAt, end, QString());
}

// ---- Changing the text ----

void MemoEditor::InsertAtCaret(const QString& text) {
    // Empty text still counts as an edit when there is a selection to remove.
    if (!text.isEmpty() || HasSelection())
        Replace(AnchorAt, CaretAt, text);
}

// Puts typed in place of the range and leaves the caret after it with no selection. The ends may
// come in either order, as when deleting backwards.
void MemoEditor::Replace(MemoPosition from, MemoPosition to, const QString& typed) {
    QString text = typed;
    // The pair has to go first: "a\r\nb" becomes "a\nb", whereas replacing the single '\r' first
    // would leave two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    Host.Settle(); // appends so far follow the view as it was before this edit
    if (to < from)
        std::swap(from, to);
    // Byte offsets are worked out while the store still holds the old text; afterwards the columns
    // would be measured against the new one.
    const std::size_t fromByte = Places.ByteOffset(from.Line, from.Column);
    const std::size_t toByte = Places.ByteOffset(to.Line, to.Column);
    // The host is called while the old text can still be read.
    Host.AboutToReplace(from, to);
    // This array has to live through the call below, since the view passed there only points into
    // it.
    const QByteArray utf8 = text.toUtf8();
    Lines.Replace(from.Line, fromByte, to.Line, toByte,
                  std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));

    const qsizetype breaks = text.count(u'\n');
    // Without a break the end stays on the same line. Inserting "é" at column 2, byte 2, ends at
    // column 3 but byte 4.
    MemoPosition end{from.Line, from.Column + text.size()};
    std::size_t endByte = fromByte + static_cast<std::size_t>(utf8.size());
    if (breaks > 0) {
        // With a break, the end is counted from the last one alone. For "x\nyz" the column is 4 -
        // 1 - 1 = 2, one line further down.
        end = MemoPosition{from.Line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
        endByte = static_cast<std::size_t>(utf8.size() - utf8.lastIndexOf('\n') - 1);
    }
    // The layout follows the store, as the new text is in place by now. It gets the old end in
    // bytes as well as the new one.
    Layout.Replaced(from, to, toByte, end, endByte);
    // The caret is placed before the host is called, so the host finds it at its new position.
    CaretAt = AnchorAt = end;
    PreferredX = -1;
    KeepCompositionAtCaret();
    Host.Replaced(from, to, end);
}

// ---- Where the moves go ----

MemoPosition MemoEditor::NextChar(MemoPosition p) const {
    const qsizetype length = Places.LineLength(p.Line);
    // The end of a line steps over the break to the next line; on the last line the position
    // stays. Delete at a line's end therefore joins two lines.
    if (p.Column >= length)
        return p.Line + 1 < Lines.LineCount() ? MemoPosition{p.Line + 1, 0} : p;
    const QString text = Places.Text(p.Line, p.Column, std::min(length, p.Column + BOUNDARY_WINDOW));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // A step takes a whole user-perceived character: "e" followed by a combining accent moves two
    // columns.
    const qsizetype next = finder.toNextBoundary();
    return MemoPosition{p.Line, p.Column + (next <= 0 ? text.size() : next)};
}

MemoPosition MemoEditor::PreviousChar(MemoPosition p) const {
    // At the start of a line this goes to the end of the one above, so Backspace there removes the
    // break.
    if (p.Column == 0)
        return p.Line > 0 ? MemoPosition{p.Line - 1, Places.LineLength(p.Line - 1)} : p;
    const auto [begin, text] = Window(p.Line, p.Column - BOUNDARY_WINDOW, p.Column);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    return MemoPosition{p.Line, begin + std::max<qsizetype>(0, finder.toPreviousBoundary())};
}

// Words are found in windows that overlap, so that each boundary is judged with enough characters on
// both sides of it; a long word takes several windows.
constexpr qsizetype OVERLAP = 8;

// Goes to the start of the next word, or to the end of the line if none follows. In "foo bar",
// column 0 leads to 4 and column 4 leads to 7.
MemoPosition MemoEditor::NextWord(MemoPosition p) const {
    const qsizetype length = Places.LineLength(p.Line);
    if (p.Column >= length)
        return p.Line + 1 < Lines.LineCount() ? MemoPosition{p.Line + 1, 0} : p;
    qsizetype judged = p.Column; // boundaries up to here are behind
    for (qsizetype from = p.Column;; from = judged - OVERLAP) {
        const auto [begin, text] = Window(p.Line, from, from + BOUNDARY_WINDOW);
        const qsizetype end = begin + text.size();
        // A boundary close to the window's end could turn out otherwise once more text is seen, so
        // the last 8 characters wait for the next window. At the true end of the line nothing more
        // can follow.
        const qsizetype trusted = end == length ? end : end - OVERLAP;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        for (qsizetype next = finder.toNextBoundary(); next > 0 && begin + next <= trusted;
             next = finder.toNextBoundary()) {
            // The overlap shows some boundaries again, and those already passed are skipped. Ends
            // of words are boundaries too, so the reason is checked.
            if (begin + next > judged && begin + next < length &&
                (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                return MemoPosition{p.Line, begin + next};
        }
        if (end == length)
            return MemoPosition{p.Line, length};
        // In one long word starting at column 0, the first window covers 0 to 256 and is judged up
        // to 248. The next starts at 240 and is judged up to 488, so the loop keeps advancing.
        judged = trusted;
    }
}

// Mirrors NextWord(): in "foo bar", column 7 leads to 4 and column 4 leads to 0.
MemoPosition MemoEditor::PreviousWord(MemoPosition p) const {
    if (p.Column == 0)
        return p.Line > 0 ? MemoPosition{p.Line - 1, Places.LineLength(p.Line - 1)} : p;
    qsizetype judged = p.Column; // boundaries from here on are behind
    for (qsizetype to = p.Column;; to = judged + OVERLAP) {
        const auto [begin, text] = Window(p.Line, to - BOUNDARY_WINDOW, to);
        // Here the first 8 characters of the window are the uncertain ones, unless the window
        // starts where the line does.
        const qsizetype trusted = begin == 0 ? 0 : begin + OVERLAP;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        finder.toEnd();
        // The window's first position is left out because the text before it is not seen; the
        // start of the line is handled after the loop.
        for (qsizetype previous = finder.toPreviousBoundary(); previous > 0 && begin + previous >= trusted;
             previous = finder.toPreviousBoundary()) {
            if (begin + previous < judged && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                return MemoPosition{p.Line, begin + previous};
        }
        if (begin == 0)
            return MemoPosition{p.Line, 0};
        judged = trusted;
    }
}

// Rows are what wrapping shows on screen, so Home and End stay within a row, while LineStart() and
// LineEnd() cover the whole line.
MemoPosition MemoEditor::RowStart(MemoPosition p) const {
    return MemoPosition{p.Line, Layout.RowSpan(p).first};
}

MemoPosition MemoEditor::RowEnd(MemoPosition p) const {
    return MemoPosition{p.Line, Layout.RowSpan(p).second};
}

MemoPosition MemoEditor::LineStart(MemoPosition p) const {
    return MemoPosition{p.Line, 0};
}

MemoPosition MemoEditor::LineEnd(MemoPosition p) const {
    return MemoPosition{p.Line, Places.LineLength(p.Line)};
}

// The argument is unused but keeps the signature the key table needs.
MemoPosition MemoEditor::TextStart(MemoPosition) const {
    return MemoPosition{};
}

MemoPosition MemoEditor::TextEnd(MemoPosition) const {
    return Places.EndOfText();
}

// Aims at the x where the vertical movement began. From x 120, a short row may stop the caret at
// 40, yet the next step down aims at 120 again.
void MemoEditor::MoveVertically(qsizetype rows, bool select) {
    const qreal x = PreferredX >= 0 ? PreferredX : Layout.CaretX(CaretAt);
    const MemoRow target = Layout.MoveRows(Layout.RowOf(CaretAt), rows);
    MoveCaret(Places.Clamp(MemoPosition{target.Line, Layout.ColumnAtX(target, x)}), select);
    // This must follow MoveCaret(), which forgets the x.
    PreferredX = x;
}

// ---- Keys ----

bool MemoEditor::HandleKey(QKeyEvent* e, bool perform) {
    struct Move {
        QKeySequence::StandardKey Key;
        bool Select;
        Mover To;
    };
    static const Move MOVES[] = {
        {QKeySequence::MoveToNextChar, false, &MemoEditor::NextChar},
        {QKeySequence::SelectNextChar, true, &MemoEditor::NextChar},
        {QKeySequence::MoveToPreviousChar, false, &MemoEditor::PreviousChar},
        {QKeySequence::SelectPreviousChar, true, &MemoEditor::PreviousChar},
        {QKeySequence::MoveToNextWord, false, &MemoEditor::NextWord},
        {QKeySequence::SelectNextWord, true, &MemoEditor::NextWord},
        {QKeySequence::MoveToPreviousWord, false, &MemoEditor::PreviousWord},
        {QKeySequence::SelectPreviousWord, true, &MemoEditor::PreviousWord},
        {QKeySequence::MoveToStartOfLine, false, &MemoEditor::RowStart},
        {QKeySequence::SelectStartOfLine, true, &MemoEditor::RowStart},
        {QKeySequence::MoveToEndOfLine, false, &MemoEditor::RowEnd},
        {QKeySequence::SelectEndOfLine, true, &MemoEditor::RowEnd},
        {QKeySequence::MoveToStartOfBlock, false, &MemoEditor::LineStart},
        {QKeySequence::SelectStartOfBlock, true, &MemoEditor::LineStart},
        {QKeySequence::MoveToEndOfBlock, false, &MemoEditor::LineEnd},
        {QKeySequence::SelectEndOfBlock, true, &MemoEditor::LineEnd},
        {QKeySequence::MoveToStartOfDocument, false, &MemoEditor::TextStart},
        {QKeySequence::SelectStartOfDocument, true, &MemoEditor::TextStart},
        {QKeySequence::MoveToEndOfDocument, false, &MemoEditor::TextEnd},
        {QKeySequence::SelectEndOfDocument, true, &MemoEditor::TextEnd},
    };
    for (const Move& move : MOVES) {
        if (!e->matches(move.Key))
            continue;
        if (perform) {
            // An arrow without Shift ends a selection at its near edge.
            if (!move.Select && HasSelection() && move.To == &MemoEditor::NextChar)
                MoveCaret(std::max(AnchorAt, CaretAt), false);
            else if (!move.Select && HasSelection() && move.To == &MemoEditor::PreviousChar)
                MoveCaret(std::min(AnchorAt, CaretAt), false);
            else
                MoveCaret((this->*move.To)(CaretAt), move.Select);
        }
        return true;
    }

    struct Vertical {
        QKeySequence::StandardKey Key;
        bool Select;
        int Direction;
        bool Page;
    };
    static const Vertical VERTICALS[] = {
        {QKeySequence::MoveToNextLine, false, 1, false},
        {QKeySequence::SelectNextLine, true, 1, false},
        {QKeySequence::MoveToPreviousLine, false, -1, false},
        {QKeySequence::SelectPreviousLine, true, -1, false},
        {QKeySequence::MoveToNextPage, false, 1, true},
        {QKeySequence::SelectNextPage, true, 1, true},
        {QKeySequence::MoveToPreviousPage, false, -1, true},
        {QKeySequence::SelectPreviousPage, true, -1, true},
    };
    for (const Vertical& vertical : VERTICALS) {
        if (!e->matches(vertical.Key))
            continue;
        if (perform) {
            // For a page, the view scrolls and the caret then moves by the same signed number of
            // rows.
            const qsizetype rows = vertical.Direction * (vertical.Page ? Host.PageRows() : 1);
            if (vertical.Page)
                Host.ScrollRows(rows);
            MoveVertically(rows, vertical.Select);
        }
        return true;
    }

    using Action = void (MemoEditor::*)();
    // Each entry sets either Do or DeleteTo and leaves the other null, which is how the loop below
    // tells them apart.
    struct Command {
        QKeySequence::StandardKey Key;
        Action Do;
        Mover DeleteTo;
    };
    static const Command COMMANDS[] = {
        {QKeySequence::SelectAll, &MemoEditor::SelectAll, nullptr},
        {QKeySequence::Cut, &MemoEditor::Cut, nullptr},
        {QKeySequence::Paste, &MemoEditor::Paste, nullptr},
        {QKeySequence::Delete, nullptr, &MemoEditor::NextChar},
        {QKeySequence::DeleteStartOfWord, nullptr, &MemoEditor::PreviousWord},
        {QKeySequence::DeleteEndOfWord, nullptr, &MemoEditor::NextWord},
    };
    // Copy() is const, so its pointer does not fit the table's Action type and it is matched
    // separately.
    if (e->matches(QKeySequence::Copy)) {
        if (perform)
            Copy();
        return true;
    }
    for (const Command& command : COMMANDS) {
        if (!e->matches(command.Key))
            continue;
        if (perform && command.Do)
            (this->*command.Do)();
        else if (perform)
            DeleteTowards(command.DeleteTo);
        return true;
    }
    if (e->matches(QKeySequence::InsertParagraphSeparator) || e->matches(QKeySequence::InsertLineSeparator)) {
        if (perform)
            InsertAtCaret(QStringLiteral("\n"));
        return true;
    }
    // Shift is ignored here, so Shift+Backspace deletes as well. With Ctrl or Alt held, this
    // branch does not apply.
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (e->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
        if (perform)
            DeleteTowards(&MemoEditor::PreviousChar);
        return true;
    }
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        return false; // they move the focus
    if (TypesText(*e)) {
        if (perform)
            InsertAtCaret(e->text());
        return true;
    }
    return false;
}

// ---- The input method ----

void MemoEditor::ApplyInputMethod(const QInputMethodEvent& e) {
    Host.Settle();
    if (e.replacementLength() > 0) {
        // The start is relative to the caret and may be negative. With the caret at column 5, a
        // start of -3 and a length of 2 select columns 2 to 4.
        const qsizetype from = CaretAt.Column + e.replacementStart();
        AnchorAt = Places.Clamp(MemoPosition{CaretAt.Line, from});
        CaretAt = Places.Clamp(MemoPosition{CaretAt.Line, from + e.replacementLength()});
    }
    const bool composing = !e.preeditString().isEmpty();
    // Composing over a selection removes it even though nothing is committed yet, because an empty
    // commit string then still makes an edit.
    if (!e.commitString().isEmpty() || e.replacementLength() > 0 || (composing && HasSelection()))
        InsertAtCaret(e.commitString());

    // Built anew for each event, so an empty preedit string ends the composition.
    MemoPreedit preedit;
    preedit.Line = CaretAt.Line;
    preedit.Column = CaretAt.Column;
    preedit.Text = e.preeditString();
    // The cursor stands after the composed text unless an attribute below places it elsewhere.
    preedit.Cursor = preedit.Text.size();
    for (const QInputMethodEvent::Attribute& attribute : e.attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preedit.Cursor = attribute.start;
            // A cursor attribute of length 0 asks for a hidden cursor.
            preedit.CursorVisible = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                preedit.Formats.append(QTextLayout::FormatRange{attribute.start, attribute.length, format});
        }
    }
    Layout.SetPreedit(std::move(preedit));
    Host.CompositionChanged();
}

// Gives the text around the caret from its own line only. The first value is the column where that
// text begins, so the caret's index in it is its column minus that value.
std::pair<qsizetype, QString> MemoEditor::SurroundingText() const {
    return Window(CaretAt.Line, CaretAt.Column - SURROUNDING_UNITS, CaretAt.Column + SURROUNDING_UNITS);
}

// Callers may ask past either end of the line. On a line of 100 characters, -200 to 312 gives
// column 0 and all 100 characters, so indexes must be counted from the returned begin, not from
// the requested one.
std::pair<qsizetype, QString> MemoEditor::Window(qsizetype line, qsizetype from, qsizetype to) const {
    const qsizetype begin = Places.Clamp(MemoPosition{line, from}).Column;
    return {begin, Places.Text(line, begin, std::min(to, Places.LineLength(line)))};
}

// ---- The context menu ----

void MemoEditor::ShowContextMenu(QWidget* parent, QPoint globalPos) {
    QMenu menu(parent);
    // Read once as the menu opens; it decides which items are enabled.
    const bool selection = HasSelection();
    const auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto action) {
        QAction* item = menu.addAction(QCoreApplication::translate("MemoView", text));
        if (key != QKeySequence::UnknownKey)
            item->setShortcut(key);
        item->setEnabled(enabled);
        // With parent as the context object, the connection ends if parent is destroyed.
        QObject::connect(item, &QAction::triggered, parent, action);
    };
    add("Cu&t", QKeySequence::Cut, selection, [this] { Cut(); });
    add("&Copy", QKeySequence::Copy, selection, [this] { Copy(); });
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
    add("Delete", QKeySequence::UnknownKey, selection, [this] { DeleteSelection(); });
    menu.addSeparator();
    add("Select All", QKeySequence::SelectAll, true, [this] { SelectAll(); });
    // Blocks until the menu closes, so the menu on the stack outlives the choice made in it.
    menu.exec(globalPos);
}
