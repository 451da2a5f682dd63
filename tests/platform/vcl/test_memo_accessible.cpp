// Screen readers read the log memo as an editable multi-line text whose text is the log, with its caret
// and selection, and hear of every change through an event that carries the change only.
#include "MemoAccessibleEvents.h"
#include "ShownMemo.h"

#include <QAccessible>
#include <QAccessibleEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The log as a screen reader gets it: lines joined by '\n'.
QString LogText(const MemoView& memo) {
    return QString::fromStdString(memo.Text()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Where each line starts in that text.
int LineStart(const QString& text, int line) {
    int at = 0;
    for (int l = 0; l < line; ++l)
        at = static_cast<int>(text.indexOf(u'\n', at)) + 1;
    return at;
}

class ReadByScreenReaders : public ShownMemo {
protected:
    QAccessibleInterface& Interface() {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&Memo);
        EXPECT_NE(accessible, nullptr);
        return *accessible;
    }
    QAccessibleTextInterface& Text() { return *Interface().textInterface(); }
};

TEST_F(ReadByScreenReaders, AsAnEditableMultiLineTextWhoseTextIsTheLog) {
    AppendFrames(Log, 30);
    Memo.AppendText(" 中文 \xF0\x9F\x98\x80");
    Settle();
    QAccessibleInterface& accessible = Interface();
    EXPECT_EQ(accessible.role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible.state().multiLine);
    EXPECT_TRUE(accessible.state().editable);
    EXPECT_FALSE(accessible.state().readOnly);
    ASSERT_NE(accessible.textInterface(), nullptr);
    ASSERT_NE(accessible.editableTextInterface(), nullptr);

    const QString expected = LogText(Memo);
    EXPECT_EQ(Text().characterCount(), expected.size());
    EXPECT_EQ(Text().text(0, Text().characterCount()), expected);
    EXPECT_EQ(accessible.text(QAccessible::Value), expected);
    EXPECT_EQ(
        Text().text(LineStart(expected, 3) + 2, LineStart(expected, 4) + 4),
        expected.mid(LineStart(expected, 3) + 2, LineStart(expected, 4) + 4 - (LineStart(expected, 3) + 2)));
}

TEST_F(ReadByScreenReaders, CaretSelectionAndTheLineWordAndCharacterAtAPlace) {
    AppendFrames(Log, 30);
    Settle();
    const QString expected = LogText(Memo);
    Memo.SetSelection({2, 3}, {3, 5});
    const int caret = LineStart(expected, 3) + 5; // in "收：7E 01 02 ...", before "01"
    EXPECT_EQ(Text().cursorPosition(), caret);
    ASSERT_EQ(Text().selectionCount(), 1);
    int start = 0, end = 0;
    Text().selection(0, &start, &end);
    EXPECT_EQ(start, LineStart(expected, 2) + 3);
    EXPECT_EQ(end, caret);

    const QString line =
        expected.mid(LineStart(expected, 3), LineStart(expected, 4) - LineStart(expected, 3));
    EXPECT_EQ(Text().textAtOffset(caret, QAccessible::ParagraphBoundary, &start, &end), line);
    EXPECT_EQ(start, LineStart(expected, 3));
    EXPECT_EQ(Text().textAtOffset(caret, QAccessible::LineBoundary, &start, &end), line)
        << "the line fits one row";
    EXPECT_EQ(Text().textAtOffset(caret, QAccessible::WordBoundary, &start, &end), "01");
    EXPECT_EQ(start, caret);
    EXPECT_EQ(Text().textBeforeOffset(caret, QAccessible::WordBoundary, &start, &end), " ");
    EXPECT_EQ(Text().textAfterOffset(caret, QAccessible::WordBoundary, &start, &end), " ");
    EXPECT_EQ(Text().textAtOffset(caret, QAccessible::CharBoundary, &start, &end), "0");
    EXPECT_EQ(Text().textAtOffset(LineStart(expected, 4) - 1, QAccessible::CharBoundary, &start, &end), "\n");
    EXPECT_EQ(Text().textAtOffset(expected.size(), QAccessible::CharBoundary, &start, &end), "");

    Text().setCursorPosition(LineStart(expected, 5) + 2);
    EXPECT_EQ(Memo.CaretPosition(), (MemoView::Position{5, 2}));
    EXPECT_EQ(Text().selectionCount(), 0);
}

TEST_F(ReadByScreenReaders, WhereACharacterShowsOnScreenAndBack) {
    AppendFrames(Log, 100);
    Settle();
    const QString expected = LogText(Memo);
    const int offset = LineStart(expected, 100) + 4; // on the last line, which shows
    const QRect rect = Text().characterRect(offset);
    ASSERT_TRUE(rect.isValid());
    EXPECT_TRUE(Memo.viewport()->rect().contains(Memo.viewport()->mapFromGlobal(rect.center())));
    EXPECT_EQ(Text().offsetAtPoint(rect.center()), offset);
    EXPECT_FALSE(Text().characterRect(LineStart(expected, 3)).isValid()) << "line 3 is far above the view";
}

// A log of many chunks ending in a long line: the text between two places is right where they sit
// on either side of a chunk's end, inside the long line and across its start; offsets outside the
// text (negative, past its end, the largest int) are answered as the text's ends, never read past it.
TEST_F(ReadByScreenReaders, TextBetweenPlacesAcrossChunksAndALongLineAndOffsetsOutsideTheText) {
    AppendFrames(Log, 4000); // about 160 kB: several chunks
    BeginLogEntry(Log, RX_PREFIX);
    for (int i = 0; i < 100'000; ++i) // a line of 300,000 characters, longer than a chunk
        AppendLogByte(Log, static_cast<std::uint8_t>(i % 0x7D));
    Memo.AppendText(" 中文 \xF0\x9F\x98\x80");
    Settle();
    const QString expected = LogText(Memo);
    const int count = Text().characterCount();
    ASSERT_EQ(count, expected.size());
    const int longLine = LineStart(expected, 4001);
    // Around every 997th line start of the short lines (chunk ends among them), into and through the
    // long line, and to the end.
    std::vector<std::pair<int, int>> ranges;
    for (int line = 1; line < 4000; line += 997)
        ranges.emplace_back(LineStart(expected, line) - 3, LineStart(expected, line + 1) + 5);
    ranges.emplace_back(longLine - 40, longLine + 1000);
    ranges.emplace_back(longLine + 150'000, longLine + 151'000);
    ranges.emplace_back(count - 1000, count);
    ranges.emplace_back(LineStart(expected, 3999), longLine + 2);
    for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(from);
        EXPECT_EQ(Text().text(from, to), expected.mid(from, to - from));
    }

    // The long line's last characters show: each has its place on screen, where a pointer finds it.
    for (int offset = count - 600; offset < count; offset += 7) {
        SCOPED_TRACE(offset);
        const QRect rect = Text().characterRect(offset);
        ASSERT_TRUE(rect.isValid());
        EXPECT_TRUE(Memo.viewport()->rect().contains(Memo.viewport()->mapFromGlobal(rect.center())));
        if (rect.width() > 1) { // not the blank a row wrapped at
            EXPECT_EQ(Text().offsetAtPoint(rect.center()), offset);
        }
    }
    EXPECT_FALSE(Text().characterRect(longLine + 1000).isValid()) << "far above the view in the long line";

    const int outside[] = {-1, -1000, count, count + 1, std::numeric_limits<int>::max()};
    for (const int offset : outside) {
        SCOPED_TRACE(offset);
        int start = -1, end = -1;
        EXPECT_EQ(Text().textAtOffset(offset, QAccessible::CharBoundary, &start, &end),
                  offset < 0 ? expected.left(1) : QString());
        EXPECT_EQ(Text().text(offset, std::numeric_limits<int>::max()), offset < 0 ? expected : QString());
        const QRect rect = Text().characterRect(offset);
        if (offset >= count) { // the end of the text, which shows
            ASSERT_TRUE(rect.isValid());
            EXPECT_TRUE(Memo.viewport()->rect().contains(Memo.viewport()->mapFromGlobal(rect.center())));
        } else {
            EXPECT_FALSE(rect.isValid()) << "the start of the text is far above the view";
        }
    }
}

TEST_F(ReadByScreenReaders, ChangeTheTextAsTheOperatorWould) {
    Memo.AppendText("7E 01");
    Settle();
    QAccessibleEditableTextInterface& editable = *Interface().editableTextInterface();
    editable.insertText(2, "X");
    EXPECT_EQ(Memo.Text(), "7EX 01");
    editable.deleteText(0, 1);
    EXPECT_EQ(Memo.Text(), "EX 01");
    editable.replaceText(0, 2, "a\nb");
    EXPECT_EQ(Memo.Text(), "a\r\nb 01");
    EXPECT_EQ(Text().cursorPosition(), 3);
}

// ---- Events, while an assistive tool listens ----

struct Heard {
    QAccessible::Event Type;
    int Position;
    QString Text; // inserted (or, for a removal, as many characters as went)

    friend bool operator==(const Heard&, const Heard&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Heard& h) {
        return os << h.Type << " at " << h.Position << " \"" << h.Text.toStdString() << '"';
    }
};

std::vector<Heard> HeardEvents;
const QObject* Listened = nullptr;

void Hear(QAccessibleEvent* event) {
    if (event->object() != Listened)
        return;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        HeardEvents.push_back({event->type(), inserted->changePosition(), inserted->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        HeardEvents.push_back(
            {event->type(), removed->changePosition(), QString(removed->textRemoved().size(), u'.')});
        break;
    }
    case QAccessible::TextCaretMoved:
        HeardEvents.push_back(
            {event->type(), static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition(), {}});
        break;
    default:
        break;
    }
}

class HeardByScreenReaders : public ShownMemo {
protected:
    void SetUp() override {
        ShownMemo::SetUp();
        HeardEvents.clear();
        Listened = &Memo;
        memo_accessibility::ListenInstead(&Hear); // as a screen reader would, through the platform
    }
    void TearDown() override {
        memo_accessibility::ListenInstead(nullptr);
        Listened = nullptr;
    }
    std::vector<Heard> Inserts() const {
        std::vector<Heard> inserts;
        for (const Heard& heard : HeardEvents)
            if (heard.Type == QAccessible::TextInserted)
                inserts.push_back(heard);
        return inserts;
    }
};

TEST_F(HeardByScreenReaders, EachBurstOfAppendsIsOneInsertCarryingTheBurst) {
    AppendFrames(Log, 3);
    Memo.Settle();
    const QString first = LogText(Memo);
    ASSERT_EQ(Inserts(), (std::vector<Heard>{{QAccessible::TextInserted, 0, first}}));

    AppendFrames(Log, 1);
    AppendLogByte(Log, 0x55);
    Memo.Settle();
    const QString second = LogText(Memo);
    EXPECT_EQ(Inserts().back(),
              (Heard{QAccessible::TextInserted, static_cast<int>(first.size()), second.mid(first.size())}));
    EXPECT_EQ(Inserts().size(), 2u);
    EXPECT_EQ(Inserts().back().Text, "\n收：7E 01 02 03 04 05 06 07 08 09 0A 0B 55 ");
}

TEST_F(HeardByScreenReaders, TypingDeletingAndClearing) {
    Memo.AppendText("7E 01");
    Memo.Settle();
    Focus();
    HeardEvents.clear();
    QTest::keyClick(&Memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&Memo, "AB");
    QTest::keyClick(&Memo, Qt::Key_Backspace);
    const std::vector<Heard> expected{
        {QAccessible::TextCaretMoved, 5, {}}, {QAccessible::TextInserted, 5, "A"},
        {QAccessible::TextCaretMoved, 6, {}}, {QAccessible::TextInserted, 6, "B"},
        {QAccessible::TextCaretMoved, 7, {}}, {QAccessible::TextRemoved, 6, "."},
        {QAccessible::TextCaretMoved, 6, {}},
    };
    EXPECT_EQ(HeardEvents, expected);

    HeardEvents.clear();
    Memo.ClearLines();
    ASSERT_FALSE(HeardEvents.empty());
    EXPECT_EQ(HeardEvents.back(), (Heard{QAccessible::TextRemoved, 0, "......"})) << "7E 01A went";
}

} // namespace
