// Opening a serial device for this program alone, and letting it go without waiting.
//
// Opening, in order; any refusal closes what was opened and takes nothing:
// 1. The path's symbolic links are resolved and the device is looked at without being opened
//    (O_PATH): only what can be a serial line goes on (LineCheck.h).
// 2. That same file is opened read/write, non-blocking, never as controlling terminal; fstat must
//    show the device that was checked.
// 3. Before anything is changed: a line another program holds in exclusive mode (TIOCGEXCL; root
//    gets past TIOCEXCL) or that is some session's controlling terminal is closed untouched.
// 4. The three locks that Linux serial programs use: flock (picocom and others; the only one that
//    also binds root), the UUCP lock files (minicom, Qt's serial-port module; under every name in
//    use for the line, DeviceLockNames, taken as one) and TIOCEXCL (the kernel's refusal of any
//    further open, for programs without root). A lock file that cannot be written leaves the other
//    two, and a note saying so.
// 5. The line is put in raw binary mode with software flow control off, the state a serial driver
//    of Windows starts in: a terminal's usual IXON would swallow received 0x11/0x13 and stop all
//    output on a received 0x13.
// A lock folder that does not answer is marked as the open's stage (OpenStage), so that whoever gave up
// waiting can say it was the folder (BoundedOpen.h). While open, the port follows the links to the line
// (FollowLinks) and its lock files are checked to be still its own (UucpLock::StillHeld).
#pragma once

#include "CommResult.h"
#include "UucpLock.h"

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// An open serial device and what holds it for this program.
struct PortDevice {
    int Fd = -1;
    std::string Path;  // symbolic links resolved
    std::string Asked; // as it was asked for (a symbolic link such as /dev/serial/by-id/... stays one)
    UucpLock Lock;
    // Where stable links to serial devices are looked for (SerialLinkFolders), and the lock names they
    // gave at the last look.
    std::vector<std::string> LinkFolders;
    std::vector<std::string> LinkNames;
    std::vector<struct stat> LinkFoldersSeen; // as they were at that look (a folder changes as links come)
    int LooksSinceScan = 0;
    pid_t Opener = 0; // only the process that opened it lets go of its locks
    std::string Note; // what the opener should be told though the open went on, or empty
    // Opened by a pseudo-terminal's own name (/dev/pts/N, no link followed): once it goes, nothing that
    // comes back at that name is the same line, for the number is given to the next pseudo-terminal.
    bool NumberedPseudoTerminal = false;
};

// Where an open is, for whoever waits for it to tell what does not answer.
enum class OpenStage { Device, LockFolder };

// Opens path as above. A failure, with its kind and why, leaves device empty. lockFolder is where the UUCP
// lock file goes. stage, when given, follows the open into the lock folder and out again.
CommResult OpenPortDevice(const std::string& path, PortDevice& device,
                          const std::string& lockFolder = UUCP_LOCK_FOLDER,
                          std::atomic<OpenStage>* stage = nullptr);

// Follows the links to the line: the lock names of a link made since the open (udev makes its
// /dev/serial/by-id links after the device node) are taken, and those of a link that no longer leads
// to the line (pointed at another device) given up. The names the line was asked for and its own stay.
void FollowLinks(PortDevice& device);

// Lets the device go at once: drops output the line has not taken, clears TIOCEXCL, unlocks and
// removes the lock file, and closes. The device's own settings stay as they were (its closing wait
// too): when output is still held by the line after the drop, the close, which then waits for it
// as long as the device's closing wait says, happens on a helper thread. Does nothing for a device
// not open.
void ClosePortDevice(PortDevice& device);
