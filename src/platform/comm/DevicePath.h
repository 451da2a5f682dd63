// Which device a port name stands for.
#pragma once

#include "CommResult.h"

#include <string>
#include <string_view>

// The device path for a port name, in path:
// - "com1" is the path in ACPROBE_COM1, else /dev/ttyS0; "com2" the path in ACPROBE_COM2, else
//   /dev/ttyS1. An unset or empty variable means the default. Matched without regard to case, as
//   Windows does ("COM1" is the same port).
// - An absolute path is itself (/dev/ttyUSB0, /dev/serial/by-id/...).
// - Any other name is looked up under /dev ("ttyUSB0", "pts/3"), as long as no part of it is "." or
//   "..", so that it cannot lead out of /dev.
// A failure for an empty name, a name leading out of /dev or one holding a control character (a NUL,
// a line break, an escape: text pasted by mistake names no device). Whether the path is a serial line
// is for the open to find out.
CommResult PortDevicePath(std::string_view portName, std::string& path);
