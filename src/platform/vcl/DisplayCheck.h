// Whether there is a display to show the window on, and a platform of the toolkit that starts on it. The
// toolkit aborts the process when it finds none (no display, no plugin for the platform asked for, a
// plugin that cannot use the display), with lines of its own on the terminal, and waits for ever on a
// display that takes the connection and never answers; asked first, the application object can say
// what is missing instead.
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

// Throws ENoDisplay naming what is missing and what to do:
// - when none of the displays the toolkit would try answers within DISPLAY_ANSWER_SECONDS: a Wayland
//   display (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland, or asked for through QT_QPA_PLATFORM), then
//   the X display (DISPLAY); a platform of another kind chosen through QT_QPA_PLATFORM (offscreen, a
//   frame buffer...) needs no display;
// - when the toolkit's platform does not start in a child process that tries it as the application
//   object will (the plugin missing, or unable to use the display), its own output thrown away.
// When a platform starts there after others failed, QT_QPA_PLATFORM is set to it, so that the
// application object goes straight to it and says nothing of the others.
void CheckDisplayAvailable();
