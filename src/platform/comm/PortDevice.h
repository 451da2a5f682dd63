// Which device a port name stands for, and opening that device for this program alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// "com1" is the path in ACPROBE_COM1, else /dev/ttyS0; "com2" the path in ACPROBE_COM2, else
// /dev/ttyS1. An unset or empty variable means the default. The name is matched without regard to
// case, as Windows does ("COM1" is the same port); any other name has no device.
std::optional<std::string> PortDevicePath(std::string_view portName);

// True when rdev is one of the terminals in activeNames, the blank-separated names under /dev that
// /sys/class/tty/console/active lists (e.g. "tty0 ttyS0").
bool IsActiveConsole(dev_t rdev, std::string_view activeNames);

// Opens path as a serial line for this program alone: read/write, non-blocking, never as controlling
// terminal. Refuses what is not a terminal and the terminals that stand for the machine's console
// or some other terminal (/dev/tty, /dev/console, /dev/ptmx, the virtual consoles, the active
// system console, our own controlling terminal). Takes the flock every serial tool honours and sets
// TIOCEXCL. Returns the descriptor, or -1 with nothing left open.
int OpenPortDevice(const std::string& path);

// Clears TIOCEXCL, drops the lock and closes fd.
void ClosePortDevice(int fd);
