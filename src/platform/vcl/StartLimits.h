// What a start needs from the system besides a display: threads (the toolkit's event reader, its
// accessibility bus, the painting threads it waits for, the port's reading thread and helpers) and free
// descriptors. A user allowed too few processes (ulimit -u) got a window that never answered, one allowed
// too few open files (ulimit -n) a library's abort; asked first, the start ends with one line instead.
#pragma once

#include <string>

// Free descriptors the window needs: the display connection, the event loops' wake-ups (one for each
// thread the toolkit starts), the stop-signal pipe, a port with its lock files and its reading thread's
// waits, the font files read while it starts.
inline constexpr int DESCRIPTORS_NEEDED = 64;

// Threads the window needs at once, the one running the program included.
int ThreadsNeeded();

// Throws EStartRefused, in one line, when the process cannot have ThreadsNeeded() threads at once (tried
// where the user's process limit is below 4096) or DESCRIPTORS_NEEDED free descriptors.
void CheckStartLimits();

// Why the start ends when the threads it needs cannot be had.
std::string ThreadsRefused();
