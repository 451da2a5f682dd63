// A screen reader reads the traffic log of the real window: walking the window's accessibility tree, it
// finds the log as an editable multi-line text, and the text it reads is the log, character by character
// as the operator sees it.
#include "MainWindowFixture.h"
#include "TrafficLog.h"

#include <QAccessible>

#include <cstdint>
#include <functional>

namespace {

// The first object under root (depth first) that matches.
QAccessibleInterface* Find(QAccessibleInterface* root,
                           const std::function<bool(QAccessibleInterface*)>& matches) {
    if (root == nullptr)
        return nullptr;
    if (matches(root))
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = Find(root->child(i), matches))
            return found;
    }
    return nullptr;
}

TEST_F(MainWindowTest, ScreenReadersFindTheLogInTheWindowAndReadItsText) {
    // A sent and a received entry, written as the program writes them.
    LogText& trafficLog = Window->TrafficLog();
    BeginLogEntry(trafficLog, TX_PREFIX);
    for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x13, 0x00, 0x00, 0x16})
        AppendLogByte(trafficLog, b);
    BeginLogEntry(trafficLog, RX_PREFIX);
    for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x03})
        AppendLogByte(trafficLog, b);

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Window->Widget());
    QAccessibleInterface* log = Find(window, [](QAccessibleInterface* a) {
        return a->role() == QAccessible::EditableText && a->state().multiLine;
    });
    ASSERT_NE(log, nullptr) << "no multi-line text in the window";
    EXPECT_EQ(log->object(), Window->Memo1->Widget());
    EXPECT_TRUE(log->state().editable);
    EXPECT_TRUE(log->state().focusable);

    QAccessibleTextInterface* text = log->textInterface();
    ASSERT_NE(text, nullptr);
    const QString expected =
        QString::fromStdString(Log()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(expected.startsWith(QStringLiteral("\n发：7E ")));
    EXPECT_EQ(text->text(0, text->characterCount()), expected);
    int start = 0, end = 0;
    EXPECT_EQ(text->textAtOffset(text->characterCount(), QAccessible::ParagraphBoundary, &start, &end),
              QStringLiteral("收：7E 01 02 03 "));
    EXPECT_EQ(end, text->characterCount());

    // Each entry's prefix reads as two characters, its sign and the fullwidth colon, and the first
    // byte's digits follow at the third.
    const struct {
        int LineStart;
        QString Characters;
    } entries[] = {{1, QStringLiteral("发：7")}, {start, QStringLiteral("收：7")}};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.Characters.toStdString());
        for (int k = 0; k < entry.Characters.size(); ++k) {
            int from = 0, to = 0;
            EXPECT_EQ(text->textAtOffset(entry.LineStart + k, QAccessible::CharBoundary, &from, &to),
                      entry.Characters.at(k));
            EXPECT_EQ(from, entry.LineStart + k);
        }
    }
}

} // namespace
