#include "LayerWiring.h"

#include "Dispatch.h"
#include "GuiThread.h"
#include "ProgramThread.h"

void ConnectLayers() {
    // A result from a helper thread runs where every other event handler runs, so that what it raises is
    // shown and what it writes is on screen before the next event.
    SetProgramThreadPoster([](std::function<void()> call) {
        RunOnGuiThread([call = std::move(call)] { DispatchEvent([&call](TObject*) { call(); }, nullptr); });
    });
}
