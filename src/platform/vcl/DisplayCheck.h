// Whether there is a display to show the window on. The toolkit aborts the process when it finds none,
// and waits for ever on a display that takes the connection and never answers; asked first, the
// application object can say what is missing instead.
#pragma once

#include "SysUtils.h"

// How long a display has to answer the check.
inline constexpr int DISPLAY_ANSWER_SECONDS = 5;

// Raised when the window cannot be shown. Nothing can show this message on screen: the program says it
// on standard error and ends with a failure status.
class ENoDisplay : public Exception {
public:
    using Exception::Exception;
};

// Throws ENoDisplay naming what is missing when none of the displays the toolkit would try answers within
// DISPLAY_ANSWER_SECONDS: a Wayland display (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland, or asked for
// through QT_QPA_PLATFORM), then the X display (DISPLAY). A platform of another kind chosen through
// QT_QPA_PLATFORM (offscreen, a frame buffer...) is left to the toolkit.
void CheckDisplayAvailable();
