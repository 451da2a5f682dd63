// The toolkit's own messages (its warnings, the platform plugin's notes) go to standard error through the
// program's one writer of notes, so that they never hold the window either; kept notes go out as soon as
// standard error has room, watched from the event loop.
#pragma once

void RouteToolkitNotes();
