// Calls made on the toolkit's own thread from any other: queued behind the events already waiting, in
// order, as the window system queues its own.
#pragma once

#include <functional>

// Has call run on the GUI thread by the event loop, later. Safe from any thread. Without the toolkit's
// application object, or once it has gone, nothing runs.
void RunOnGuiThread(std::function<void()> call);
