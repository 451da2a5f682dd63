#include "MainWindowFixture.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <filesystem>
#include <functional>
#include <vector>

namespace {

struct ControlRow {
    const char* Name;
    const char* QtClass;
    QRect Bounds;
    QString Text; // caption, edit text, or the text a list shows
    int TabOrder; // -1: not a tab stop
    int FontPixels;
};

// Every control of the first window: where it is, what it says, and where Tab takes the operator.
const std::vector<ControlRow>& FirstWindow() {
    static const std::vector<ControlRow> ROWS{
        {"Label1", "QLabel", {32, 16, 52, 16}, "主机地址", -1, 13},
        {"Label2", "QLabel", {16, 40, 65, 16}, "遥控器地址", -1, 13},
        {"Label9", "QLabel", {8, 64, 81, 16}, "机型（0--99）", -1, 13},
        {"Label10", "QLabel", {56, 184, 26, 16}, "风向", -1, 13},
        {"Label11", "QLabel", {56, 160, 26, 16}, "风量", -1, 13},
        {"Label12", "QLabel", {40, 136, 39, 16}, "温度值", -1, 13},
        {"Label13", "QLabel", {56, 112, 26, 16}, "电源", -1, 13},
        {"Label14", "QLabel", {40, 88, 39, 16}, "模式值", -1, 13},
        {"Label3", "QLabel", {24, 224, 60, 12}, "通信端口：", -1, 12},
        {"Edit1", "QLineEdit", {88, 8, 145, 24}, "0", 0, 13},
        {"Edit2", "QLineEdit", {88, 32, 145, 24}, "0", 1, 13},
        {"Button1", "QPushButton", {88, 304, 145, 25}, "状态设置", 2, 13},
        {"Edit3", "QLineEdit", {88, 56, 145, 24}, "0", 3, 13},
        {"ComboBox2", "QComboBox", {88, 80, 145, 24}, "制冷（000）", 4, 13},
        {"ComboBox3", "QComboBox", {88, 104, 145, 24}, "开机（1）", 5, 13},
        {"ComboBox4", "QComboBox", {88, 128, 145, 24}, "24（1000）", 6, 13},
        {"ComboBox5", "QComboBox", {88, 152, 145, 24}, "自动（0000）", 7, 13},
        {"ComboBox6", "QComboBox", {88, 176, 145, 24}, "角度1（0000）", 8, 13},
        {"Button2", "QPushButton", {88, 352, 145, 25}, "取遥控器设置", 9, 13},
        {"Button3", "QPushButton", {88, 400, 145, 25}, "取遥控器版本", 10, 13},
        {"Memo1", "MemoView", {248, 8, 329, 465}, "", 11, 12},
        {"ComboBox1", "QComboBox", {88, 216, 145, 20}, "COM2", 12, 12},
        {"Button4", "QPushButton", {88, 256, 65, 25}, "打开端口", 13, 13},
        {"Button5", "QPushButton", {88, 448, 145, 25}, "清除结果", 14, 12},
        {"Button6", "QPushButton", {160, 256, 73, 25}, "关闭端口", 15, 12},
    };
    return ROWS;
}

QString ShownText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    return {};
}

TEST_F(MainWindowTest, FirstWindowShowsEveryControlInPlace) {
    QWidget* window = Window->Widget();
    EXPECT_EQ(window->windowTitle(), "Ferravox[Quillorn   网址：www.ferravox.example]");
    EXPECT_EQ(window->size(), QSize(589 - 8, 510 - 27));
    EXPECT_EQ(window->font().pixelSize(), 12);
    EXPECT_TRUE(window->font().families().contains("宋体"));
    EXPECT_FALSE(window->windowIcon().isNull()) << "the program's icon did not reach the window";
    for (const auto& row : FirstWindow()) {
        SCOPED_TRACE(row.Name);
        auto* widget = window->findChild<QWidget*>(row.Name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(row.QtClass)) << widget->metaObject()->className();
        EXPECT_EQ(widget->geometry(), row.Bounds);
        const QString shown = widget == Window->Memo1->Widget()
                                  ? QString::fromStdString(Window->Memo1->Text())
                                  : ShownText(widget);
        EXPECT_EQ(shown, row.Text);
        EXPECT_EQ(widget->font().pixelSize(), row.FontPixels);
        EXPECT_EQ(widget->focusPolicy() != Qt::NoFocus, row.TabOrder >= 0);
        EXPECT_TRUE(widget->isVisible());
    }
}

TEST_F(MainWindowTest, ListsOfferTheirEntriesAndPortSelectorAcceptsTyping) {
    struct ListRow {
        TComboBox* TForm1::*List;
        std::vector<std::string> Entries;
        bool Editable;
    };
    const std::vector<ListRow> lists{
        {&TForm1::ComboBox2,
         {"制冷（000）", "抽湿（001）", "送风（010）", "制热（011）", "自动（100）", "无效（101）"},
         false},
        {&TForm1::ComboBox3, {"关机（0）", "开机（1）"}, false},
        {&TForm1::ComboBox4,
         {"16（0000）", "17（0001）", "18（0010）", "19（0011）", "20（0100）", "21（0101）", "22（0110）",
          "23（0111）", "24（1000）", "25（1001）", "26（1010）", "27（1011）", "28（1100）", "29（1101）",
          "30（1110）", "无效（1111）"},
         false},
        {&TForm1::ComboBox5, {"自动（0000）", "小（0001）", "中（0010）", "大（0011）"}, false},
        {&TForm1::ComboBox6, {"角度1（0000）", "角度2（0001）", "角度3（0010）", "角度4（0011）"}, false},
        {&TForm1::ComboBox1, {"COM1", "COM2"}, true},
    };
    for (const auto& row : lists) {
        TComboBox* list = Window->*row.List;
        SCOPED_TRACE(list->Name());
        EXPECT_EQ(list->Items(), row.Entries);
        EXPECT_EQ(list->Editable(), row.Editable);
    }
}

TEST_F(MainWindowTest, StartsWithDefaultsAnEmptyLogAndNoMessage) {
    EXPECT_EQ(Window->Edit1->Text(), "0");
    EXPECT_EQ(Window->Edit2->Text(), "0");
    EXPECT_EQ(Window->Edit3->Text(), "0");
    EXPECT_EQ(Window->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(Window->ComboBox2->ItemIndex(), 0);
    EXPECT_EQ(Window->ComboBox3->ItemIndex(), 1);
    EXPECT_EQ(Window->ComboBox4->ItemIndex(), 8);
    EXPECT_EQ(Window->ComboBox5->ItemIndex(), 0);
    EXPECT_EQ(Window->ComboBox6->ItemIndex(), 0);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_EQ(Window->Timer1->Interval(), 50);
    EXPECT_TRUE(Window->Timer1->Enabled());
    // A few ticks pass with no port open: still no message and an empty log.
    ASSERT_TRUE(WaitForTicks(4));
    EXPECT_TRUE(Messages.Shown.empty());
    EXPECT_EQ(Log(), "");
}

TEST_F(MainWindowTest, TabWalksTheControlsInTheDesignsOrderAndLeavesTheLog) {
    QWidget* window = Window->Widget();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    std::vector<const ControlRow*> stops;
    for (const auto& row : FirstWindow())
        if (row.TabOrder >= 0)
            stops.push_back(&row);
    std::ranges::sort(stops, {}, &ControlRow::TabOrder);
    window->findChild<QWidget*>(stops.front()->Name)->setFocus();
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // An editable combo box focuses its line edit, which belongs to it.
        QWidget* focused = QApplication::focusWidget();
        while (focused && focused->objectName().isEmpty())
            focused = focused->parentWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), stops[i]->Name);
    }
    EXPECT_EQ(Log(), "") << "Tab was typed into the log";
}

// Entering a field selects its text, so what the operator types replaces it: as the window's first focus,
// by Tab and by Shift+Tab. A click places the caret where it lands instead.
TEST_F(MainWindowTest, EnteringAFieldSelectsItsTextSoTypingReplacesIt) {
    QWidget* window = Window->Widget();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    struct Step {
        const char* Name;
        std::function<void()> Enter;
        TEdit* TForm1::*Field;
        std::string Text;
    };
    const std::vector<Step> steps{
        {"the window's first focus", [] {}, &TForm1::Edit1, "5"},
        {"Tab", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }, &TForm1::Edit2, "5"},
        {"Shift+Tab",
         [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier); },
         &TForm1::Edit1, "5"},
        {"a click at the end of the text",
         [&] {
             QWidget* edit = Window->Edit3->Widget();
             QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
         },
         &TForm1::Edit3, "05"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Enter();
        ASSERT_EQ(QApplication::focusWidget(), (Window->*step.Field)->Widget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
        EXPECT_EQ((Window->*step.Field)->Text(), step.Text);
    }
}

TEST_F(MainWindowTest, ResizingGrowsOnlyTheLog) {
    std::vector<std::pair<QWidget*, QRect>> before;
    for (auto* child : Window->Widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        before.emplace_back(child, child->geometry());
    Window->Widget()->resize(Window->Widget()->width() + 200, Window->Widget()->height() + 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->Memo1->Widget()->width() == 329 + 200; }, WAIT_MS));
    for (const auto& [child, bounds] : before) {
        SCOPED_TRACE(child->objectName().toStdString());
        if (child == Window->Memo1->Widget())
            EXPECT_EQ(child->geometry(), QRect(248, 8, 329 + 200, 465 + 150));
        else
            EXPECT_EQ(child->geometry(), bounds);
    }
}

// Pixels of the picture inside place dark enough to be the ink of text (frames, focus rings and
// backgrounds are lighter).
int TextInk(const QImage& picture, const QRect& place) {
    int ink = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
            ink += qGray(picture.pixel(x, y)) < 96 ? 1 : 0;
    return ink;
}

// A picture of the first window for anyone to look at (and for the README). The saved picture is what
// the operator sees: every control's text in ink at its place, and the empty log as a blank pane.
TEST_F(MainWindowTest, WritesAScreenshotOfTheFirstWindow) {
    const char* folder = std::getenv("ACPROBE_SCREENSHOT_DIR");
    const std::filesystem::path path =
        std::filesystem::path(folder ? folder : ACPROBE_SCREENSHOT_FOLDER) / "acprobe-window.png";
    QWidget* window = Window->Widget();
    ASSERT_TRUE(window->grab().save(QString::fromStdString(path.string())));
    std::cout << "screenshot: " << path << '\n';

    const QImage saved(QString::fromStdString(path.string()));
    ASSERT_FALSE(saved.isNull());
    // One logical pixel of the window to one pixel of the picture, as on the design's 96 dpi screen.
    const QImage picture = saved.scaled(window->size()).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(saved.size(), window->size() * window->devicePixelRatio());
    for (const auto& row : FirstWindow()) {
        SCOPED_TRACE(row.Name);
        auto* widget = window->findChild<QWidget*>(row.Name);
        ASSERT_NE(widget, nullptr);
        if (auto* log = qobject_cast<QAbstractScrollArea*>(widget)) {
            // The log's pane is one color: nothing is written in it yet.
            QWidget* pane = log->viewport();
            const QRect inside(pane->mapTo(window, QPoint(0, 0)), pane->size());
            const QRgb blank = picture.pixel(inside.topLeft());
            int other = 0;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    other += picture.pixel(x, y) != blank ? 1 : 0;
            EXPECT_EQ(other, 0);
            continue;
        }
        // A list's arrow is dark too: only the part left of it holds the text.
        QRect text = row.Bounds;
        if (qobject_cast<QComboBox*>(widget) != nullptr)
            text.setRight(text.right() - text.height());
        // A single digit of 13 pixels leaves a few dozen pixels of ink.
        EXPECT_GE(TextInk(picture, text), 12) << "no text where " << row.Name << " stands";
    }
    // Between the controls the window is bare.
    EXPECT_EQ(TextInk(picture, QRect(8, 240, 72, 56)), 0);
}

} // namespace
