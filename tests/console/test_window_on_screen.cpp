// The main window opens wholly on the free area of its screen, whatever the screen's size and scale: the
// suite runs on an 800x800 screen at scale 1 and on a 1280x1024 screen at scale 2, where the
// design's place would put the bottom row of buttons off screen.
#include "MainWindowFixture.h"

#include <QScreen>

namespace {

TEST_F(MainWindowTest, TheWindowAndEveryControlOpenOnTheAvailableScreen) {
    QWidget* window = Window->Widget();
    const QRect available = window->screen()->availableGeometry();
    SCOPED_TRACE("available screen " + std::to_string(available.width()) + "x" +
                 std::to_string(available.height()));
    EXPECT_TRUE(available.contains(window->frameGeometry()));
    const auto controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(controls.isEmpty());
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        EXPECT_TRUE(available.contains(onScreen));
    }
}

} // namespace
