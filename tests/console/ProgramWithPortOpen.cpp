// acprobe as an operator leaves it after one click on "打开端口": the program's own start-up, window
// and message loop, with the click made once the loop runs. Says "port open" on standard output when
// the click opened the port ("port not open" when it did not), then runs until its window closes or
// something ends it from outside. Says "clicking" just before the click.
#include "Forms.h"
#include "main.h"

#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main() {
    Application->Initialize();
    Application->CreateForm(Form1);
    QTimer::singleShot(0, [] {
        std::puts("clicking");
        std::fflush(stdout);
        static_cast<QPushButton*>(Form1->Button4->Widget())->click();
        std::puts(Form1->PortHandle() != nullptr ? "port open" : "port not open");
        std::fflush(stdout);
    });
    Application->Run();
    Application->DestroyForms();
    return 0;
}
