#include "PortDevice.h"

#include "BoundedCall.h"
#include "LineCheck.h"
#include "LineSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev && S_ISCHR(b.st_mode);
}

// Opens the very file behind pathFd (through /proc, so a path changed meanwhile cannot swap it);
// without /proc, the path itself, which the caller then checks with fstat.
int OpenCheckedFile(int pathFd, const std::string& path) {
    constexpr int FLAGS = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const std::string viaProc = "/proc/self/fd/" + std::to_string(pathFd);
    const int fd = open(viaProc.c_str(), FLAGS);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return open(path.c_str(), FLAGS | O_NOFOLLOW);
}

bool IsOurControllingTerminal(int fd) {
    pid_t session = 0;
    return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

bool MakeLineRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    MakeRawBinary(tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::string ErrorText(int error) {
    if (error == EMFILE || error == ENFILE)
        return std::string("no free file descriptor (") + std::strerror(error) + ")";
    return std::strerror(error);
}

// The kind of failure an errno from looking at or opening a path stands for.
DWORD KindOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return ERROR_DEV_NOT_EXIST;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case EAGAIN:
    case ENOMEM:
        return ERROR_NO_SYSTEM_RESOURCES;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_GEN_FAILURE;
    }
}

CommResult FailureOf(int error) {
    return CommResult::Failure(KindOf(error), ErrorText(error));
}

// What the link folders are now: their times and identities (a folder missing: all zero).
std::vector<struct stat> FolderStates(const std::vector<std::string>& folders) {
    std::vector<struct stat> states(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (stat(folders[i].c_str(), &states[i]) != 0)
            states[i] = {};
    return states;
}

bool ChangedLately(const std::vector<struct stat>& states) {
    constexpr time_t LATELY_SECONDS = 2;
    const time_t now = time(nullptr);
    return std::ranges::any_of(states, [&](const struct stat& st) {
        return st.st_ino != 0 && now - st.st_mtim.tv_sec <= LATELY_SECONDS &&
               st.st_mtim.tv_sec - now <= LATELY_SECONDS;
    });
}

bool SameFolderStates(const std::vector<struct stat>& a, const std::vector<struct stat>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].st_ino != b[i].st_ino || a[i].st_dev != b[i].st_dev ||
            a[i].st_mtim.tv_sec != b[i].st_mtim.tv_sec || a[i].st_mtim.tv_nsec != b[i].st_mtim.tv_nsec)
            return false;
    return true;
}

// The lock names of the links that lead to the device now, but for the names of its own path and of the
// path it was asked by: those are held whatever the links do.
std::vector<std::string> FollowedLinkNames(const PortDevice& device) {
    std::vector<std::string> names = LinkLockNames(device.Path, device.LinkFolders);
    const std::vector<std::string> own = DeviceLockNames(device.Asked, device.Path, {});
    std::erase_if(names, [&](const std::string& name) { return std::ranges::find(own, name) != own.end(); });
    return names;
}

// True when path itself is a symbolic link: a name that leads elsewhere.
bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

CommResult OpenPortDevice(const std::string& path, PortDevice& device, const std::string& lockFolder,
                          std::atomic<OpenStage>* stage) {
    device = PortDevice{};
    const std::string resolved = ResolvedPath(path);
    if (resolved.empty())
        return FailureOf(errno);
    const int pathFd = open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat checked {};
    if (pathFd < 0 || fstat(pathFd, &checked) != 0) {
        const int error = errno;
        if (pathFd >= 0)
            close(pathFd);
        return FailureOf(error);
    }
    const CommResult check = CheckDevice(pathFd, checked);
    const int fd = check ? OpenCheckedFile(pathFd, resolved) : -1;
    const int openError = errno;
    const bool numberedPseudoTerminal = check && IsPseudoTerminalSlave(pathFd) && !IsLink(path);
    close(pathFd);
    if (!check)
        return check;
    if (fd < 0) {
        // Without root, a line another program made exclusive refuses every further open.
        return openError == EBUSY
                   ? CommResult::Failure(ERROR_SHARING_VIOLATION,
                                         "another program holds it in exclusive mode (TIOCEXCL)")
                   : FailureOf(openError);
    }

    bool exclusive = false; // cleared again only if set here
    const auto refuse = [&](DWORD kind, std::string reason) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        close(fd); // the flock goes with it; the lock file goes when lock does
        return CommResult::Failure(kind, std::move(reason));
    };
    struct stat opened {};
    termios tio{};
    if (fstat(fd, &opened) != 0 || !SameFile(checked, opened))
        return refuse(ERROR_GEN_FAILURE, "the device changed while it was being opened");
    if (tcgetattr(fd, &tio) != 0)
        return refuse(ERROR_BAD_DEVICE, "it is not a terminal");
    int heldExclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &heldExclusive) == 0 && heldExclusive != 0)
        return refuse(ERROR_SHARING_VIOLATION, "another program holds it in exclusive mode (TIOCEXCL)");
    if (IsOurControllingTerminal(fd))
        return refuse(ERROR_SHARING_VIOLATION, "it is this program's own terminal");
    switch (SessionOfTerminal(fd)) {
    case TerminalSession::None:
        break;
    case TerminalSession::Taken:
        return refuse(ERROR_SHARING_VIOLATION, "it is the terminal of a running session");
    case TerminalSession::Unknown:
        return refuse(ERROR_GEN_FAILURE, "it cannot be told whether it is the terminal of a running session");
    case TerminalSession::NoProcess:
        return refuse(ERROR_NO_SYSTEM_RESOURCES,
                      "no process could be started to ask whether it is the terminal of a running session");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(ERROR_SHARING_VIOLATION, "another program holds it (flock)");
    const std::vector<std::string> lockNames = DeviceLockNames(path, resolved);
    pid_t owner = 0;
    UucpLock lock;
    if (stage != nullptr)
        stage->store(OpenStage::LockFolder);
    const CommResult locked = lock.Acquire(lockFolder, lockNames, &owner);
    if (stage != nullptr)
        stage->store(OpenStage::Device);
    if (!locked) {
        if (owner != 0)
            return refuse(ERROR_SHARING_VIOLATION, locked.Why());
        // A lock file not written for want of a descriptor says nothing of the folder.
        if (locked.Code() == ERROR_TOO_MANY_OPEN_FILES)
            return refuse(ERROR_TOO_MANY_OPEN_FILES, locked.Why());
        device.Note = "no lock file " + lockFolder + "/LCK.." + lockNames.front() + " (" + locked.Why() +
                      "): held by flock and TIOCEXCL only, so programs that look for lock files alone "
                      "do not see it in use";
    }
    if (ioctl(fd, TIOCEXCL) != 0)
        return refuse(ERROR_GEN_FAILURE, "it cannot be made exclusive: " + ErrorText(errno));
    exclusive = true;
    if (!MakeLineRaw(fd))
        return refuse(ERROR_INVALID_PARAMETER, "it cannot be set to raw binary mode: " + ErrorText(errno));

    device.Fd = fd;
    device.Path = resolved;
    device.Asked = path;
    device.Lock = std::move(lock);
    device.LinkFolders = SerialLinkFolders();
    device.LinkFoldersSeen = FolderStates(device.LinkFolders);
    device.LinkNames = FollowedLinkNames(device);
    device.Opener = getpid();
    device.NumberedPseudoTerminal = numberedPseudoTerminal;
    return CommResult::Success();
}

void FollowLinks(PortDevice& device) {
    if (device.Fd < 0 || device.Lock.Paths().empty())
        return;
    // The folders are read again when one of them changed (a link made, removed or renamed changes its
    // time) or changed lately (two changes within the file system's clock tick leave one time), and now
    // and then all the same.
    constexpr int SCAN_AT_LEAST_EVERY = 20;
    const std::vector<struct stat> seen = FolderStates(device.LinkFolders);
    if (SameFolderStates(seen, device.LinkFoldersSeen) && !ChangedLately(seen) &&
        ++device.LooksSinceScan < SCAN_AT_LEAST_EVERY)
        return;
    device.LinkFoldersSeen = seen;
    device.LooksSinceScan = 0;
    std::vector<std::string> now = FollowedLinkNames(device);
    if (now == device.LinkNames)
        return;
    std::vector<std::string> gone;
    for (const std::string& name : device.LinkNames)
        if (std::ranges::find(now, name) == now.end())
            gone.push_back(name);
    std::vector<std::string> added;
    for (const std::string& name : now)
        if (std::ranges::find(device.LinkNames, name) == device.LinkNames.end())
            added.push_back(name);
    device.Lock.GiveUp(gone);
    const std::vector<std::string> notTaken = device.Lock.TakeMore(added);
    // A name another program holds is looked at again at the next look.
    std::erase_if(
        now, [&](const std::string& name) { return std::ranges::find(notTaken, name) != notTaken.end(); });
    device.LinkNames = std::move(now);
}

void ClosePortDevice(PortDevice& device) {
    if (device.Fd < 0)
        return;
    const int fd = device.Fd;
    device.Fd = -1;
    // A child of ours that inherited the device (fork without exec) shares its locks and exclusive
    // mode with us: only the opener may let them go.
    if (device.Opener != getpid()) {
        close(fd);
        return;
    }
    // Output the line has not taken is dropped, as a platform close cancels pending writes. What a
    // driver still holds after that (bytes given to an adapter that does not send them) would make
    // the close wait, up to the device's closing wait (30 s by default): that close happens aside.
    tcflush(fd, TCOFLUSH);
    int stillQueued = 0;
    const bool held = ioctl(fd, TIOCOUTQ, &stillQueued) == 0 && stillQueued > 0;
    // Both fail with EIO once the line has hung up; the close still releases everything.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    device.Lock.Release();
    if (held)
        RunDetached([fd] { close(fd); });
    else
        close(fd);
}
