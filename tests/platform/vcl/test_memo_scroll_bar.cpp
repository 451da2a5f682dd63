// The memo's scroll bars paint in bands across their length: each looks, pixel for pixel, as the toolkit's
// own bar in the same place and state, on screen and painted afresh.
#include "MemoScrollBar.h"
#include "WaitUntil.h"
#include "WidgetPictures.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

constexpr int WAIT_MS = static_cast<int>(WAIT_LIMIT.count());

struct BarLook {
    const char* Name;
    Qt::Orientation Orientation;
    int Length;
    int Maximum;
    int Value;
    bool Enabled;
    double PressedAt; // where along the bar a button is held, 0 to 1; below 0: none
};

void PrintTo(const BarLook& c, std::ostream* os) {
    *os << c.Name;
}

// How many pixels differ (the sizes being the same).
int Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

class BarLooks : public ::testing::TestWithParam<BarLook> {};

TEST_P(BarLooks, AsTheToolkitsOwnBar) {
    const BarLook& c = GetParam();
    QWidget window;
    window.resize(1000, 1000);
    auto* memoBar = new MemoScrollBar(c.Orientation, &window);
    auto* ownBar = new QScrollBar(c.Orientation, &window);
    const bool vertical = c.Orientation == Qt::Vertical;
    const QSize size = vertical ? QSize(16, c.Length) : QSize(c.Length, 16);
    // Away from the window's corner, where the pointer may be (a bar under it looks otherwise).
    memoBar->setGeometry(QRect(QPoint(100, 100), size));
    ownBar->setGeometry(QRect(vertical ? QPoint(140, 100) : QPoint(100, 140), size));
    memoBar->Follow(c.Maximum, 20, 1, c.Value);
    ownBar->setRange(0, c.Maximum);
    ownBar->setPageStep(20);
    ownBar->setValue(c.Value);
    for (QScrollBar* bar : {static_cast<QScrollBar*>(memoBar), ownBar})
        bar->setEnabled(c.Enabled);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, WAIT_MS));
    if (c.PressedAt >= 0)
        for (QScrollBar* bar : {static_cast<QScrollBar*>(memoBar), ownBar}) {
            const int along = static_cast<int>(c.PressedAt * (c.Length - 1));
            QTest::mousePress(bar, Qt::LeftButton, {}, vertical ? QPoint(8, along) : QPoint(along, 8));
        }
    QCoreApplication::processEvents();
    ASSERT_EQ(memoBar->underMouse(), ownBar->underMouse());
    EXPECT_EQ(memoBar->value(), ownBar->value());
    EXPECT_EQ(Differing(PartOnScreen(window, *memoBar), PartOnScreen(window, *ownBar)), 0) << "on screen";
    EXPECT_EQ(Differing(PaintedAfresh(*memoBar), PaintedAfresh(*ownBar)), 0) << "painted afresh";
    if (c.PressedAt >= 0)
        for (QScrollBar* bar : {static_cast<QScrollBar*>(memoBar), ownBar})
            QTest::mouseRelease(bar, Qt::LeftButton);
}

// The log pane's bars (449 and 313 pixels long), a tall and a short one; a bar with nothing to scroll, a
// handle at the start, in the middle, at the end and one of the least length; disabled; an arrow and the
// groove held down.
const BarLook BAR_LOOKS[] = {
    {"LogPaneNothingToScroll", Qt::Vertical, 449, 0, 0, true, -1},
    {"LogPaneAtTheStart", Qt::Vertical, 449, 1000, 0, true, -1},
    {"LogPaneInTheMiddle", Qt::Vertical, 449, 1000, 500, true, -1},
    {"LogPaneAtTheEnd", Qt::Vertical, 449, 1000, 1000, true, -1},
    {"LogPaneShortestHandle", Qt::Vertical, 449, 1000000, 333333, true, -1},
    {"LogPaneDisabled", Qt::Vertical, 449, 1000, 500, false, -1},
    {"LogPaneForwardArrowHeld", Qt::Vertical, 449, 1000, 500, true, 1.0},
    {"LogPaneGrooveHeld", Qt::Vertical, 449, 1000, 500, true, 0.2},
    {"TallInTheMiddle", Qt::Vertical, 880, 1000, 500, true, -1},
    {"ShortInTheMiddle", Qt::Vertical, 50, 1000, 500, true, -1},
    {"SidewaysNothingToScroll", Qt::Horizontal, 313, 0, 0, true, -1},
    {"SidewaysInTheMiddle", Qt::Horizontal, 313, 1000, 500, true, -1},
    {"SidewaysBackArrowHeld", Qt::Horizontal, 313, 1000, 500, true, 0.0},
    {"WideAtTheEnd", Qt::Horizontal, 880, 1000, 1000, true, -1},
};

INSTANTIATE_TEST_SUITE_P(Memo, BarLooks, ::testing::ValuesIn(BAR_LOOKS),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
