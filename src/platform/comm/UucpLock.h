// The UUCP lock file by which serial programs on Linux (minicom, programs on Qt's serial-port
// module, lockdev users) tell each other that a line is in use: <folder>/LCK..<device file name>,
// holding the owner's process id as ten ASCII characters and a newline.
#pragma once

#include "CommResult.h"

#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr const char* UUCP_LOCK_FOLDER = "/var/lock";

class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock file for deviceName (the device's file name, e.g. "ttyUSB0") in folder. A file
    // naming a live process other than this one is left alone: a failure, with that process's id in
    // owner. A stale one (its process is gone) or one that cannot be read is taken over
    // (TakeOverStale). A file that cannot be written (a missing, full or read-only folder, an entry
    // of that name that is no lock file) is a failure with owner 0: no lock to take, which the caller
    // may take as no hindrance.
    CommResult Acquire(const std::string& folder, const std::string& deviceName, pid_t* owner = nullptr);

    // Removes the file if it still names this process. Done at once; a later call does nothing.
    void Release();

    // The lock file's path while one is held, else empty.
    const std::string& Path() const { return HeldPath; }

private:
    std::string HeldPath;
};

enum class TakeOver {
    Removed,   // the file was stale (or unreadable) and is gone
    Gone,      // there was no file any more
    Live,      // it names a live process (another program's fresh lock): it is back in its place
    NotRemoved // an entry that is no lock file (a folder) or that this user may not move: it stays
};

// Removes the stale lock file at lockPath so that another program's fresh lock can never be the one
// removed: whatever is there is first moved aside under a name of this process's own in one step,
// read again there, and removed only if it is still stale; a live one goes back (never over a lock
// that appeared meanwhile), with its owner in owner.
TakeOver TakeOverStale(const std::string& lockPath, const std::string& asidePath, pid_t* owner = nullptr);

// The names programs give the lock file of the device at path: its file name ("LCK..3" for
// /dev/pts/3: minicom, lockdev) and, for a device in a subfolder of /dev, its path there with "_" for
// "/" ("LCK..pts_3": Qt's serial-port module). The first is the one this program writes.
std::vector<std::string> LockNamesOf(const std::string& devicePath);

// The process id a lock file names, or 0 when there is no such file or it cannot be read as one:
// decimal text, blanks around it allowed (the form all current programs write), or the four-byte
// binary form of old UUCP.
pid_t LockFileOwner(const std::string& path);
