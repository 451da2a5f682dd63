// The toolkit's start, and why it failed when it did. The toolkit aborts the process when it finds no
// display (none there, no plugin for the platform asked for, a plugin that cannot use the display), with
// lines of its own on the terminal, and waits for ever on a display that takes the connection and never
// answers. Its fatal message reaches an installed message handler before it aborts, and a watchdog sees a
// start that does not end: either way the program says what is missing instead, and ends with 1.
#pragma once

#include "SysUtils.h"

#include <memory>

class QApplication;

// How long a display has to answer.
inline constexpr int DISPLAY_ANSWER_SECONDS = 5;

// Raised when the program cannot start. Nothing can show this message on screen: the program says it on
// standard error and ends with a failure status.
class EStartRefused : public Exception {
public:
    using Exception::Exception;
};

// Raised when the window cannot be shown: there is no display the toolkit can use.
class ENoDisplay : public EStartRefused {
public:
    using EStartRefused::EStartRefused;
};

// Creates the toolkit's application object. What the toolkit says while it starts is held and passed on
// once it has started. When it cannot start, the program says on standard error, in one line, why (each
// display it would try asked in a child process) and what to do, and ends with 1:
// - when none of those displays answers: a Wayland display (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland,
//   or asked for through QT_QPA_PLATFORM), then the X display (DISPLAY); a platform of another kind chosen
//   through QT_QPA_PLATFORM (offscreen, a frame buffer...) needs no display;
// - when a display answers but the toolkit's platform does not start on it (its plugin missing, or unable
//   to use it);
// - when the start has not ended after DISPLAY_ANSWER_SECONDS and a display does not answer then, or has
//   not ended after 20 s.
// Throws EStartRefused when not even the watchdog's thread can be had.
std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv);
