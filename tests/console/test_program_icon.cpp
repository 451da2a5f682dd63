// The program's icon, built into it (the one the package installs): the main window shows it, in the sizes
// task bars and title bars ask for (and, from right after its first frame, the large ones switchers and docks
// take), whether the program runs from the package or from its build.
#include "MainWindowFixture.h"

#include <QIcon>

TEST_F(MainWindowTest, TheWindowHasTheProgramsIcon) {
    ASSERT_FALSE(Window->Widget()->windowIcon().isNull()) << "the window was shown without an icon";
    // The sizes for switchers and docks come right after the first frame.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Window->Widget()->windowIcon().availableSizes().contains(QSize(256, 256)); }, WAIT_MS));
    const QIcon icon = Window->Widget()->windowIcon();
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    }
}
