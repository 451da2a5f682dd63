// The program's entry point: the application object, the main window, the message loop.
#include "DisplayCheck.h"
#include "Forms.h"
#include "LayerWiring.h"
#include "StandardDescriptors.h"
#include "StandardErrorNotes.h"
#include "main.h"

#include <csignal>
#include <cstdlib>

int WinMain(void* /*instance*/, void* /*previousInstance*/, char* /*commandLine*/, int /*showCommand*/) {
    try {
        Application->Initialize();
        ConnectLayers();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const EStartRefused& error) {
        // With no window nothing can show the error: it goes to standard error, and the exit status
        // tells whoever started the program that it did not start.
        Application->ShowException(error);
        FlushStandardErrorNotes(NOTES_FLUSH_AT_END);
        return EXIT_FAILURE;
    } catch (const std::exception& error) {
        Application->ShowException(error);
    }
    Application->DestroyForms();
    FlushStandardErrorNotes(NOTES_FLUSH_AT_END);
    return 0;
}

int main() {
    OpenClosedStandardDescriptors();
    // A reader of standard error that has gone makes a note a lost note, never the program's end.
    std::signal(SIGPIPE, SIG_IGN);
    return WinMain(nullptr, nullptr, nullptr, 0);
}
