// Opening a serial device for this program alone, and letting it go without waiting.
//
// Opening, in order; any refusal closes what was opened and takes nothing:
// 1. The path's symbolic links are resolved and the device is looked at without being opened
//    (O_PATH): only what can be a serial line goes on (LineCheck.h).
// 2. That same file is opened read/write, non-blocking, never as controlling terminal; fstat must
//    show the device that was checked.
// 3. The three locks that Linux serial programs use: flock (picocom and others; the only one that
//    also binds root), the UUCP lock file (minicom, Qt's serial-port module) and TIOCEXCL (the
//    kernel's refusal of any further open, for programs without root).
// 4. The line is put in raw binary mode with software flow control off, the state a serial driver
//    of Windows starts in: a terminal's usual IXON would swallow received 0x11/0x13 and stop all
//    output on a received 0x13.
#pragma once

#include "UucpLock.h"

#include <string>
#include <sys/types.h>

// An open serial device and what holds it for this program.
struct PortDevice {
    int Fd = -1;
    std::string Path; // symbolic links resolved
    UucpLock Lock;
    pid_t Opener = 0; // only the process that opened it lets go of its locks
};

// Opens path as above. False, with why set and device left empty, when it is refused or cannot be
// opened. lockFolder is where the UUCP lock file goes.
bool OpenPortDevice(const std::string& path, PortDevice& device, std::string& why,
                    const std::string& lockFolder = UUCP_LOCK_FOLDER);

// Lets the device go at once: drops output the line has not taken and sets no closing wait where
// the driver allows it (so the close never waits for a held line to drain), clears TIOCEXCL,
// unlocks, closes and removes the lock file. Does nothing for a device not open.
void ClosePortDevice(PortDevice& device);
