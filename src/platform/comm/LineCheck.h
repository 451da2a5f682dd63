// Which devices a port may take. Everything here looks at a device's status, never opens it: some
// devices act on being opened (/dev/ptmx makes a new pseudo-terminal, a FIFO releases its waiting
// reader, a watchdog starts counting), so only what can be a serial line is opened at all.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// Why the device with status st may not be opened as a serial line, or empty when it may. pathFd is
// an O_PATH descriptor of it. Only a character device of the terminal class (or a pseudo-terminal
// slave) may, and of those not the names for another terminal (/dev/tty, /dev/console, /dev/ptmx),
// the virtual consoles, the machine's active system console or any session's controlling terminal.
std::string RefusalOfDevice(int pathFd, const struct stat& st);

// True when rdev is one of the terminals in activeNames, the blank-separated names under /dev that
// /sys/class/tty/console/active lists (e.g. "tty0 ttyS0").
bool IsActiveConsole(dev_t rdev, std::string_view activeNames);

// True when some process in procFolder (a /proc) has the terminal rdev as its controlling terminal:
// the line belongs to a session, such as someone's shell.
bool IsSomeSessionsTerminal(dev_t rdev, const std::string& procFolder = "/proc");
