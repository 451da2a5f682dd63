// The yardstick of a start: a minimal Qt Widgets window of acprobe's size with what any form has, a label, a
// one-line edit and a button (so that it starts the toolkit's fonts, text layout and accessibility as a
// window with text must), and nothing else.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal window");
    window.resize(581, 483);
    (new QLabel("Address", &window))->setGeometry(16, 16, 70, 16);
    (new QLineEdit("0", &window))->setGeometry(88, 8, 145, 24);
    (new QPushButton("Send", &window))->setGeometry(88, 40, 145, 25);
    window.show();
    return QApplication::exec();
}
