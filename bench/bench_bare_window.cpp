// The yardstick of a start: the least a Qt Widgets program does to show a window of acprobe's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("bare window");
    window.resize(581, 483);
    window.show();
    return QApplication::exec();
}
