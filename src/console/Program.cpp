// The program's entry point: the application object, the main window, the message loop.
#include "Forms.h"
#include "main.h"

int WinMain(void* /*instance*/, void* /*previousInstance*/, char* /*commandLine*/, int /*showCommand*/) {
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const std::exception& error) {
        Application->ShowException(error);
    }
    Application->DestroyForms();
    return 0;
}

int main() {
    return WinMain(nullptr, nullptr, nullptr, 0);
}
