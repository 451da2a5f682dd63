/*
 * Installs RunOnGuiThread as the poster for calls made on helper threads.
 */
#include "LayerWiring.h"

#include "GuiThread.h"
#include "ProgramThread.h"

void ConnectLayers() {
    SetProgramThreadPoster(RunOnGuiThread);
}
