// The window goes on answering while the program's thread waits for something that may take seconds
// (an open whose path's file system does not answer).
#pragma once

// Runs the events that are waiting now, other than the operator's input: paints, exposes, the window
// manager's ping, timers, a stop signal's wake-up. The operator's clicks and keys wait for the end of
// the wait, so that no handler starts in the middle of another. Does nothing without the toolkit's
// application object.
void ProcessEventsButInput();
