// Whether there is a display to show the window on. The toolkit aborts the process when it finds none;
// asked first, the application object can say what is missing instead.
#pragma once

// Throws Exception naming what is missing when the window could not be shown: no display is set, or the
// X display that is set does not answer. A display the check cannot judge (Wayland, or a platform chosen
// through QT_QPA_PLATFORM) is left to the toolkit.
void CheckDisplayAvailable();
