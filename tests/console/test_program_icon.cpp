// The program's icon, built into it (the one the package installs): the main window shows it, in the sizes
// task bars and title bars ask for, whether the program runs from the package or from its build.
#include "MainWindowFixture.h"

#include <QIcon>

TEST_F(MainWindowTest, TheWindowHasTheProgramsIcon) {
    const QIcon icon = Window->Widget()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    }
}
