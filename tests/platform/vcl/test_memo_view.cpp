// The log memo: its text rules, how appends and the operator's editing meet, scrolling, focus.
#include "Dispatch.h"
#include "HexByte.h"
#include "MemoryLogText.h"
#include "RepeatedText.h"
#include "ShownMemo.h"
#include "TrafficLog.h"
#include "WidgetPictures.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Position = MemoView::Position;

// ---- The text rules: the memo agrees with the in-memory log text ----

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold just
    // ASCII letters, digits and underscores.
    const char* Name;
    // Runs twice in one test, first on the reference and then on the memo's log, so a case must
    // not carry state from one run into the next.
    std::function<void(LogText&)> Steps;
    // The text with CR LF for a line break, which is the form Text() gives back.
    std::string Expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// its type. Without it a failing test would print the parameter as raw bytes instead of a name.
// The other PrintTo functions here serve their case types the same way.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.Name;
}

// ShownMemo is a fixture already, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class TextRules : public ShownMemo, public ::testing::WithParamInterface<TextCase> {};

// The same steps go to a plain in-memory log text and to the memo. Checking the reference against
// the expected string first shows whether a failure lies in the table or in the memo.
TEST_P(TextRules, TextAndLinesAreRightBeforeAndAfterTheViewCatchesUp) {
    const TextCase& c = GetParam();
    MemoryLogText reference;
    c.Steps(reference);
    c.Steps(Log);

    EXPECT_EQ(reference.Text(), c.Expected);
    // Read before Settle: Text() must already include appends that the view has yet to take in.
    EXPECT_EQ(Memo.Text(), c.Expected);
    Settle();
    EXPECT_EQ(Memo.Text(), c.Expected);

    // The expected line count comes from the text itself: "abc\r\n\r\n" has two breaks and so
    // three lines, and the empty text has none and still counts as one line. Searching on from at
    // + 2 steps over the pair just counted.
    int breaks = 0;
    for (std::size_t at = c.Expected.find("\r\n"); at != std::string::npos;
         at = c.Expected.find("\r\n", at + 2))
        ++breaks;
    EXPECT_EQ(Memo.LineCount(), breaks + 1);
}

// The cases lean on two rules: a line break goes in after what is there, even when that is
// nothing, and pieces without a break between them share one line.
const TextCase TEXT_CASES[] = {
    {"Nothing", [](LogText&) {}, ""},
    {"LineOnEmptyText", [](LogText& t) { t.AddEmptyLine(); }, "\r\n"},
    {"LineAfterCharacters",
     [](LogText& t) {
         t.AppendText("abc");
         t.AddEmptyLine();
     },
     "abc\r\n"},
    {"LineAfterLineBreakLeavesAnEmptyLineBetween",
     [](LogText& t) {
         t.AppendText("abc");
         t.AddEmptyLine();
         t.AddEmptyLine();
     },
     "abc\r\n\r\n"},
    {"PiecesJoinOnTheLastLine",
     [](LogText& t) {
         t.AppendText("ab");
         t.AppendText("");
         t.AppendText("c");
     },
     "abc"},
    {"ClearEmptyText", [](LogText& t) { t.ClearLines(); }, ""},
    {"ClearThenAppend",
     [](LogText& t) {
         t.AppendText("abc");
         t.AddEmptyLine();
         t.AppendText("def");
         t.ClearLines();
         t.AppendText("x");
     },
     "x"},
    {"TrafficLogSentThenReceived",
     [](LogText& t) {
         BeginLogEntry(t, TX_PREFIX);
         for (const std::uint8_t b : {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88})
             AppendLogByte(t, b);
         BeginLogEntry(t, RX_PREFIX);
         for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x03})
             AppendLogByte(t, b);
     },
     "\r\n发：7E 7D 20 7D 20 7D 20 88 7D 20 88 \r\n收：7E 01 02 03 "},
};

INSTANTIATE_TEST_SUITE_P(Memo, TextRules, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Pieces the memo gets: line breaks inside them, and UTF-8 ----

struct PieceCase {
    const char* Name;
    // Raw bytes as they reach the memo; they need not be valid UTF-8.
    std::string Piece;
    // What Text() returns, where CR, LF and CR LF have become CR LF and undecodable bytes have
    // become the replacement character.
    std::string Expected;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.Name;
}

class Pieces : public ShownMemo, public ::testing::WithParamInterface<PieceCase> {};

// Checks one piece through both ways out of the memo, the log's text and the operator's selection,
// which differ in how they write a line break.
TEST_P(Pieces, ComeOutOfTextAsTheyWentIn) {
    const PieceCase& c = GetParam();
    Memo.AppendText(c.Piece);
    Settle();
    EXPECT_EQ(Memo.Text(), c.Expected);
    // SelectedText() breaks lines with a lone LF, so the expected text is rewritten to match:
    // "a\r\n\r\nb" becomes "a\n\nb". The search may go on from the same index because the LF put
    // there cannot start another pair.
    std::string withLf = c.Expected;
    for (std::size_t at = withLf.find("\r\n"); at != std::string::npos; at = withLf.find("\r\n", at))
        withLf.replace(at, 2, "\n");
    Memo.SelectAll();
    EXPECT_EQ(Memo.SelectedText().toStdString(), withLf);
}

// The invalid-byte literals are split in two so that the letter b is not read as one more digit of
// the hex escape before it. In that case FF can stand nowhere in UTF-8 and C3 lacks its second
// byte at the end of the piece, so each becomes one replacement character, EF BF BD.
const PieceCase PIECE_CASES[] = {
    {"Chinese", "收：7E 01 中文注释，含标点。", "收：7E 01 中文注释，含标点。"},
    {"Accents", "Grüße, café", "Grüße, café"},
    {"CombiningMark", "e\xCC\x81", "e\xCC\x81"},
    {"OutsideTheBasicPlane", "\xF0\x9F\x98\x80 \xF0\xA0\x80\x80", "\xF0\x9F\x98\x80 \xF0\xA0\x80\x80"},
    {"LongChineseLineLaidOutInSegments", Repeat("收发中文", 1500), Repeat("收发中文", 1500)},
    {"InvalidBytesBecomeReplacementCharacters",
     "a\xFF"
     "b\xC3",
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"CrLfBreaksTheLine", "a\r\nb", "a\r\nb"},
    {"LfBreaksTheLine", "a\nb", "a\r\nb"},
    {"CrBreaksTheLine", "a\rb", "a\r\nb"},
    {"EmptyLineBetweenBreaks", "a\r\n\r\nb", "a\r\n\r\nb"},
    {"OnlyABreak", "\n", "\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Memo, Pieces, ::testing::ValuesIn(PIECE_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Appends go to the end; the operator's caret and selection stay put ----

struct SelectionCase {
    const char* Name;
    // Line and column, both from 0, where the selection was begun. It may lie after the caret.
    Position Anchor;
    // The moving end of the selection. When it equals Anchor, nothing is selected.
    Position Caret;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class AppendsBesideTheOperator : public ShownMemo, public ::testing::WithParamInterface<SelectionCase> {};

// The appends cover three ways text comes in: more characters on the last line, a new line, and a
// byte on that new line. Anchor and caret are compared apart, so a selection whose ends were
// swapped would fail even though its text is the same.
TEST_P(AppendsBesideTheOperator, LandAtTheEndAndLeaveCaretAndSelectionAlone) {
    const SelectionCase& c = GetParam();
    Memo.AppendText("first line");
    Memo.AddEmptyLine();
    Memo.AppendText("second line");
    Settle();
    Memo.SetSelection(c.Anchor, c.Caret);
    // Taken from the memo before the appends rather than written into the table; the test is about
    // the selection not changing.
    const QString selected = Memo.SelectedText();

    // Goes in exactly where the caret stands in the {1, 11} cases, since "second line" has 11
    // characters. A caret that moved along with text inserted at its place would end up at column
    // 14.
    Memo.AppendText(" 7E");
    BeginLogEntry(Log, RX_PREFIX);
    AppendLogByte(Log, 0x7E);
    Settle();

    EXPECT_EQ(Memo.Text(), "first line\r\nsecond line 7E\r\n收：7E ");
    EXPECT_EQ(Memo.AnchorPosition(), c.Anchor);
    EXPECT_EQ(Memo.CaretPosition(), c.Caret);
    EXPECT_EQ(Memo.SelectedText(), selected);
}

// SelectionUpToTheEnd runs backwards, with its anchor at the end of the text and its caret at the
// start, so the append touches the anchor's place instead of the caret's.
const SelectionCase SELECTION_CASES[] = {
    {"CaretAtStart", {0, 0}, {0, 0}},         {"CaretInsideTheLastLine", {1, 3}, {1, 3}},
    {"CaretAtTheVeryEnd", {1, 11}, {1, 11}},  {"SelectionInsideALine", {0, 2}, {0, 5}},
    {"SelectionAcrossLines", {0, 6}, {1, 4}}, {"SelectionUpToTheEnd", {1, 11}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Memo, AppendsBesideTheOperator, ::testing::ValuesIn(SELECTION_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ShownMemo, SelectionMadeWithTheKeyboardSurvivesAppends) {
    Focus();
    Memo.AppendText("abcdef");
    // Control+Home and one Right put the caret at column 1; the two shifted steps then select
    // columns 1 to 3, "bc", with the caret at 3.
    QTest::keyClick(&Memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&Memo, Qt::Key_Right);
    QTest::keyClick(&Memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&Memo, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(Memo.SelectedText(), "bc");

    AppendFrames(Log, 50);
    Settle();

    EXPECT_EQ(Memo.SelectedText(), "bc");
    EXPECT_EQ(Memo.CaretPosition(), (Position{0, 3}));
    // Typing shows that the selection is still live and not merely reported: the X must replace
    // "bc" at the top of the text, not land at the end where the frames went.
    QTest::keyClicks(&Memo, "X");
    EXPECT_EQ(Memo.Text().substr(0, 5), "aXdef");
}

TEST_F(ShownMemo, TypedTextAndLaterAppendsShareTheLastLine) {
    Focus();
    BeginLogEntry(Log, RX_PREFIX);
    AppendLogByte(Log, 0x7E);
    // Appends do not move the caret, so it has to be brought to the end before the note is typed
    // there.
    QTest::keyClick(&Memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&Memo, "note ");
    // The next byte must follow the typed note on the same line: an append goes to the end of the
    // text as it is now, the operator's typing included.
    AppendLogByte(Log, 0x01);
    Settle();

    EXPECT_EQ(Memo.Text(), "\r\n收：7E note 01 ");
    EXPECT_EQ(Memo.LineCount(), 2);
}

TEST_F(ShownMemo, ClearingMovesCaretAndViewBackToTheStart) {
    AppendFrames(Log, 500);
    Settle();
    // Selects lines that are about to vanish, so positions kept across the clearing would point
    // past the one empty line that remains.
    Memo.SetSelection({10, 0}, {20, 3});
    Memo.ClearLines();
    Settle();

    EXPECT_EQ(Memo.Text(), "");
    EXPECT_EQ(Memo.CaretPosition(), (Position{0, 0}));
    EXPECT_EQ(Memo.AnchorPosition(), (Position{0, 0}));
    EXPECT_EQ(Bar().maximum(), 0);
    // With nothing to scroll the view counts as being at the bottom, and so it follows the next
    // text that arrives.
    EXPECT_TRUE(Memo.IsScrolledToBottom());
}

// ---- The operator edits ----

struct EditCase {
    const char* Name;
    // Put in with AppendText, so CR LF here makes separate lines for the positions below.
    std::string Text;
    // Columns count UTF-16 units, not characters: a character outside the basic plane takes two.
    Position Anchor;
    Position Caret;
    // What the operator does, sent to the memo as key events.
    std::function<void(QWidget*)> Keys;
    std::string Expected;
    // Both anchor and caret must be here afterwards, so an edit may leave no selection behind.
    Position CaretAfter;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.Name;
}

class OperatorEdits : public ShownMemo, public ::testing::WithParamInterface<EditCase> {};

// There is no Settle after the append or after the keys: selection and editing must work on the
// text at once, whatever the view still has to catch up with.
TEST_P(OperatorEdits, ChangeTheTextAtTheCaret) {
    const EditCase& c = GetParam();
    Focus();
    Memo.AppendText(c.Text);
    Memo.SetSelection(c.Anchor, c.Caret);
    c.Keys(&Memo);
    EXPECT_EQ(Memo.Text(), c.Expected);
    EXPECT_EQ(Memo.CaretPosition(), c.CaretAfter);
    EXPECT_EQ(Memo.AnchorPosition(), c.CaretAfter);
}

void Press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w, key, modifiers);
}

// Types text the way a keyboard layout for it would: one key event carrying the text.
void Type(QWidget* w, const QString& text) {
    // Built by hand because both Chinese characters have to arrive in one press, as the text of
    // the event, with no key code that stands for them.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// In the surrogate pair case "a" is one unit and the emoji two, so the caret starts at column 3,
// and one Backspace must take it to column 1. Stopping at 2 would leave half a character. Where
// lines join, the caret lands at the seam: "ab" and "cd" become "abcd" with the caret at column 2.
const EditCase EDIT_CASES[] = {
    {"BackspaceInsideALine",
     "abc",
     {0, 2},
     {0, 2},
     [](QWidget* w) { Press(w, Qt::Key_Backspace); },
     "ac",
     {0, 1}},
    {"BackspaceAtLineStartJoinsLines",
     "ab\r\ncd",
     {1, 0},
     {1, 0},
     [](QWidget* w) { Press(w, Qt::Key_Backspace); },
     "abcd",
     {0, 2}},
    {"BackspaceRemovesAWholeSurrogatePair",
     "a\xF0\x9F\x98\x80"
     "b",
     {0, 3},
     {0, 3},
     [](QWidget* w) { Press(w, Qt::Key_Backspace); },
     "ab",
     {0, 1}},
    {"DeleteAtLineEndJoinsLines",
     "ab\r\ncd",
     {0, 2},
     {0, 2},
     [](QWidget* w) { Press(w, Qt::Key_Delete); },
     "abcd",
     {0, 2}},
    {"EnterSplitsALine",
     "abcd",
     {0, 2},
     {0, 2},
     [](QWidget* w) { Press(w, Qt::Key_Return); },
     "ab\r\ncd",
     {1, 0}},
    {"TypingReplacesTheSelection",
     "abcd",
     {0, 1},
     {0, 3},
     [](QWidget* w) { QTest::keyClicks(w, "X"); },
     "aXd",
     {0, 2}},
    {"TypingChinese",
     "7E ",
     {0, 3},
     {0, 3},
     [](QWidget* w) { Type(w, QStringLiteral("备注")); },
     "7E 备注",
     {0, 5}},
    {"DeletingASelectionAcrossLines",
     "ab\r\ncd\r\nef",
     {0, 1},
     {2, 1},
     [](QWidget* w) { Press(w, Qt::Key_Delete); },
     "af",
     {0, 1}},
    {"ControlBackspaceRemovesTheWordBefore",
     "7E 01 02",
     {0, 8},
     {0, 8},
     [](QWidget* w) { Press(w, Qt::Key_Backspace, Qt::ControlModifier); },
     "7E 01 ",
     {0, 6}},
    {"SelectAllThenDelete",
     "ab\r\ncd",
     {0, 0},
     {0, 0},
     [](QWidget* w) {
         // Uses the platform's own binding for the command rather than a fixed key, as do the
         // undo, cut and paste tests.
         QTest::keySequence(w, QKeySequence::SelectAll);
         Press(w, Qt::Key_Delete);
     },
     "",
     {0, 0}},
    {"TabIsNeverTyped", "ab", {0, 1}, {0, 1}, [](QWidget* w) { Press(w, Qt::Key_Tab); }, "ab", {0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Memo, OperatorEdits, ::testing::ValuesIn(EDIT_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// Typing and a Backspace give an undo something it could take back, so text that stays the same
// means the keys do nothing.
TEST_F(ShownMemo, UndoAndRedoDoNothing) {
    Focus();
    Memo.AppendText("7E 01 ");
    QTest::keyClick(&Memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&Memo, "abc");
    QTest::keyClick(&Memo, Qt::Key_Backspace);
    ASSERT_EQ(Memo.Text(), "7E 01 ab");

    // Redo is tried after Undo, the order in which it would have something to do if Undo had
    // worked.
    for (const QKeySequence::StandardKey key : {QKeySequence::Undo, QKeySequence::Redo}) {
        QTest::keySequence(&Memo, key);
        EXPECT_EQ(Memo.Text(), "7E 01 ab");
    }
}

TEST_F(ShownMemo, CutAndPasteMoveText) {
    Focus();
    Memo.AppendText("one\r\ntwo");
    Memo.SetSelection({0, 0}, {1, 0});
    QTest::keySequence(&Memo, QKeySequence::Cut);
    // The clipboard gets the text with a lone LF. If it does not come back from there, the
    // platform's clipboard is unusable for this test, and pasting would prove nothing.
    if (QGuiApplication::clipboard()->text() != "one\n")
        GTEST_SKIP() << "no clipboard on this platform";
    EXPECT_EQ(Memo.Text(), "two");
    QTest::keyClick(&Memo, Qt::Key_End, Qt::ControlModifier);
    // Return makes "two" and an empty line; the pasted "one" and its break go there, and the LF
    // from the clipboard counts as CR LF again in Text().
    QTest::keyClick(&Memo, Qt::Key_Return);
    QTest::keySequence(&Memo, QKeySequence::Paste);
    EXPECT_EQ(Memo.Text(), "two\r\none\r\n");
}

TEST_F(ShownMemo, CommittedInputMethodTextGoesInButTheCompositionDoesNot) {
    Focus();
    Memo.AppendText("7E ");
    Memo.SetSelection({0, 3}, {0, 3});

    // Text still being composed: it is the event's preedit string, with no commit string.
    QInputMethodEvent composing(QStringLiteral("beizhu"), {});
    QApplication::sendEvent(&Memo, &composing);
    // Forces a paint while the composition is pending, so that drawing it is exercised as well as
    // keeping it out of the text.
    Memo.viewport()->repaint();
    EXPECT_EQ(Memo.Text(), "7E ");

    // The commit event has an empty preedit string, which ends the composition. Its two characters
    // take the caret from column 3 to 5.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("备注"));
    QApplication::sendEvent(&Memo, &commit);
    EXPECT_EQ(Memo.Text(), "7E 备注");
    EXPECT_EQ(Memo.CaretPosition(), (Position{0, 5}));
}

TEST_F(ShownMemo, ClickAndDoubleClickPlaceTheCaretWhereThePointerIs) {
    Focus();
    Memo.AppendText("7E 01 02\r\nAB CD\r\nlast");
    // Where the caret shows at the start of the second line is where a click puts it.
    Memo.SetSelection({1, 3}, {1, 3});
    // The input method query answers in the memo's coordinates, while the clicks below go to the
    // viewport, so the viewport's offset is taken off.
    const QPoint spot =
        Memo.inputMethodQuery(Qt::ImCursorRectangle).toRect().center() - Memo.viewport()->pos();
    Memo.SetSelection({0, 0}, {0, 0});

    // The caret was sent away to {0, 0} first, so finding it at {1, 3} can come only from the
    // click. The extra pixel keeps the pointer on the side of the character that follows.
    QTest::mouseClick(Memo.viewport(), Qt::LeftButton, Qt::NoModifier, spot + QPoint(1, 0));
    EXPECT_EQ(Memo.CaretPosition(), (Position{1, 3}));

    // Column 3 of "AB CD" is the boundary between the blank and the C. A few pixels to the right
    // put the pointer on the word, not on the blank.
    QTest::mouseDClick(Memo.viewport(), Qt::LeftButton, Qt::NoModifier, spot + QPoint(4, 0));
    EXPECT_EQ(Memo.SelectedText(), "CD");
}

// ---- Focus ----

TEST(MemoFocus, TabAndShiftTabMoveTheFocusInsteadOfTyping) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* memo = new MemoView;
    auto* next = new QLineEdit;
    // Adding the widgets to the window's layout makes them the window's children, so the window
    // deletes them. The order also gives the Tab order that the test relies on.
    layout->addWidget(memo);
    layout->addWidget(next);
    window.show();
    // A widget has the keyboard focus only in the active window, so the focus checks below would
    // time out without this.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
    memo->AppendText("7E ");
    memo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo->hasFocus(); }, WAIT_MS));

    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, WAIT_MS));
    QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo->hasFocus(); }, WAIT_MS));
    // Neither key press may have left a tab character in the text.
    EXPECT_EQ(memo->Text(), "7E ");
}

// ---- Scrolling ----

TEST_F(ShownMemo, FollowsNewTextWhileAtTheBottom) {
    AppendFrames(Log, 1000);
    // Waits on the event loop instead of calling Settle, so the memo has to catch up and scroll by
    // itself. The check for a maximum above 0 matters, as an empty bar is at its maximum too.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Bar().maximum() > 0 && Bar().value() == Bar().maximum(); }, WAIT_MS));
    const int before = Bar().maximum();

    AppendFrames(Log, 100);
    // The value is compared only after the range has grown; before that, an unmoved bar would pass
    // as one that follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > before; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_TRUE(Memo.IsScrolledToBottom());
}

struct ScrollUpCase {
    const char* Name;
    // Moves the view away from the end the way an operator would; it must leave at least one row
    // below the view.
    std::function<void(MemoView&)> ScrollUp;
};

void PrintTo(const ScrollUpCase& c, std::ostream* os) {
    *os << c.Name;
}

class ScrolledUp : public ShownMemo, public ::testing::WithParamInterface<ScrollUpCase> {};

// Two halves: away from the end, new text lengthens the range and leaves the value alone; once the
// bar is put back at its maximum, the value grows along with the range again.
TEST_P(ScrolledUp, ViewStaysPutWhileTextArrivesAndFollowsAgainAtTheBottom) {
    AppendFrames(Log, 1000);
    Settle();
    GetParam().ScrollUp(Memo);
    Settle();
    // Guards the rest: if the view were still at the end, following the text would be the right
    // behaviour.
    ASSERT_FALSE(Memo.IsScrolledToBottom());
    const int top = Bar().value();
    const int before = Bar().maximum();

    AppendFrames(Log, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > before; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), top);
    EXPECT_FALSE(Memo.IsScrolledToBottom());

    // Reaching the maximum is all it takes to follow again; there is no separate switch to set.
    Bar().setValue(Bar().maximum());
    const int grown = Bar().maximum();
    AppendFrames(Log, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > grown; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_TRUE(Memo.IsScrolledToBottom());
}

const ScrollUpCase SCROLL_UP_CASES[] = {
    {"DraggingTheScrollBar", [](MemoView& m) { m.verticalScrollBar()->setValue(100); }},
    {"DraggingTheScrollBarToTheTop", [](MemoView& m) { m.verticalScrollBar()->setValue(0); }},
    {"TurningTheWheel",
     [](MemoView& m) {
         // A wheel notch is 120 units, so this is five notches, positive for turning away from the
         // operator, which scrolls up. The event goes to the viewport, where the pointer would be.
         const QPoint at(10, 10);
         QWheelEvent wheel(at, m.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * 5), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(m.viewport(), &wheel);
     }},
    {"PageUpKey",
     [](MemoView& m) {
         // The appends left the caret at the start of the text. Control+End takes it to the last
         // line so that Page Up has text above it to move through.
         m.setFocus();
         QTest::keyClick(&m, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClick(&m, Qt::Key_PageUp);
         QTest::keyClick(&m, Qt::Key_PageUp);
     }},
};

INSTANTIATE_TEST_SUITE_P(Memo, ScrolledUp, ::testing::ValuesIn(SCROLL_UP_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ShownMemo, FollowsTheEndOfALineLongerThanTheView) {
    BeginLogEntry(Log, RX_PREFIX);
    // Three characters a byte makes a line of some 60000 characters. The cast wraps after 255, so
    // the values repeat.
    for (int i = 0; i < 20000; ++i)
        AppendLogByte(Log, static_cast<std::uint8_t>(i));
    // The page step counts rows, so this waits until the one line alone is taller than the view.
    // Following must then work by rows, since the last line begins above the top of the view.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Memo.LineRowCount(1) > Bar().pageStep() && Memo.IsScrolledToBottom(); }, WAIT_MS));
    const int rows = Memo.LineRowCount(1);
    for (int i = 0; i < 2000; ++i)
        AppendLogByte(Log, static_cast<std::uint8_t>(i));
    // More rows in the same line, with no new line, must move the view as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Memo.LineRowCount(1) > rows; }, WAIT_MS));
    EXPECT_TRUE(Memo.IsScrolledToBottom());
    EXPECT_EQ(Bar().value(), Bar().maximum());
}

struct ReshapeCase {
    const char* Name;
    // Changes the memo's size or font so that the long last line needs another number of rows.
    std::function<void(MemoView&)> Reshape;
};

void PrintTo(const ReshapeCase& c, std::ostream* os) {
    *os << c.Name;
}

class Reshaped : public ShownMemo, public ::testing::WithParamInterface<ReshapeCase> {};

TEST_P(Reshaped, ViewAtTheBottomStaysThereAndRowsFollowTheNewShape) {
    AppendFrames(Log, 2000);
    // Lengthens the last frame's line, number 2000, to more than 1800 characters, so that any of
    // the shapes changes how many rows it wraps to.
    Memo.AppendText(Repeat("7E 01 02 ", 200));
    Settle();
    const int rowsBefore = Memo.LineRowCount(2000);

    GetParam().Reshape(Memo);
    Settle();

    // A new shape changes the number of rows above the view, so the old scroll value would no
    // longer be the end; the view has to find the end again.
    EXPECT_TRUE(Memo.IsScrolledToBottom());
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_NE(Memo.LineRowCount(2000), rowsBefore);
}

const ReshapeCase RESHAPE_CASES[] = {
    {"Narrower", [](MemoView& m) { m.resize(200, 300); }},
    {"Wider", [](MemoView& m) { m.resize(600, 700); }},
    {"BiggerFont",
     [](MemoView& m) {
         QFont font = m.font();
         font.setPointSizeF(font.pointSizeF() * 2);
         m.setFont(font);
     }},
};

INSTANTIATE_TEST_SUITE_P(Memo, Reshaped, ::testing::ValuesIn(RESHAPE_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MemoShownLater, ShowsTheEndOfWhatArrivedBeforeItWasShown) {
    TMemo control{MEMO_DESIGN, nullptr};
    MemoView& memo = control.View();
    MemoLogText log{control};
    AppendFrames(log, 1000);
    // Gives the memo a turn of the event loop while it is hidden and not yet at its final size;
    // nothing worked out then may survive wrongly into the first showing.
    QCoreApplication::processEvents();
    memo.resize(329, 465);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo, WAIT_MS));
    memo.viewport()->repaint();

    EXPECT_TRUE(memo.IsScrolledToBottom());
    // A thousand frames make at least a thousand rows, of which the view holds well under a
    // hundred, so a lower maximum means that part of the text was left out.
    EXPECT_GT(memo.verticalScrollBar()->maximum(), 900);
    EXPECT_EQ(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
}

// A long line is laid out in segments; it must wrap exactly as if laid out in one piece.
TEST_F(ShownMemo, LongLinesWrapAsIfLaidOutWhole) {
    // Some 10500 characters with three kinds of wrapping: at blanks, inside a run of 3000 letters
    // with no place to break, and between Chinese characters.
    const std::string line = "收：" + Repeat("7E 01 02 ", 600) + Repeat("X", 3000) + Repeat(" 中文", 700);
    Memo.AppendText(line);
    Settle();

    // Takes the memo's font and its viewport as paint device, so both layouts measure the
    // characters alike.
    QTextLayout whole(QString::fromStdString(line), Memo.font(), Memo.viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    int rows = 0;
    // Each row must get its width before the next is created, because the width decides where the
    // next one starts. The row is counted in the loop's step, so the invalid row that ends the
    // loop is not.
    for (QTextLine row = whole.createLine(); row.isValid(); row = whole.createLine(), ++rows)
        row.setLineWidth(Memo.viewport()->width() - 2 * MemoView::TEXT_MARGIN);
    whole.endLayout();

    EXPECT_EQ(Memo.LineRowCount(0), rows);
}

TEST_F(ShownMemo, WithoutWrappingALineIsOneRowAndScrollsSideways) {
    Memo.SetWordWrap(false);
    Memo.AppendText(Repeat("7E 01 02 ", 400));
    Settle();
    EXPECT_EQ(Memo.LineRowCount(0), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Memo.horizontalScrollBar()->maximum() > 0; }, WAIT_MS));

    // Wrapping is turned back on with the text in place, so rows already laid out must be done
    // again and the sideways range must fall back to 0.
    Memo.SetWordWrap(true);
    Settle();
    EXPECT_GT(Memo.LineRowCount(0), 1);
    EXPECT_EQ(Memo.horizontalScrollBar()->maximum(), 0);
}

// ---- Bytes that are not UTF-8 show as the toolkit's decoder shows them ----

TEST_F(ShownMemo, BytesThatAreNotUtf8BecomeWhatTheToolkitDecodesThemTo) {
    // A fixed seed gives the same pieces from run to run, so the piece number in a failure can be
    // found again.
    std::mt19937 random(5);
    // Mostly bytes that start or continue a sequence, so that broken sequences of every kind come up.
    static const unsigned char BYTES[] = {'a',  0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                          0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xB8, 0x9C};
    for (int i = 0; i < 500; ++i) {
        // One to twelve bytes, so sequences are cut short both by the bytes that follow and by the
        // end of the piece. The byte list has neither CR nor LF, so Text() rewrites no line breaks
        // and can be compared with the decoder's output directly.
        std::string piece;
        for (std::size_t n = std::uniform_int_distribution<std::size_t>(1, 12)(random); n > 0; --n)
            piece += static_cast<char>(
                BYTES[std::uniform_int_distribution<std::size_t>(0, std::size(BYTES) - 1)(random)]);
        // Each piece starts on an empty text; otherwise the comparison would take in the pieces
        // before it.
        Memo.ClearLines();
        Memo.AppendText(piece);
        ASSERT_EQ(Memo.Text(),
                  QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())).toStdString())
            << "piece " << i;
    }
}

// ---- Painting only what changed ----

// Where a widget is painted.
class PaintRecorder : public QObject {
public:
    // Use it after the memo has settled, since it records from here on. Qt drops the filter when
    // the recorder is destroyed, so it may go before its target.
    explicit PaintRecorder(QWidget* target) { target->installEventFilter(this); }
    // The union of the regions of the paints so far. It is not reset, so a fresh measurement needs
    // a new recorder.
    QRegion Painted;
    int Paints = 0;

protected:
    // Sees the event before the widget does; returning false lets the widget paint as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++Paints;
            Painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// Delivers what the appends so far asked for, paints included.
void Deliver(MemoView& memo) {
    // The memo settles first, since that is what may ask for paints; the calls after it then
    // deliver them.
    memo.Settle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST_F(ShownMemo, TextArrivingBelowTheViewPaintsNothing) {
    AppendFrames(Log, 1000);
    Settle();
    Bar().setValue(100);
    Settle();
    ASSERT_FALSE(Memo.IsScrolledToBottom());
    // Installed after the scrolling has settled, so the paints of getting there are not counted.
    PaintRecorder paints(Memo.viewport());

    AppendFrames(Log, 50);
    Deliver(Memo);
    EXPECT_EQ(paints.Paints, 0) << "painted " << paints.Painted.boundingRect().height() << " rows of pixels";

    Bar().setValue(Bar().maximum()); // where the new text is, it is painted
    // Also shows that the recorder works, so the count of 0 above was not just a filter that saw
    // nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.Paints > 0; }, WAIT_MS));
}

TEST_F(ShownMemo, FollowingTheLogPaintsOnlyTheRowsThatCameIn) {
    AppendFrames(Log, 1000);
    Settle();
    ASSERT_TRUE(Memo.IsScrolledToBottom());
    // The page step is the number of whole rows that fit, so the quotient can only come out at or
    // above the true height. If rows of 16 pixels stood in a view of 110, six would fit and this
    // would give 18.
    const int rowHeight = Memo.viewport()->height() / Bar().pageStep(); // at least one row's height
    PaintRecorder paints(Memo.viewport());

    AppendFrames(Log, 1); // one more line: the rows on screen move up by one
    Deliver(Memo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Paints > 0; }, WAIT_MS));
    const QRect painted = paints.Painted.boundingRect();
    // Three rows allow for the new row and the partly shown strip at the bottom, and are still far
    // less than the view.
    EXPECT_LE(painted.height(), 3 * rowHeight) << "the whole view was painted again";
    // The last pixel row has index height - 1. The painting must reach it, as the rows moving up
    // uncover the bottom of the view.
    EXPECT_EQ(painted.bottom(), Memo.viewport()->height() - 1);
}

// Events the memo posted to itself (its own kinds, past the toolkit's), as they are delivered.
class PostedToMemo : public QObject {
public:
    // Watches the memo itself, not its viewport.
    explicit PostedToMemo(QWidget& memo) { memo.installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // The toolkit's own event types lie below QEvent::User, so paints, focus changes and
        // timers are not counted.
        Count += e->type() >= QEvent::User ? 1 : 0;
        return false;
    }
};

// The dispatch point knows no control: it runs what registered after each handler, while its owner lives,
// and says whether a handler runs.
TEST(DispatchPoint, RunsWhatRegisteredAfterEachHandlerWhileItsOwnerLives) {
    // Held by pointer so that the test can end the owner's life halfway through.
    auto owner = std::make_unique<QObject>();
    int after = 0;
    // Starts as the opposite of what is expected, as runningInside does below, so the check passes
    // only if the callback ran and wrote its answer.
    bool runningAfter = true;
    AfterEachHandler(owner.get(), [&] {
        ++after;
        runningAfter = HandlerRunning();
    });
    bool runningInside = false;
    DispatchEvent([&](TObject*) { runningInside = HandlerRunning(); }, nullptr);
    EXPECT_TRUE(runningInside);
    EXPECT_FALSE(runningAfter);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(HandlerRunning());
    // The owner's end must drop its callback: the second dispatch leaves the count at 1.
    owner.reset();
    DispatchEvent([](TObject*) {}, nullptr);
    EXPECT_EQ(after, 1) << "ran for an owner that is gone";
}

// What an event handler (a click, a tick) appends, run through the dispatch point as the window runs it.
struct HandlerCase {
    const char* Name;
    // The body of the handler. It gets the memo's log and runs inside DispatchEvent.
    std::function<void(LogText&)> Append;
    std::string_view Characters; // the characters it adds to the last row, when it stays on that row
    int Rows;                    // the rows of the view its paint may take: 0, none
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.Name;
}

class HandlerAppends : public ShownMemo, public ::testing::WithParamInterface<HandlerCase> {};

// Runs one handler through the dispatch point and looks at three things: that its text is painted
// by the time DispatchEvent returns, that no more than the new part is painted, and that nothing
// is left over for the event loop to do.
TEST_P(HandlerAppends, ArePaintedBeforeTheNextEventAndOnlyWhereTheyShow) {
    AppendFrames(Log, 1000);
    BeginLogEntry(Log, RX_PREFIX); // a last line with room for a few more bytes
    AppendLogByte(Log, 0x7E);
    Settle();
    ASSERT_TRUE(Memo.IsScrolledToBottom());
    const int rowHeight = Memo.viewport()->height() / Bar().pageStep(); // at least one row's height
    // Both recorders go in after Settle, so what they count stems from the handler alone.
    PaintRecorder paints(Memo.viewport());
    PostedToMemo posted(Memo);

    DispatchEvent([&](TObject*) { GetParam().Append(Log); }, nullptr);

    // No event loop ran since the handler: what it appended is painted already.
    if (GetParam().Rows == 0) {
        EXPECT_EQ(paints.Paints, 0);
    } else {
        // An assertion that stops the test, because the bounds of an empty region below would say
        // nothing about what was painted.
        ASSERT_GT(paints.Paints, 0) << "not painted as the handler returned";
        const QRect painted = paints.Painted.boundingRect();
        EXPECT_LE(painted.height(), GetParam().Rows * rowHeight) << "painted more rows than came in";
        if (!GetParam().Characters.empty()) {
            // About the characters' own size: a glyph may reach a pixel or two past its advance.
            const auto width = QFontMetricsF(Memo.font())
                                   .horizontalAdvance(QString::fromUtf8(GetParam().Characters.data(),
                                                                        std::ssize(GetParam().Characters)));
            EXPECT_LE(painted.width(), width + 6) << "painted more than the new characters";
        }
    }
    // Kept so that a second paint of the same text, once the event loop gets its turn, shows up as
    // a higher count.
    const int paintsAtReturn = paints.Paints;
    // The appends asked the event loop for nothing: the handler's return settled them.
    QCoreApplication::sendPostedEvents(&Memo);
    EXPECT_EQ(posted.Count, 0) << "the appends posted an event";
    Deliver(Memo);
    EXPECT_EQ(paints.Paints, paintsAtReturn) << "painted again later";
}

// Two bytes give "01 02 ", six characters on the row that is already there, so width and height
// are both limited. The sent frame starts a new row and moves the view, so its characters are left
// empty and only the height is checked.
const HandlerCase HANDLER_CASES[] = {
    {"ATickThatBringsNothing", [](LogText&) {}, "", 0},
    {"ATickOfTwoBytes",
     [](LogText& log) {
         AppendLogByte(log, 0x01);
         AppendLogByte(log, 0x02);
     },
     "01 02 ", 1},
    {"ASentFrame",
     [](LogText& log) {
         BeginLogEntry(log, TX_PREFIX);
         for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x7E})
             AppendLogByte(log, b);
     },
     "", 2}, // the new row, and the strip below the last whole row that the view's move uncovers
};

INSTANTIATE_TEST_SUITE_P(Memo, HandlerAppends, ::testing::ValuesIn(HANDLER_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ShownMemo, NothingIsPaintedAndNoTimerRunsWhileNothingChanges) {
    AppendFrames(Log, 100);
    // The blinking caret would bring both a timer and paints, so the memo must be without the
    // focus for this half.
    Memo.clearFocus();
    Settle();
    PaintRecorder paints(Memo.viewport());
    Deliver(Memo);
    EXPECT_EQ(paints.Paints, 0);
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(&Memo).isEmpty());

    Focus(); // the caret blinks only while the memo has the focus
    // The flash time is a whole on and off period in milliseconds. Below 2 there is no full
    // millisecond for each half, and the platform's setting means a caret that does not blink, so
    // no timer is expected.
    if (QGuiApplication::styleHints()->cursorFlashTime() >= 2) {
        EXPECT_FALSE(QAbstractEventDispatcher::instance()->registeredTimers(&Memo).isEmpty());
    }
    // Losing the focus must stop the timer at once, without waiting for its next tick.
    Memo.clearFocus();
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(&Memo).isEmpty());
}

// ---- Rows built a tick at a time draw as rows laid out whole ----

struct DrawnFont {
    const char* Name;
    std::optional<TFontDesign> Design; // none: the toolkit's default
};

void PrintTo(const DrawnFont& font, std::ostream* os) {
    *os << font.Name;
}

// What the view shows now, as its paints left it tick after tick.
QImage OnScreen(MemoView& memo) {
    return PartOnScreen(memo, *memo.viewport());
}

// The view painted whole, afresh.
QImage Repainted(MemoView& memo) {
    return PaintedAfresh(*memo.viewport());
}

// Where two pictures of a view differ, and in how many pixels.
std::string Differences(const QImage& a, const QImage& b) {
    // Comparing pixel by pixel needs equal sizes; otherwise x and y could fall outside the second
    // picture.
    if (a.size() != b.size())
        return "sizes differ";
    // Starts as a null rectangle, which uniting with the first differing pixel replaces. If
    // nothing differs it stays null, and the text reads "0 pixels differ within x 0..-1, y 0..-1".
    QRect where;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++count;
                where |= QRect(x, y, 1, 1);
            }
        }
    }
    return std::to_string(count) + " pixels differ within x " + std::to_string(where.left()) + ".." +
           std::to_string(where.right()) + ", y " + std::to_string(where.top()) + ".." +
           std::to_string(where.bottom());
}

// How many bytes a tick brings at most: a few (the line's own rate: a line begins and ends over many
// ticks), or hundreds (a fast line: a tick begins and ends whole lines).
struct TickSize {
    const char* Name;
    // An upper limit: a tick brings from 1 to this many bytes, drawn anew for each tick.
    int MostBytes;
};

void PrintTo(const TickSize& size, std::ostream* os) {
    *os << size.Name;
}

const TickSize TICK_SIZES[] = {{"AFewBytesATick", 8}, {"LinesATick", 400}};

// Does not build on ShownMemo, since the test needs two memos of its own side by side.
class TickByTick : public ::testing::TestWithParam<std::tuple<DrawnFont, TickSize>> {};

// One memo gets its text in small ticks, with a settling after each, and the other gets the
// finished text in one edit. Their pictures must match pixel for pixel, so rows extended piece by
// piece may not drift from rows laid out in one go.
TEST_P(TickByTick, RowsDrawAsTheSameRowsLaidOutWhole) {
    const DrawnFont& font = std::get<0>(GetParam());
    const int mostBytes = std::get<1>(GetParam()).MostBytes;
    MemoView grown;
    MemoView whole;
    for (MemoView* memo : {&grown, &whole}) {
        // Font and size are the same for both memos and set before showing, so a difference in the
        // pictures can come only from how the text arrived.
        if (font.Design)
            ApplyDesignFont(*memo, *font.Design);
        memo->resize(329, 465);
        memo->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(memo, WAIT_MS));
    }
    // Lines of received and sent bytes, a tick's bytes at a time, each tick on screen at that tick; a
    // tick may end a line and begin the next, or bring whole lines.
    std::mt19937 random(23);
    int line = 0;
    int left = 0; // bytes still to come on the line
    // Goes on until twelve lines have begun and the last has all its bytes, so the number of ticks
    // depends on the random sizes.
    while (line < 12 || left > 0) {
        std::string tick;
        for (int count = 1 + static_cast<int>(random() % mostBytes); count > 0 && (line < 12 || left > 0);
             --count) {
            if (left == 0) {
                // The bytes gathered so far belong to the line that is ending, so they go in
                // before the break; otherwise they would turn up on the new line.
                grown.AppendText(tick);
                tick.clear();
                grown.AddEmptyLine();
                grown.AppendText(line % 3 == 0 ? TX_PREFIX : RX_PREFIX);
                // 30 to 179 bytes at three characters each, 90 to 537 characters, enough for lines
                // to wrap over several rows.
                left = 30 + static_cast<int>(random() % 150);
                ++line;
            }
            const HexByteText hex = HexByteWithBlank(static_cast<std::uint8_t>(random()));
            tick.append(hex.data(), hex.size());
            --left;
        }
        grown.AppendText(tick);
        grown.Settle(true);
    }
    // The reference takes the text as one edit, which lays every line out whole.
    // The caret goes back to the start, as grown's, and the view to the end.
    whole.Replace(MemoPosition{}, MemoPosition{}, QString::fromStdString(grown.Text()));
    whole.SetSelection(MemoPosition{}, MemoPosition{});
    // Both views must show the same rows. The grown memo followed its text to the end, while this
    // one is taken there by hand.
    whole.verticalScrollBar()->setValue(whole.verticalScrollBar()->maximum());
    whole.Settle(true);
    // Different text or a different scroll place would make the pictures differ for reasons that
    // have nothing to do with drawing, so the test stops here in that case.
    ASSERT_EQ(grown.Text(), whole.Text());
    ASSERT_TRUE(grown.IsScrolledToBottom() && whole.IsScrolledToBottom());
    QCoreApplication::processEvents();

    const QImage shown = OnScreen(grown);
    // The description is worked out only on failure, since GoogleTest evaluates the streamed part
    // just then.
    EXPECT_TRUE(shown == OnScreen(whole)) << "on screen: " << Differences(shown, OnScreen(whole));
    // Painting afresh leaves out pixels that earlier ticks left behind, so a difference here lies
    // in the rows themselves. The last check compares the grown memo with itself and catches the
    // other case, old pixels that a tick should have painted over.
    const QImage repainted = Repainted(grown);
    EXPECT_TRUE(repainted == Repainted(whole))
        << "painted afresh: " << Differences(repainted, Repainted(whole));
    EXPECT_TRUE(repainted == shown) << "painted tick by tick and afresh: " << Differences(shown, repainted);
}

const DrawnFont DRAWN_FONTS[] = {
    {"TheWindowsFont", TFontDesign{"宋体", -12, TFontCharset::GB2312}}, // the log's: the window's font
    {"MicroHeiAt15Pixels", TFontDesign{"WenQuanYi Micro Hei", -15}},
    {"TheDefaultFont", std::nullopt},
};

// Three fonts with two tick sizes make six tests.
INSTANTIATE_TEST_SUITE_P(Memo, TickByTick,
                         ::testing::Combine(::testing::ValuesIn(DRAWN_FONTS),
                                            ::testing::ValuesIn(TICK_SIZES)),
                         [](const auto& info) {
                             // The two names are joined, as in TheDefaultFontLinesATick, because
                             // either one alone would occur more than once.
                             return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
                         });

// ---- Scroll bars moved a tick at a time look as painted afresh ----

struct BarCase {
    const char* Name;
    // Without wrapping a row is as wide as its line, which is what gives the sideways bar a range.
    bool Wraps;
    bool Follows; // the view shows the end; else it stays at the top
    // Which of the memo's two bars is compared; the other is ignored.
    bool Vertical;
};

void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.Name;
}

class BarTickByTick : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarTickByTick, TheBarOnScreenIsTheBarPaintedAfresh) {
    const BarCase& c = GetParam();
    MemoView memo;
    memo.SetWordWrap(c.Wraps);
    memo.resize(329, 465);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo, WAIT_MS));
    QScrollBar& bar = c.Vertical ? *memo.verticalScrollBar() : *memo.horizontalScrollBar();
    // Lines of received bytes, a line or a few bytes a tick: the handle shrinks and, following the end,
    // moves down; without word wrap the widest row grows and the sideways handle shrinks.
    std::mt19937 random(29);
    int lines = 0;
    // Counts the comparisons made, so a bar that stayed hidden cannot let the test pass without
    // having checked anything.
    int compared = 0;
    for (int tick = 0; tick < 160; ++tick) {
        // Even ticks begin a line and odd ones lengthen it, so the 160 ticks make 80 lines.
        if (tick % 2 == 0) {
            memo.AddEmptyLine();
            memo.AppendText(RX_PREFIX);
            ++lines;
        }
        std::string bytes;
        // With wrapping a tick brings 1 to 12 bytes. Without it the limit is three times the
        // number of lines, up to 240 at the end, so that the widest row keeps growing. Tick 0
        // begins a line, so the divisor is at least 3.
        for (int count = 1 + static_cast<int>(random() % (c.Wraps ? 12 : 3 * lines)); count > 0; --count) {
            const HexByteText hex = HexByteWithBlank(static_cast<std::uint8_t>(random()));
            bytes.append(hex.data(), hex.size());
        }
        memo.AppendText(bytes);
        memo.Settle(true);
        QCoreApplication::processEvents(); // what the tick left for the event loop's next turn
        // A view with nothing to scroll counts as at the bottom and would follow, so it can be
        // moved to the top only once the bar has a range. From then on it is no longer at the
        // bottom, and this does not run again.
        if (!c.Follows && memo.IsScrolledToBottom() && memo.verticalScrollBar()->maximum() > 0) {
            memo.verticalScrollBar()->setValue(0); // from now on the view stays at the top
            QCoreApplication::processEvents();
        }
        // Ticks 19, 39 and so on to 159 give eight chances to compare. Between them the bar is
        // changed many times without being painted whole by the test, so leftovers have time to
        // build up.
        if (tick % 20 == 19 && bar.isVisible()) {
            const QImage shown = PartOnScreen(memo, bar);
            const QImage repainted = PaintedAfresh(bar);
            ASSERT_TRUE(shown == repainted) << "after tick " << tick << ": " << Differences(shown, repainted);
            ++compared;
        }
    }
    EXPECT_EQ(memo.IsScrolledToBottom(), c.Follows);
    // Of the eight chances at most two may be lost to a bar that is still hidden.
    EXPECT_GE(compared, 6) << "the bar showed too late";
}

// The sideways case also follows the end, so its rows scroll up while the handle under test
// shrinks.
const BarCase BAR_CASES[] = {
    {"FollowingTheEnd", true, true, true},
    {"StayingAtTheTop", true, false, true},
    {"SidewaysWithoutWrap", false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Memo, BarTickByTick, ::testing::ValuesIn(BAR_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
