/*
 * Turns keys, menu choices and input method events into caret moves and text edits. A key is
 * looked up in tables: a move gets its target from a Mover function and hands it to MoveCaret,
 * while a deletion uses the same functions to find the far end of what goes. Edits meet in
 * Replace, which unifies line breaks, clamps the range, passes it to the document and sets the
 * caret after the new text. Caret and anchor are shared state that these steps overwrite, so
 * whatever is reported about the old selection must be read beforehand.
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
    // Keypad is taken out because the comparisons below are exact: Ctrl with a keypad digit must
    // count as Ctrl alone.
    const Qt::KeyboardModifiers modifiers = e.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    // Judged by code points, since a character beyond U+FFFF is two surrogates in UTF-16, and
    // neither of them is printable by itself.
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isPrint(c); });
}

} // namespace

// Folds in the result of a later action, so call it in the order the actions ran: the edits are
// appended, and the flags stay set once set.
MemoEdited& MemoEdited::operator+=(MemoEdited later) {
    for (MemoTextEdit& edit : later.Edits)
        Edits.push_back(std::move(edit));
    CaretMoved = CaretMoved || later.CaretMoved;
    SelectionChanged = SelectionChanged || later.SelectionChanged;
    CompositionChanged = CompositionChanged || later.CompositionChanged;
    // The earliest scroll wins, as the view needs the row it showed before the whole event, not
    // one in between.
    if (!ScrolledFrom)
        ScrolledFrom = later.ScrolledFrom;
    return *this;
}

MemoEditor::MemoEditor(MemoDocument& document, const LineStore& lines, const MemoText& places,
                       MemoLayout& layout, MemoShownRows& shown)
    : Document(document), Lines(lines), Places(places), Layout(layout), Shown(shown) {}

// ---- The caret and the selection ----

MemoEdited MemoEditor::SetSelection(MemoPosition anchor, MemoPosition caret) {
    // Read before the anchor changes, because MoveCaret compares the old caret with the new
    // anchor. With 2..5 selected and the caret at 5, placing both at 5 would look to MoveCaret as
    // if nothing had been selected.
    const bool hadSelection = HasSelection();
    AnchorAt = Places.Clamp(anchor);
    MemoEdited edited = MoveCaret(Places.Clamp(caret), true);
    edited.SelectionChanged = edited.SelectionChanged || hadSelection;
    return edited;
}

// Takes the target as it is, so the caller must pass a place that exists in the text. Without
// select the anchor follows and the selection ends; with it the anchor stays where it was. The
// caret is reported as moved even when it lands where it was.
MemoEdited MemoEditor::MoveCaret(MemoPosition to, bool select) {
    const bool hadSelection = HasSelection();
    CaretAt = to;
    if (!select)
        AnchorAt = to;
    // A new place gives up the x kept for vertical moves; MoveVertically sets it again after this
    // call.
    PreferredX = -1;
    KeepCompositionAtCaret();
    MemoEdited edited;
    edited.CaretMoved = true;
    edited.SelectionChanged = hadSelection || HasSelection();
    return edited;
}

// The layout draws the composition at its own line and column, so both must follow the caret after
// each move or edit. The copy is handed back through SetPreedit, which also undoes the layout made
// with the composition at its old place.
void MemoEditor::KeepCompositionAtCaret() {
    MemoPreedit preedit = Layout.Preedit();
    if (preedit.Active() && (preedit.Line != CaretAt.Line || preedit.Column != CaretAt.Column)) {
        preedit.Line = CaretAt.Line;
        preedit.Column = CaretAt.Column;
        Layout.SetPreedit(std::move(preedit));
    }
}

void MemoEditor::Reset() {
    CaretAt = AnchorAt = MemoPosition{};
    PreferredX = -1;
    Layout.SetPreedit(MemoPreedit{});
}

QString MemoEditor::SelectedText() const {
    // The anchor lies after the caret when the selection was made backwards, so the two are put in
    // text order first.
    const auto [from, to] = std::minmax(AnchorAt, CaretAt);
    return from == to ? QString() : Places.TextBetween(from, to);
}

// Searches only a window around p and turns the offsets found back into columns. For p at column
// 1000 the window starts at 744, so p is at offset 256; boundaries at offsets 250 and 260 give the
// columns 994 to 1004.
std::pair<qsizetype, qsizetype> MemoEditor::UnitAt(MemoPosition p, int boundaryType) const {
    const auto [begin, text] = Window(p.Line, p.Column - BOUNDARY_WINDOW, p.Column + BOUNDARY_WINDOW);
    // The window may start later than asked near the start of the line, so the offset is taken
    // from its real start.
    const qsizetype at = p.Column - begin;
    QTextBoundaryFinder finder(static_cast<QTextBoundaryFinder::BoundaryType>(boundaryType), text);
    finder.setPosition(at);
    // On a boundary the unit that begins at p is taken, not the one that ends there.
    const qsizetype start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    // Looking backwards moved the finder, so it is put back at p before it looks forwards.
    finder.setPosition(at);
    const qsizetype stop = finder.toNextBoundary();
    return {begin + std::max<qsizetype>(0, start), begin + (stop < 0 ? text.size() : stop)};
}

MemoEdited MemoEditor::SelectWordAt(MemoPosition p) {
    const auto [start, end] = UnitAt(p, QTextBoundaryFinder::Word);
    // The anchor goes to the start and the caret to the end, so extending the selection afterwards
    // goes on from the word's end.
    AnchorAt = MemoPosition{p.Line, start};
    return MoveCaret(MemoPosition{p.Line, end}, true);
}

MemoEdited MemoEditor::SelectAll() {
    AnchorAt = MemoPosition{};
    return MoveCaret(Places.EndOfText(), true);
}

void MemoEditor::Copy() const {
    // Without a selection the clipboard keeps what it held.
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

MemoEdited MemoEditor::Cut() {
    // Copied first, since the deletion takes the text away.
    Copy();
    return DeleteSelection();
}

MemoEdited MemoEditor::Paste() {
    return InsertAtCaret(QGuiApplication::clipboard()->text());
}

MemoEdited MemoEditor::DeleteSelection() {
    return HasSelection() ? Replace(AnchorAt, CaretAt, QString()) : MemoEdited{};
}

MemoEdited MemoEditor::DeleteTowards(Mover to) {
    if (HasSelection())
        return DeleteSelection();
    const MemoPosition end = (this->*to)(CaretAt);
    return end != CaretAt ? Replace(CaretAt, end, QString()) : MemoEdited{};
}

// ---- Changing the text ----

MemoEdited MemoEditor::InsertAtCaret(const QString& text) {
    // Empty text still counts when there is a selection: ApplyInputMethod relies on this to remove
    // the selected text. Without a selection anchor and caret are equal, so the replaced range is
    // empty and the text is inserted.
    return !text.isEmpty() || HasSelection() ? Replace(AnchorAt, CaretAt, text) : MemoEdited{};
}

MemoEdited MemoEditor::Replace(MemoPosition from, MemoPosition to, const QString& typed) {
    QString text = typed;
    // The pair goes first; otherwise "a\r\nb" would become "a\n\nb", with an empty line in
    // between. The document counts '\n' alone as a break, so the other kinds must be gone before
    // it gets the text.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    MemoTextEdit edit = Document.Replace(Places.Clamp(from), Places.Clamp(to), text);
    // The old caret and anchor may point past the changed text, so both are set to the end of what
    // was put in before anything uses them again.
    CaretAt = AnchorAt = edit.NewTo;
    PreferredX = -1;
    KeepCompositionAtCaret();
    MemoEdited edited;
    edited.CaretMoved = true;
    edited.SelectionChanged = true;
    edited.Edits.push_back(std::move(edit));
    return edited;
}

// ---- Where the moves go ----

MemoPosition MemoEditor::NextChar(MemoPosition p) const {
    const qsizetype length = Places.LineLength(p.Line);
    // The line break counts as one character: from the end of a line the caret goes to the start
    // of the next, and at the end of the text it stays.
    if (p.Column >= length)
        return p.Line + 1 < Lines.LineCount() ? MemoPosition{p.Line + 1, 0} : p;
    // The text starts at p, so p must be where a character starts; the first boundary after offset
    // 0 is then its end. An "e" with a combining accent at column 5 takes two units, so the result
    // is column 7.
    const QString text = Places.Text(p.Line, p.Column, std::min(length, p.Column + BOUNDARY_WINDOW));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    // Without a boundary in the window, the step goes to the window's end, so the caret still
    // moves on.
    return MemoPosition{p.Line, p.Column + (next <= 0 ? text.size() : next)};
}

MemoPosition MemoEditor::PreviousChar(MemoPosition p) const {
    if (p.Column == 0)
        return p.Line > 0 ? MemoPosition{p.Line - 1, Places.LineLength(p.Line - 1)} : p;
    // The window ends at p, so the last boundary before its end is where the previous character
    // starts.
    const auto [begin, text] = Window(p.Line, p.Column - BOUNDARY_WINDOW, p.Column);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    return MemoPosition{p.Line, begin + std::max<qsizetype>(0, finder.toPreviousBoundary())};
}

// Words are found in windows that overlap, so that each boundary is judged with enough characters on
// both sides of it; a long word takes several windows.
constexpr qsizetype OVERLAP = 8;

// Goes to the next start of a word, passing over word ends: in "foo bar" from column 0, the
// boundary at 3 only ends a word and the result is 4. If the line holds no further start, the
// result is its end, and from there the start of the next line.
MemoPosition MemoEditor::NextWord(MemoPosition p) const {
    const qsizetype length = Places.LineLength(p.Line);
    if (p.Column >= length)
        return p.Line + 1 < Lines.LineCount() ? MemoPosition{p.Line + 1, 0} : p;
    qsizetype judged = p.Column; // boundaries up to here are behind
    // In a line of 600 characters without a word start, the windows are 0..256, 240..496 and
    // 480..600, judged up to 248, 488 and 600. BOUNDARY_WINDOW must stay larger than twice
    // OVERLAP, or the search would not advance.
    for (qsizetype from = p.Column;; from = judged - OVERLAP) {
        const auto [begin, text] = Window(p.Line, from, from + BOUNDARY_WINDOW);
        const qsizetype end = begin + text.size();
        // At the end of the line no more text can change a boundary, so there the whole window
        // counts.
        const qsizetype trusted = end == length ? end : end - OVERLAP;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        for (qsizetype next = finder.toNextBoundary(); next > 0 && begin + next <= trusted;
             next = finder.toNextBoundary()) {
            // Boundaries inside the overlap were already judged in the window before, so they are
            // skipped here.
            if (begin + next > judged && begin + next < length &&
                (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                return MemoPosition{p.Line, begin + next};
        }
        if (end == length)
            return MemoPosition{p.Line, length};
        judged = trusted;
    }
}

// Mirrors NextWord towards the start of the line: from column 7 of "foo bar" it finds the word
// start at 4, and from 4 it goes to column 0.
MemoPosition MemoEditor::PreviousWord(MemoPosition p) const {
    if (p.Column == 0)
        return p.Line > 0 ? MemoPosition{p.Line - 1, Places.LineLength(p.Line - 1)} : p;
    qsizetype judged = p.Column; // boundaries from here on are behind
    for (qsizetype to = p.Column;; to = judged + OVERLAP) {
        const auto [begin, text] = Window(p.Line, to - BOUNDARY_WINDOW, to);
        // Boundaries close to the window's left edge are left to the next window, which holds more
        // text before them, unless the line starts there.
        const qsizetype trusted = begin == 0 ? 0 : begin + OVERLAP;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        finder.toEnd();
        for (qsizetype previous = finder.toPreviousBoundary(); previous > 0 && begin + previous >= trusted;
             previous = finder.toPreviousBoundary()) {
            if (begin + previous < judged && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                return MemoPosition{p.Line, begin + previous};
        }
        // The loop above stops before offset 0, so the line's first column is answered here,
        // whether or not a word starts there.
        if (begin == 0)
            return MemoPosition{p.Line, 0};
        judged = trusted;
    }
}

// The row is the one on screen, which with word wrap is only part of the line; without it, the row
// is the whole line.
MemoPosition MemoEditor::RowStart(MemoPosition p) const {
    return MemoPosition{p.Line, Layout.RowSpan(p).first};
}

MemoPosition MemoEditor::RowEnd(MemoPosition p) const {
    // On a row that wrapped at a blank this is the column before that blank, because the column
    // after it already belongs to the next row.
    return MemoPosition{p.Line, Layout.RowSpan(p).second};
}

MemoPosition MemoEditor::LineStart(MemoPosition p) const {
    return MemoPosition{p.Line, 0};
}

MemoPosition MemoEditor::LineEnd(MemoPosition p) const {
    return MemoPosition{p.Line, Places.LineLength(p.Line)};
}

// The position is not needed; it is a parameter so that the function fits the Mover type used in
// the key tables.
MemoPosition MemoEditor::TextStart(MemoPosition) const {
    return MemoPosition{};
}

MemoPosition MemoEditor::TextEnd(MemoPosition) const {
    return Places.EndOfText();
}

MemoEdited MemoEditor::MoveVertically(qsizetype rows, bool select) {
    // The first vertical move takes x from the caret, later ones reuse it. Starting at x = 300 and
    // passing a row that ends at 40, the caret is back near 300 on the next long row.
    const qreal x = PreferredX >= 0 ? PreferredX : Layout.CaretX(CaretAt);
    const MemoRow target = Layout.MoveRows(Layout.RowOf(CaretAt), rows);
    MemoEdited edited =
        MoveCaret(Places.Clamp(MemoPosition{target.Line, Layout.ColumnAtX(target, x)}), select);
    // Must come after MoveCaret, which resets it to -1.
    PreferredX = x;
    return edited;
}

// ---- Keys ----

std::optional<MemoEdited> MemoEditor::HandleKey(QKeyEvent* e, bool perform) {
    // Key is matched against the platform's own bindings for it, and To is called with the caret
    // to get the target. The first entry that matches wins.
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
        // An empty result, unlike no result, tells the caller that the key belongs to the memo,
        // while nothing has been changed.
        if (!perform)
            return MemoEdited{};
        // An arrow without Shift ends a selection at its near edge.
        if (!move.Select && HasSelection() && move.To == &MemoEditor::NextChar)
            return MoveCaret(std::max(AnchorAt, CaretAt), false);
        if (!move.Select && HasSelection() && move.To == &MemoEditor::PreviousChar)
            return MoveCaret(std::min(AnchorAt, CaretAt), false);
        // Other moves start at the caret even when text is selected, and either end the selection
        // or stretch it from its anchor.
        return MoveCaret((this->*move.To)(CaretAt), move.Select);
    }

    // Kept apart from the moves above because these need a count of rows and the remembered x,
    // which a Mover does not have.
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
        if (!perform)
            return MemoEdited{};
        // With 20 full rows shown, Page Up gives -20 and an arrow up gives -1.
        const qsizetype rows = vertical.Direction * (vertical.Page ? Shown.FullRowCount() : 1);
        MemoEdited edited;
        if (vertical.Page) { // the view moves by a page, and the caret with it
            // The top row must be noted before Scroll changes it.
            edited.ScrolledFrom = Shown.Top();
            Shown.Scroll(rows);
        }
        // MoveVertically reports no scroll of its own, so adding its result keeps the row noted
        // above.
        edited += MoveVertically(rows, vertical.Select);
        return edited;
    }

    using Action = MemoEdited (MemoEditor::*)();
    // Exactly one of Do and DeleteTo is set in an entry: either a whole action or the place up to
    // which text is deleted. Inside this function the name hides the class's enum Command.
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
    // Copy returns nothing and is const, so it does not fit the Action type of the table. The key
    // counts as handled even without a selection.
    if (e->matches(QKeySequence::Copy)) {
        if (perform)
            Copy();
        return MemoEdited{};
    }
    for (const Command& command : COMMANDS) {
        if (!e->matches(command.Key))
            continue;
        if (!perform)
            return MemoEdited{};
        return command.Do ? (this->*command.Do)() : DeleteTowards(command.DeleteTo);
    }
    // Enter gives the text "\r", which TypesText refuses as a control character, so line breaks
    // are inserted here.
    if (e->matches(QKeySequence::InsertParagraphSeparator) || e->matches(QKeySequence::InsertLineSeparator))
        return perform ? InsertAtCaret(QStringLiteral("\n")) : MemoEdited{};
    // Shift is ignored, so Shift+Backspace deletes a character as well; with Ctrl or Alt held,
    // Backspace is not taken here.
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (e->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier)
        return perform ? DeleteTowards(&MemoEditor::PreviousChar) : MemoEdited{};
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        return std::nullopt; // they move the focus
    // Comes last, so that a key bound to a move or command above is not typed as text.
    if (TypesText(*e))
        return perform ? InsertAtCaret(e->text()) : MemoEdited{};
    return std::nullopt;
}

// ---- The input method ----

MemoEdited MemoEditor::ApplyInputMethod(const QInputMethodEvent& e) {
    // The order follows the event's meaning: first the range to be replaced, then the committed
    // text, and last the new composition at wherever the caret ended up.
    MemoEdited edited;
    if (e.replacementLength() > 0) {
        // The start is relative to the caret and may be negative. With the caret at 10, start -3
        // and length 3 select 7..10, and committing "abcd" leaves the caret at 11.
        const qsizetype from = CaretAt.Column + e.replacementStart();
        AnchorAt = Places.Clamp(MemoPosition{CaretAt.Line, from});
        CaretAt = Places.Clamp(MemoPosition{CaretAt.Line, from + e.replacementLength()});
    }
    const bool composing = !e.preeditString().isEmpty();
    // A composition that begins over a selection removes it even with nothing committed, as typing
    // would.
    if (!e.commitString().isEmpty() || e.replacementLength() > 0 || (composing && HasSelection()))
        edited += InsertAtCaret(e.commitString());

    // Built afresh from each event, so a preedit string that has become empty replaces the old
    // composition too.
    MemoPreedit preedit;
    preedit.Line = CaretAt.Line;
    preedit.Column = CaretAt.Column;
    preedit.Text = e.preeditString();
    // The cursor stands at the end of the composed text unless the event has a cursor attribute,
    // in which a length of 0 hides it.
    preedit.Cursor = preedit.Text.size();
    for (const QInputMethodEvent::Attribute& attribute : e.attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preedit.Cursor = attribute.start;
            preedit.CursorVisible = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            // The ranges count from the start of the composed text, not of the line.
            if (format.isValid())
                preedit.Formats.append(QTextLayout::FormatRange{attribute.start, attribute.length, format});
        }
    }
    Layout.SetPreedit(std::move(preedit));
    edited.CompositionChanged = true;
    return edited;
}

std::pair<qsizetype, QString> MemoEditor::SurroundingText() const {
    // With the caret at column 5000 of a long line the text runs from 3976 to 6024, so the caret
    // is at offset 1024 in it.
    return Window(CaretAt.Line, CaretAt.Column - SURROUNDING_UNITS, CaretAt.Column + SURROUNDING_UNITS);
}

// Callers subtract a distance from a column without checking, so from may be negative and to may
// lie past the end. The returned start is what they must add to an offset in the text to get a
// column.
std::pair<qsizetype, QString> MemoEditor::Window(qsizetype line, qsizetype from, qsizetype to) const {
    const qsizetype begin = Places.Clamp(MemoPosition{line, from}).Column;
    return {begin, Places.Text(line, begin, std::min(to, Places.LineLength(line)))};
}

// ---- The context menu ----

std::optional<MemoEditor::Command> MemoEditor::ChooseFromMenu(QWidget* parent, QPoint globalPos) const {
    // Only asks and changes nothing: exec waits until the menu closes, and the caller passes the
    // choice on to Run.
    QMenu menu(parent);
    const bool selection = HasSelection();
    // Remembers which command each menu item stands for; the items belong to the menu and go with
    // it.
    std::vector<std::pair<QAction*, Command>> actions;
    const auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, Command command) {
        QAction* item = menu.addAction(QCoreApplication::translate("MemoView", text));
        if (key != QKeySequence::UnknownKey)
            item->setShortcut(key);
        item->setEnabled(enabled);
        actions.emplace_back(item, command);
    };
    add("Cu&t", QKeySequence::Cut, selection, Command::Cut);
    add("&Copy", QKeySequence::Copy, selection, Command::Copy);
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), Command::Paste);
    add("Delete", QKeySequence::UnknownKey, selection, Command::Delete);
    menu.addSeparator();
    add("Select All", QKeySequence::SelectAll, true, Command::SelectAll);
    const QAction* chosen = menu.exec(globalPos);
    // A dismissed menu gives a null item, which equals none of these, so no command is returned.
    for (const auto& [action, command] : actions) {
        if (action == chosen)
            return command;
    }
    return std::nullopt;
}

MemoEdited MemoEditor::Run(Command command) {
    switch (command) {
    case Command::Cut:
        return Cut();
    case Command::Copy:
        Copy();
        // Copying leaves text, caret and selection alone, so there is nothing for the view to
        // follow up.
        return MemoEdited{};
    case Command::Paste:
        return Paste();
    case Command::Delete:
        return DeleteSelection();
    case Command::SelectAll:
        return SelectAll();
    }
    return MemoEdited{};
}
