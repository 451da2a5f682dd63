// acprobe as an operator leaves it after one click on "打开端口": the program's own start-up, window
// and message loop, with the click made once the loop runs. Says "port open" on standard output when
// the click opened the port ("port not open" when it did not), then runs until its window closes or
// something ends it from outside. Says "clicking" just before the click.
#include "Forms.h"
#include "LayerWiring.h"
#include "main.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main() {
    Application->Initialize();
    ConnectLayers();
    Application->CreateForm(Form1);
    // Says whether the port is open once no open waits any more (one may outlast its first tick).
    auto* settled = new QTimer(QCoreApplication::instance());
    QObject::connect(settled, &QTimer::timeout, [settled] {
        if (Form1->PortOpening())
            return;
        settled->stop();
        std::puts(Form1->PortHandle() != nullptr ? "port open" : "port not open");
        std::fflush(stdout);
    });
    QTimer::singleShot(0, [settled] {
        std::puts("clicking");
        std::fflush(stdout);
        static_cast<QPushButton*>(Form1->Button4->Widget())->click();
        settled->start(1);
    });
    Application->Run();
    Application->DestroyForms();
    return 0;
}
