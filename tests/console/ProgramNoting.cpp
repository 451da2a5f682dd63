// acprobe with standard error a pipe nobody reads (ACPROBE_NOTING_ERRORS=full) or a pipe whose reader has
// gone (=closed), made as the program starts: the program's own start-up, window and message loop, with a
// timer that writes notes through the program's notes (and the toolkit's warnings) as fast as a flapping
// device would, and says on standard output how many it wrote, so that whoever watches sees the window's
// thread go on. Runs until something ends it from outside.
#include "Forms.h"
#include "LayerWiring.h"
#include "Notice.h"
#include "main.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int NOTES_A_TICK = 20;

// Standard error as the test asks for it. The full pipe's reader stays open and is never read.
void MakeStandardError() {
    const char* kind = std::getenv("ACPROBE_NOTING_ERRORS");
    int ends[2];
    if (kind == nullptr || pipe(ends) != 0)
        return;
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    if (std::strcmp(kind, "closed") == 0)
        close(ends[0]);
}

} // namespace

int main() {
    MakeStandardError();
    // SIGPIPE is left as it is, though the program's entry point ignores it: the notes must not even raise
    // it.
    Application->Initialize();
    ConnectLayers();
    Application->CreateForm(Form1);
    int noted = 0;
    auto* noting = new QTimer(QCoreApplication::instance());
    QObject::connect(noting, &QTimer::timeout, [&noted] {
        for (int i = 0; i < NOTES_A_TICK; ++i)
            TellStandardError(
                "com2 (/dev/ttyUSB0): note " + std::to_string(++noted) +
                " of a device that comes and goes, as long as a note may be: " + std::string(60, '.'));
        qWarning("a warning of the toolkit's after %d notes", noted);
        std::printf("noted %d\n", noted);
        std::fflush(stdout);
    });
    noting->start(5);
    Application->Run();
    Application->DestroyForms();
    return 0;
}
