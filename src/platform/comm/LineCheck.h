// Which devices a port may take. Everything here looks at a device's status, never opens it: some
// devices act on being opened (/dev/ptmx makes a new pseudo-terminal, a FIFO releases its waiting
// reader, a watchdog starts counting), so only what can be a serial line is opened at all.
#pragma once

#include "CommResult.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

// Whether the device with status st may be opened as a serial line, and if not, why. pathFd is
// an O_PATH descriptor of it. Only a character device of the terminal class (or a pseudo-terminal
// slave) may, and of those not the names for another terminal (/dev/tty, /dev/console, /dev/ptmx),
// the virtual consoles or the machine's active system console. Whether it is some session's terminal
// can only be asked of it once open (SessionOfTerminal).
CommResult CheckDevice(int pathFd, const struct stat& st);

// True when the file behind pathFd (an O_PATH descriptor) is on a pseudo-terminal file system.
bool IsPseudoTerminalSlave(int pathFd);

// True when rdev is one of the terminals in activeNames, the blank-separated names under /dev that
// /sys/class/tty/console/active lists (e.g. "tty0 ttyS0").
bool IsActiveConsole(dev_t rdev, std::string_view activeNames);

enum class TerminalSession {
    None,     // no session has the terminal as its controlling terminal
    Taken,    // some session has (someone's shell), in this PID namespace or any other
    Unknown,  // it could not be asked
    NoProcess // no child process could be started to ask (the system's limit on processes)
};

// Asks the kernel whether the open terminal fd is some session's controlling terminal. TIOCGSID would
// answer only for the caller's own terminal (ENOTTY for any other), and the processes in /proc are
// only those of this PID namespace and cost a file read each. So a short-lived child asks instead: it
// starts a session of its own and offers the terminal to it (TIOCSCTTY without stealing), which the
// kernel refuses exactly when another session has it; given it, the child gives it back (TIOCNOTTY)
// before it ends, so the line is left as it was. The cost does not grow with the number of processes.
TerminalSession SessionOfTerminal(int fd);
