// The log memo: its text rules, how appends and the operator's editing meet, scrolling, focus, and
// the line storage underneath.
#include "MemoView.h"
#include "MemoryLogText.h"
#include "TrafficLog.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Position = MemoView::Position;

constexpr int WAIT_MS = 20000;

std::string Repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One received frame per line, as the traffic log writes it.
void AppendFrames(LogText& log, int frames) {
    for (int i = 0; i < frames; ++i) {
        BeginLogEntry(log, RX_PREFIX);
        for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B})
            AppendLogByte(log, b);
    }
}

// A memo at the size of the log pane, on screen.
class ShownMemo : public ::testing::Test {
protected:
    void SetUp() override {
        memo.resize(329, 465);
        memo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo, WAIT_MS));
    }

    // Lets the appends reach the view and paints it.
    void Settle() {
        QCoreApplication::processEvents();
        memo.FlushPendingText();
        memo.viewport()->repaint();
    }

    void Focus() {
        memo.activateWindow();
        memo.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return memo.hasFocus(); }, WAIT_MS));
    }

    QScrollBar& Bar() { return *memo.verticalScrollBar(); }

    MemoView memo;
};

// ---- The text rules: the memo agrees with the in-memory log text ----

struct TextCase {
    const char* name;
    std::function<void(LogText&)> steps;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextRules : public ShownMemo, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRules, TextAndLinesAreRightBeforeAndAfterTheViewCatchesUp) {
    const TextCase& c = GetParam();
    MemoryLogText reference;
    c.steps(reference);
    c.steps(memo);

    EXPECT_EQ(reference.Text(), c.expected);
    EXPECT_EQ(memo.Text(), c.expected);
    Settle();
    EXPECT_EQ(memo.Text(), c.expected);

    int breaks = 0;
    for (std::size_t at = c.expected.find("\r\n"); at != std::string::npos;
         at = c.expected.find("\r\n", at + 2))
        ++breaks;
    EXPECT_EQ(memo.LineCount(), breaks + 1);
}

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
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pieces the memo gets: line breaks inside them, and UTF-8 ----

struct PieceCase {
    const char* name;
    std::string piece;
    std::string expected;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

class Pieces : public ShownMemo, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(Pieces, ComeOutOfTextAsTheyWentIn) {
    const PieceCase& c = GetParam();
    memo.AppendText(c.piece);
    Settle();
    EXPECT_EQ(memo.Text(), c.expected);
    std::string withLf = c.expected;
    for (std::size_t at = withLf.find("\r\n"); at != std::string::npos; at = withLf.find("\r\n", at))
        withLf.replace(at, 2, "\n");
    memo.SelectAll();
    EXPECT_EQ(memo.SelectedText().toStdString(), withLf);
}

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
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Appends go to the end; the operator's caret and selection stay put ----

struct SelectionCase {
    const char* name;
    Position anchor;
    Position caret;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class AppendsBesideTheOperator : public ShownMemo, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(AppendsBesideTheOperator, LandAtTheEndAndLeaveCaretAndSelectionAlone) {
    const SelectionCase& c = GetParam();
    memo.AppendText("first line");
    memo.AddEmptyLine();
    memo.AppendText("second line");
    Settle();
    memo.SetSelection(c.anchor, c.caret);
    const QString selected = memo.SelectedText();

    memo.AppendText(" 7E");
    BeginLogEntry(memo, RX_PREFIX);
    AppendLogByte(memo, 0x7E);
    Settle();

    EXPECT_EQ(memo.Text(), "first line\r\nsecond line 7E\r\n收：7E ");
    EXPECT_EQ(memo.AnchorPosition(), c.anchor);
    EXPECT_EQ(memo.CaretPosition(), c.caret);
    EXPECT_EQ(memo.SelectedText(), selected);
}

const SelectionCase SELECTION_CASES[] = {
    {"CaretAtStart", {0, 0}, {0, 0}},         {"CaretInsideTheLastLine", {1, 3}, {1, 3}},
    {"CaretAtTheVeryEnd", {1, 11}, {1, 11}},  {"SelectionInsideALine", {0, 2}, {0, 5}},
    {"SelectionAcrossLines", {0, 6}, {1, 4}}, {"SelectionUpToTheEnd", {1, 11}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Memo, AppendsBesideTheOperator, ::testing::ValuesIn(SELECTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShownMemo, SelectionMadeWithTheKeyboardSurvivesAppends) {
    Focus();
    memo.AppendText("abcdef");
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Right);
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(memo.SelectedText(), "bc");

    AppendFrames(memo, 50);
    Settle();

    EXPECT_EQ(memo.SelectedText(), "bc");
    EXPECT_EQ(memo.CaretPosition(), (Position{0, 3}));
    QTest::keyClicks(&memo, "X");
    EXPECT_EQ(memo.Text().substr(0, 5), "aXdef");
}

TEST_F(ShownMemo, TypedTextAndLaterAppendsShareTheLastLine) {
    Focus();
    BeginLogEntry(memo, RX_PREFIX);
    AppendLogByte(memo, 0x7E);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, "note ");
    AppendLogByte(memo, 0x01);
    Settle();

    EXPECT_EQ(memo.Text(), "\r\n收：7E note 01 ");
    EXPECT_EQ(memo.LineCount(), 2);
}

TEST_F(ShownMemo, ClearingMovesCaretAndViewBackToTheStart) {
    AppendFrames(memo, 500);
    Settle();
    memo.SetSelection({10, 0}, {20, 3});
    memo.ClearLines();
    Settle();

    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.CaretPosition(), (Position{0, 0}));
    EXPECT_EQ(memo.AnchorPosition(), (Position{0, 0}));
    EXPECT_EQ(Bar().maximum(), 0);
    EXPECT_TRUE(memo.IsScrolledToBottom());
}

// ---- The operator edits ----

struct EditCase {
    const char* name;
    std::string text;
    Position anchor;
    Position caret;
    std::function<void(QWidget*)> keys;
    std::string expected;
    Position caretAfter;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class OperatorEdits : public ShownMemo, public ::testing::WithParamInterface<EditCase> {};

TEST_P(OperatorEdits, ChangeTheTextAtTheCaret) {
    const EditCase& c = GetParam();
    Focus();
    memo.AppendText(c.text);
    memo.SetSelection(c.anchor, c.caret);
    c.keys(&memo);
    EXPECT_EQ(memo.Text(), c.expected);
    EXPECT_EQ(memo.CaretPosition(), c.caretAfter);
    EXPECT_EQ(memo.AnchorPosition(), c.caretAfter);
}

void Press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w, key, modifiers);
}

// Types text the way a keyboard layout for it would: one key event carrying the text.
void Type(QWidget* w, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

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
         QTest::keySequence(w, QKeySequence::SelectAll);
         Press(w, Qt::Key_Delete);
     },
     "",
     {0, 0}},
    {"TabIsNeverTyped", "ab", {0, 1}, {0, 1}, [](QWidget* w) { Press(w, Qt::Key_Tab); }, "ab", {0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Memo, OperatorEdits, ::testing::ValuesIn(EDIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShownMemo, UndoAndRedoDoNothing) {
    Focus();
    memo.AppendText("7E 01 ");
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, "abc");
    QTest::keyClick(&memo, Qt::Key_Backspace);
    ASSERT_EQ(memo.Text(), "7E 01 ab");

    for (const QKeySequence::StandardKey key : {QKeySequence::Undo, QKeySequence::Redo}) {
        QTest::keySequence(&memo, key);
        EXPECT_EQ(memo.Text(), "7E 01 ab");
    }
}

TEST_F(ShownMemo, CutAndPasteMoveText) {
    Focus();
    memo.AppendText("one\r\ntwo");
    memo.SetSelection({0, 0}, {1, 0});
    QTest::keySequence(&memo, QKeySequence::Cut);
    if (QGuiApplication::clipboard()->text() != "one\n")
        GTEST_SKIP() << "no clipboard on this platform";
    EXPECT_EQ(memo.Text(), "two");
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keySequence(&memo, QKeySequence::Paste);
    EXPECT_EQ(memo.Text(), "two\r\none\r\n");
}

TEST_F(ShownMemo, CommittedInputMethodTextGoesInButTheCompositionDoesNot) {
    Focus();
    memo.AppendText("7E ");
    memo.SetSelection({0, 3}, {0, 3});

    QInputMethodEvent composing(QStringLiteral("beizhu"), {});
    QApplication::sendEvent(&memo, &composing);
    memo.viewport()->repaint();
    EXPECT_EQ(memo.Text(), "7E ");

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("备注"));
    QApplication::sendEvent(&memo, &commit);
    EXPECT_EQ(memo.Text(), "7E 备注");
    EXPECT_EQ(memo.CaretPosition(), (Position{0, 5}));
}

TEST_F(ShownMemo, ClickAndDoubleClickPlaceTheCaretWhereThePointerIs) {
    Focus();
    memo.AppendText("7E 01 02\r\nAB CD\r\nlast");
    // Where the caret shows at the start of the second line is where a click puts it.
    memo.SetSelection({1, 3}, {1, 3});
    const QPoint spot =
        memo.inputMethodQuery(Qt::ImCursorRectangle).toRect().center() - memo.viewport()->pos();
    memo.SetSelection({0, 0}, {0, 0});

    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::NoModifier, spot + QPoint(1, 0));
    EXPECT_EQ(memo.CaretPosition(), (Position{1, 3}));

    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, Qt::NoModifier, spot + QPoint(4, 0));
    EXPECT_EQ(memo.SelectedText(), "CD");
}

// ---- Focus ----

TEST(MemoFocus, TabAndShiftTabMoveTheFocusInsteadOfTyping) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* memo = new MemoView;
    auto* next = new QLineEdit;
    layout->addWidget(memo);
    layout->addWidget(next);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
    memo->AppendText("7E ");
    memo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo->hasFocus(); }, WAIT_MS));

    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, WAIT_MS));
    QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo->hasFocus(); }, WAIT_MS));
    EXPECT_EQ(memo->Text(), "7E ");
}

// ---- Scrolling ----

TEST_F(ShownMemo, FollowsNewTextWhileAtTheBottom) {
    AppendFrames(memo, 1000);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Bar().maximum() > 0 && Bar().value() == Bar().maximum(); }, WAIT_MS));
    const int before = Bar().maximum();

    AppendFrames(memo, 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > before; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_TRUE(memo.IsScrolledToBottom());
}

struct ScrollUpCase {
    const char* name;
    std::function<void(MemoView&)> scrollUp;
};

void PrintTo(const ScrollUpCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrolledUp : public ShownMemo, public ::testing::WithParamInterface<ScrollUpCase> {};

TEST_P(ScrolledUp, ViewStaysPutWhileTextArrivesAndFollowsAgainAtTheBottom) {
    AppendFrames(memo, 1000);
    Settle();
    GetParam().scrollUp(memo);
    Settle();
    ASSERT_FALSE(memo.IsScrolledToBottom());
    const int top = Bar().value();
    const int before = Bar().maximum();

    AppendFrames(memo, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > before; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), top);
    EXPECT_FALSE(memo.IsScrolledToBottom());

    Bar().setValue(Bar().maximum());
    const int grown = Bar().maximum();
    AppendFrames(memo, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().maximum() > grown; }, WAIT_MS));
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_TRUE(memo.IsScrolledToBottom());
}

const ScrollUpCase SCROLL_UP_CASES[] = {
    {"DraggingTheScrollBar", [](MemoView& m) { m.verticalScrollBar()->setValue(100); }},
    {"TurningTheWheel",
     [](MemoView& m) {
         const QPoint at(10, 10);
         QWheelEvent wheel(at, m.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * 5), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(m.viewport(), &wheel);
     }},
    {"PageUpKey",
     [](MemoView& m) {
         m.setFocus();
         QTest::keyClick(&m, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClick(&m, Qt::Key_PageUp);
         QTest::keyClick(&m, Qt::Key_PageUp);
     }},
};

INSTANTIATE_TEST_SUITE_P(Memo, ScrolledUp, ::testing::ValuesIn(SCROLL_UP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShownMemo, FollowsTheEndOfALineLongerThanTheView) {
    BeginLogEntry(memo, RX_PREFIX);
    for (int i = 0; i < 20000; ++i)
        AppendLogByte(memo, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return memo.LineRowCount(1) > Bar().pageStep() && memo.IsScrolledToBottom(); }, WAIT_MS));
    const int rows = memo.LineRowCount(1);
    for (int i = 0; i < 2000; ++i)
        AppendLogByte(memo, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo.LineRowCount(1) > rows; }, WAIT_MS));
    EXPECT_TRUE(memo.IsScrolledToBottom());
    EXPECT_EQ(Bar().value(), Bar().maximum());
}

struct ReshapeCase {
    const char* name;
    std::function<void(MemoView&)> reshape;
};

void PrintTo(const ReshapeCase& c, std::ostream* os) {
    *os << c.name;
}

class Reshaped : public ShownMemo, public ::testing::WithParamInterface<ReshapeCase> {};

TEST_P(Reshaped, ViewAtTheBottomStaysThereAndRowsFollowTheNewShape) {
    AppendFrames(memo, 2000);
    memo.AppendText(Repeat("7E 01 02 ", 200));
    Settle();
    const int rowsBefore = memo.LineRowCount(2000);

    GetParam().reshape(memo);
    Settle();

    EXPECT_TRUE(memo.IsScrolledToBottom());
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_NE(memo.LineRowCount(2000), rowsBefore);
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
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoShownLater, ShowsTheEndOfWhatArrivedBeforeItWasShown) {
    MemoView memo;
    AppendFrames(memo, 1000);
    QCoreApplication::processEvents();
    memo.resize(329, 465);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo, WAIT_MS));
    memo.viewport()->repaint();

    EXPECT_TRUE(memo.IsScrolledToBottom());
    EXPECT_GT(memo.verticalScrollBar()->maximum(), 900);
    EXPECT_EQ(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
}

// A long line is laid out in segments; it must wrap exactly as if laid out in one piece.
TEST_F(ShownMemo, LongLinesWrapAsIfLaidOutWhole) {
    const std::string line = "收：" + Repeat("7E 01 02 ", 600) + Repeat("X", 3000) + Repeat(" 中文", 700);
    memo.AppendText(line);
    Settle();

    QTextLayout whole(QString::fromStdString(line), memo.font(), memo.viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    int rows = 0;
    for (QTextLine row = whole.createLine(); row.isValid(); row = whole.createLine(), ++rows)
        row.setLineWidth(memo.viewport()->width() - 2 * MemoView::TEXT_MARGIN);
    whole.endLayout();

    EXPECT_EQ(memo.LineRowCount(0), rows);
}

TEST_F(ShownMemo, WithoutWrappingALineIsOneRowAndScrollsSideways) {
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.AppendText(Repeat("7E 01 02 ", 400));
    Settle();
    EXPECT_EQ(memo.LineRowCount(0), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo.horizontalScrollBar()->maximum() > 0; }, WAIT_MS));

    memo.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Settle();
    EXPECT_GT(memo.LineRowCount(0), 1);
    EXPECT_EQ(memo.horizontalScrollBar()->maximum(), 0);
}

// ---- The line storage, against a plain list of lines ----

std::string JoinModel(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// The store against a plain list of lines, through appends and edits big and small, with enough text
// for many chunks.
TEST(MemoLinesStorage, MatchesAPlainListOfLinesThroughAppendsAndEdits) {
    MemoLines store;
    std::vector<std::string> model{""};
    std::mt19937 random(20240611);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto append = [&] {
        const std::string piece = Repeat(pick(2) ? "7E " : "收", static_cast<int>(pick(20)) + 1);
        store.Append(piece);
        model.back() += piece;
    };
    const auto lineBreak = [&] {
        store.AppendLineBreak();
        model.emplace_back();
    };
    const auto replace = [&] {
        const std::size_t fromLine = pick(model.size());
        const std::size_t span = pick(10) == 0 ? pick(3000) : pick(3);
        const std::size_t toLine = std::min(model.size() - 1, fromLine + span);
        // Byte offsets at character starts: the lines hold "7E " and the three-byte "收".
        const auto charStart = [&](const std::string& line, std::size_t at) {
            while (at > 0 && at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
                --at;
            return at;
        };
        const std::size_t fromByte = charStart(model[fromLine], pick(model[fromLine].size() + 1));
        const std::size_t toByte =
            fromLine == toLine
                ? charStart(model[toLine], fromByte + pick(model[toLine].size() - fromByte + 1))
                : charStart(model[toLine], pick(model[toLine].size() + 1));
        static const char* const TEXTS[] = {"", "x", "ab\ncd", "\n", "\n\n"};
        const std::string text = TEXTS[pick(5)];
        store.Replace(static_cast<qsizetype>(fromLine), fromByte, static_cast<qsizetype>(toLine), toByte,
                      text);
        const std::string joined = model[fromLine].substr(0, fromByte) + text + model[toLine].substr(toByte);
        std::vector<std::string> pieces;
        for (std::size_t at = 0;;) {
            const std::size_t lf = joined.find('\n', at);
            pieces.push_back(joined.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
            if (lf == std::string::npos)
                break;
            at = lf + 1;
        }
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(fromLine),
                    model.begin() + static_cast<std::ptrdiff_t>(toLine) + 1);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(fromLine), pieces.begin(), pieces.end());
    };

    for (int i = 0; i < 20000; ++i) {
        append();
        lineBreak();
    }
    for (int step = 0; step < 3000; ++step) {
        const std::size_t action = pick(10);
        if (action < 6)
            replace();
        else if (action < 8)
            append();
        else
            lineBreak();
        ASSERT_EQ(store.LineCount(), static_cast<qsizetype>(model.size())) << "step " << step;
        for (int probe = 0; probe < 20; ++probe) {
            const std::size_t line = pick(model.size());
            ASSERT_EQ(store.Line(static_cast<qsizetype>(line)), model[line])
                << "step " << step << " line " << line;
        }
        ASSERT_EQ(store.Line(store.LineCount() - 1), model.back()) << "step " << step;
    }
    EXPECT_EQ(store.Joined("\n"), JoinModel(model));

    store.Clear();
    EXPECT_EQ(store.LineCount(), 1);
    EXPECT_EQ(store.Joined("\r\n"), "");
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtimeDir;
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        char dir[] = "/tmp/acprobe-memo-test-XXXXXX";
        if (mkdtemp(dir) != nullptr) { // mkdtemp makes it 0700
            runtimeDir = dir;
            setenv("XDG_RUNTIME_DIR", dir, 1);
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!runtimeDir.empty())
        rmdir(runtimeDir.c_str());
    return result;
}
