// How a result made on a helper thread reaches the program's own thread: posted, to run there later in
// order with the window's other events. Whoever runs the event loop installs the poster at start
// (the console's one place of start-up wiring); link knows no toolkit.
#pragma once

#include <functional>

using ProgramThreadPoster = std::function<void(std::function<void()>)>;

// From now on PostToProgramThread hands its calls to poster, which must be safe to call from any thread.
// An empty poster posts nothing: the port then takes a finished open's result at its next poll.
void SetProgramThreadPoster(ProgramThreadPoster poster);

// Has call run on the program's thread, later. Safe from any thread.
void PostToProgramThread(std::function<void()> call);
