// When a line's modem status may have changed, so that it is read (TIOCMGET) only then. On a USB adapter
// each read of the status is a request to the device. The drivers that learn the status from the device
// by themselves, with every packet it sends (ftdi_sio) or on its interrupt endpoint (pl2303, ch341), count
// each change of DSR in counters that cost nothing to look at (TIOCGICOUNT). Other drivers keep no
// counters, or counters that move only when the status is read (8250 while its modem-status interrupt is
// off, as with CLOCAL): there the status is read at every look.
#pragma once

#include <string>

class ModemStatusWatch {
public:
    // devicePath: the device node, links resolved (/dev/ttyUSB0). Looks up its driver.
    explicit ModemStatusWatch(const std::string& devicePath);

    // True when the status must be read now: the first time, at every look where the driver does not
    // count changes by itself, and when its DSR counter moved since the last look.
    bool MayHaveChanged(int fd);

private:
    bool DriverCounts = false;
    bool Looked = false;
    int LastDsrChanges = 0;
};
