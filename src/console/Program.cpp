// The program's entry point: the application object, the main window, the message loop.
#include "DisplayCheck.h"
#include "Forms.h"
#include "LayerWiring.h"
#include "StandardDescriptors.h"
#include "main.h"

#include <cstdlib>

int WinMain(void* /*instance*/, void* /*previousInstance*/, char* /*commandLine*/, int /*showCommand*/) {
    try {
        Application->Initialize();
        ConnectLayers();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const ENoDisplay& error) {
        // With no display nothing can show the error: it goes to standard error, and the exit status
        // tells whoever started the program that it did not start.
        Application->ShowException(error);
        return EXIT_FAILURE;
    } catch (const std::exception& error) {
        Application->ShowException(error);
    }
    Application->DestroyForms();
    return 0;
}

int main() {
    OpenClosedStandardDescriptors();
    return WinMain(nullptr, nullptr, nullptr, 0);
}
