#include "PortDevice.h"

#include "LineCheck.h"
#include "LineSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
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

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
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

// Drops the output the line has not taken, as a platform close cancels pending writes. A serial driver's
// close then waits (up to 30 s by default) only for output that is still held after that: bytes the
// driver gave an adapter that does not send them. Only then is the port's closing wait set to none, where
// the driver allows it (root; EPERM otherwise; a pseudo-terminal has no such setting, ENOTTY): the setting
// is the port's and outlives this open, and other programs' closes would no longer wait for their output.
void DropUnsentOutput(int fd) {
    tcflush(fd, TCOFLUSH);
    int stillQueued = 0;
    if (ioctl(fd, TIOCOUTQ, &stillQueued) != 0 || stillQueued == 0)
        return;
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || serial.closing_wait == ASYNC_CLOSING_WAIT_NONE)
        return;
    serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
    ioctl(fd, TIOCSSERIAL, &serial);
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

} // namespace

bool OpenPortDevice(const std::string& path, PortDevice& device, std::string& why,
                    const std::string& lockFolder) {
    device = PortDevice{};
    const std::string resolved = ResolvedPath(path);
    if (resolved.empty()) {
        why = ErrorText(errno);
        return false;
    }
    const int pathFd = open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat checked {};
    if (pathFd < 0 || fstat(pathFd, &checked) != 0) {
        why = ErrorText(errno);
        if (pathFd >= 0)
            close(pathFd);
        return false;
    }
    why = RefusalOfDevice(pathFd, checked);
    const int fd = why.empty() ? OpenCheckedFile(pathFd, resolved) : -1;
    const int openError = errno;
    close(pathFd);
    if (!why.empty())
        return false;
    if (fd < 0) {
        why = ErrorText(openError);
        return false;
    }

    bool exclusive = false; // cleared again only if set here: root gets past another's TIOCEXCL
    const auto refuse = [&](std::string reason) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        close(fd); // the flock goes with it; the lock file goes when lock does
        why = std::move(reason);
        return false;
    };
    struct stat opened {};
    termios tio{};
    if (fstat(fd, &opened) != 0 || !SameFile(checked, opened))
        return refuse("the device changed while it was being opened");
    if (tcgetattr(fd, &tio) != 0)
        return refuse("it is not a terminal");
    if (IsOurControllingTerminal(fd))
        return refuse("it is this program's own terminal");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse("another program holds it (flock)");
    UucpLock lock;
    pid_t owner = 0;
    if (lock.Acquire(lockFolder, FileName(resolved), &owner) == UucpLock::Outcome::HeldByOther)
        return refuse("process " + std::to_string(owner) + " holds it (" + lockFolder + "/LCK.." +
                      FileName(resolved) + ")");
    if (ioctl(fd, TIOCEXCL) != 0)
        return refuse("it cannot be made exclusive: " + ErrorText(errno));
    exclusive = true;
    if (!MakeLineRaw(fd))
        return refuse("it cannot be set to raw binary mode: " + ErrorText(errno));

    device.Fd = fd;
    device.Path = resolved;
    device.Lock = std::move(lock);
    device.Opener = getpid();
    why.clear();
    return true;
}

void ClosePortDevice(PortDevice& device) {
    if (device.Fd < 0)
        return;
    // A child of ours that inherited the device (fork without exec) shares its locks and exclusive
    // mode with us: only the opener may let them go.
    if (device.Opener == getpid()) {
        DropUnsentOutput(device.Fd);
        // Both fail with EIO once the line has hung up; the close below still releases everything.
        ioctl(device.Fd, TIOCNXCL);
        flock(device.Fd, LOCK_UN);
    }
    close(device.Fd);
    device.Fd = -1;
    device.Lock.Release();
}
