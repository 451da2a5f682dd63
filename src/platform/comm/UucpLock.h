// The UUCP lock files by which serial programs on Linux (minicom, programs on Qt's serial-port
// module, lockdev users) tell each other that a line is in use: <folder>/LCK..<name>, holding the
// owner's process id as ten ASCII characters and a newline. Programs name a device differently
// (LockNamesOf), so a line is held under every name in use for it, all taken as one. A process that
// names itself in a lock file but is a zombie (ended, not yet reaped) holds nothing.
#pragma once

#include "CommResult.h"

#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr const char* UUCP_LOCK_FOLDER = "/var/lock";

// How long an empty lock file, or one that names no process, counts as held (by its modification
// time): other programs create the file first and write their process id into it after.
inline constexpr int UNWRITTEN_LOCK_SECONDS = 10;

// The owner Acquire reports for a lock file held though it names no process yet.
inline constexpr pid_t UNKNOWN_LOCK_OWNER = -1;

// The folders where udev keeps stable links to serial devices (/dev/serial/by-id/usb-FTDI-...).
std::vector<std::string> SerialLinkFolders();

class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock files LCK..<name> in folder for every name in names, in that order, as one: all
    // or none; each is kept locked (flock) while it is held, as Qt's lock files are. A file naming a
    // live process other than this one, one still unwritten (empty or naming no process, for less than
    // UNWRITTEN_LOCK_SECONDS) or one its writer keeps locked is left alone: a failure, with that
    // process's id in owner (UNKNOWN_LOCK_OWNER for an unwritten one). A stale one (its process is
    // gone, or it stayed unwritten longer) is taken over (TakeOverStale). A file that cannot be
    // written (a missing, full or read-only folder, an entry of that name that is no lock file) is a
    // failure with owner 0: no lock to take, which the caller may take as no hindrance. Whatever
    // fails, the files taken before it are removed again.
    CommResult Acquire(const std::string& folder, const std::vector<std::string>& names,
                       pid_t* owner = nullptr);

    // Removes the files that still name this process, and lets go of the flock each is held with. Done at
    // once; a later call does nothing. Lock files a process still holds when it ends (exit, or main
    // returning) are removed then; a process that is ending takes none.
    void Release();

    // Whether every lock file taken is still this process's: not removed (other programs remove a file
    // they judged stale by check-then-unlink, and may have judged the one ours replaced) and, with
    // atPaths, still the file at its path. A failure of the kind held, naming the file, when one was
    // taken from this process. Cheap without atPaths (one fstat a file).
    CommResult StillHeld(bool atPaths) const;

    // The names held (LCK..<name>), in the order taken.
    std::vector<std::string> Names() const;
    // Takes more names in the folder of the files held, each on its own: one another program holds is
    // left to it. Gives the names not taken.
    std::vector<std::string> TakeMore(const std::vector<std::string>& names);
    // Gives up the files of names, as Release does.
    void GiveUp(const std::vector<std::string>& names);

    // The lock files' paths while they are held, else none.
    const std::vector<std::string>& Paths() const { return HeldPaths; }
    // The descriptors they are held open by, in the same order.
    const std::vector<int>& Descriptors() const { return HeldFds; }

private:
    CommResult TakeAll(const std::string& folder, const std::vector<std::string>& names,
                       const std::string& temporary, pid_t* owner);

    std::string Folder;
    std::vector<std::string> HeldPaths;
    std::vector<int> HeldFds; // each file locked (flock) for as long as it is held
};

enum class TakeOver {
    Taken,     // the file was stale and is gone: this process's lock is in its place
    Gone,      // there was no file any more: nothing was taken
    Live,      // it was another program's (a fresh lock that replaced the stale one): back in its place
    NotRemoved // an entry that is no lock file (a folder) or that this user may not move: it stays
};

// Takes over the stale lock file at lockPath with the complete lock file of this process at ownPath,
// so that another program's live lock can never be the one removed and the path is never empty on
// the way: the two swap places in one step (RENAME_EXCHANGE), what came out is judged again, and
// removed only if it is still stale; a live one swaps back, with its owner in owner. On a file system
// that cannot swap, whatever is there is moved aside to ownPath's name instead and judged there.
TakeOver TakeOverStale(const std::string& lockPath, const std::string& ownPath, pid_t* owner = nullptr);

// The names programs give the lock file of the device at path, first its file name ("3" for
// /dev/pts/3: lockdev and older minicom), then the name minicom 2.8 gives a device in a subfolder of
// /dev ("pts_3", "serial_by-id_usb-FTDI-if00"), then Qt's serial-port module's: the path without
// "/dev/", "/" as "_" ("pts_3", "_tmp_line" for /tmp/line). Each once. Neither resolves links. A path
// outside /dev gets only the last: its file name alone would be shared by unrelated lines.
std::vector<std::string> LockNamesOf(const std::string& path);

// The names to hold the device at devicePath (links resolved) under when it was asked for as
// askedPath: those of devicePath, of askedPath when it is another absolute path (a link), and of
// every link in linkFolders that leads to devicePath, as others may open the same line through it.
std::vector<std::string> DeviceLockNames(const std::string& askedPath, const std::string& devicePath,
                                         const std::vector<std::string>& linkFolders = SerialLinkFolders());

// The symbolic links in linkFolders that lead to devicePath (links resolved), folder by folder.
std::vector<std::string> LinksTo(const std::string& devicePath, const std::vector<std::string>& linkFolders);

// The lock names of the links in linkFolders that lead to devicePath (links resolved), as
// DeviceLockNames finds them.
std::vector<std::string> LinkLockNames(const std::string& devicePath,
                                       const std::vector<std::string>& linkFolders);

// The process id a lock file names, or 0 when there is no such file or it cannot be read as one:
// decimal text, blanks around it allowed (the form all current programs write), or the four-byte
// binary form of old UUCP.
pid_t LockFileOwner(const std::string& path);
