// SIGTERM, SIGINT and SIGHUP end the program as closing its main window does: the message loop
// ends and the program finishes normally, so that everything it holds is let go on the way out.
#pragma once

// From now on, a stop signal ends the running message loop (at once if it comes before the loop
// runs, as soon as it does). The handler itself only writes a byte to a pipe; the loop reads it.
// Needs the toolkit's application object; installs once, later calls do nothing.
void EndLoopOnStopSignals();
