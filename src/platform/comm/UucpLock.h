// The UUCP lock file by which serial programs on Linux (minicom, programs on Qt's serial-port
// module, lockdev users) tell each other that a line is in use: <folder>/LCK..<device file name>,
// holding the owner's process id as ten ASCII characters and a newline.
#pragma once

#include <string>
#include <sys/types.h>

inline constexpr const char* UUCP_LOCK_FOLDER = "/var/lock";

class UucpLock {
public:
    enum class Outcome {
        Held,       // the file is ours now
        NotWritten, // the folder is missing or refuses the file: no lock to take, and no error
        HeldByOther // a live process other than this one holds the line
    };

    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock file for deviceName (the device's file name, e.g. "ttyUSB0") in folder. A file
    // naming a live process other than this one is left alone (HeldByOther, its process id in
    // owner); a stale one (its process is gone) or one that cannot be read is removed first.
    Outcome Acquire(const std::string& folder, const std::string& deviceName, pid_t* owner = nullptr);

    // Removes the file if it still names this process. Done at once; a later call does nothing.
    void Release();

    // The lock file's path while one is held, else empty.
    const std::string& Path() const { return HeldPath; }

private:
    std::string HeldPath;
};

// The process id a lock file names, or 0 when there is no such file or it cannot be read as one:
// decimal text, blanks around it allowed (the form all current programs write), or the four-byte
// binary form of old UUCP.
pid_t LockFileOwner(const std::string& path);
