#include "LineCheck.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Linux character majors. 1: memory devices (/dev/mem, /dev/null, /dev/zero...); 2: the old BSD
// pseudo-terminal masters; 4: the virtual consoles (minors 0 to 63) ahead of the 8250 ports; 5:
// /dev/tty, /dev/console, /dev/ptmx and the like, each a name for some other terminal.
constexpr unsigned MEMORY_MAJOR = 1;
constexpr unsigned PTY_MASTER_MAJOR = 2;
constexpr unsigned VT_MAJOR = 4;
constexpr unsigned VT_MINOR_END = 64;
constexpr unsigned TTYAUX_MAJOR = 5;

// The file system of /dev/pts: its slaves are the only terminals without an entry in sysfs.
constexpr long DEVPTS_MAGIC = 0x1cd1;

constexpr const char* CONSOLE_LIST = "/sys/class/tty/console/active";

// The file's text; empty when there is none. False when it could not be read for want of a descriptor:
// a check that cannot read its list must not pass.
bool ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != EMFILE && errno != ENFILE;
    char chunk[512];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return true;
}

// The kernel files every terminal under the class "tty"; sysfs says which class a device is in.
bool IsOfTerminalClass(dev_t rdev) {
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/subsystem";
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(n));
    return path.ends_with("/tty");
}

const char* AuxiliaryTerminalName(unsigned minorNumber) {
    switch (minorNumber) {
    case 0:
        return "/dev/tty, the calling process's own terminal";
    case 1:
        return "/dev/console, the system console";
    case 2:
        return "/dev/ptmx, which makes a new pseudo-terminal";
    default:
        return "a name for another terminal";
    }
}

} // namespace

bool IsPseudoTerminalSlave(int pathFd) {
    struct statfs fs {};
    return fstatfs(pathFd, &fs) == 0 && fs.f_type == DEVPTS_MAGIC;
}

CommResult CheckDevice(int pathFd, const struct stat& st) {
    if (S_ISFIFO(st.st_mode))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is a FIFO, not a serial line");
    if (S_ISREG(st.st_mode))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is a regular file, not a serial line");
    if (S_ISDIR(st.st_mode))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is a folder, not a serial line");
    if (!S_ISCHR(st.st_mode))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is not a device");
    const unsigned devMajor = major(st.st_rdev);
    const unsigned devMinor = minor(st.st_rdev);
    if (devMajor == MEMORY_MAJOR)
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is a memory device, not a serial line");
    if (devMajor == TTYAUX_MAJOR)
        return CommResult::Failure(ERROR_BAD_DEVICE, std::string("it is ") + AuxiliaryTerminalName(devMinor));
    if (devMajor == VT_MAJOR && devMinor < VT_MINOR_END)
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is a virtual console");
    if (devMajor == PTY_MASTER_MAJOR)
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is the master end of a pseudo-terminal");
    if (!IsPseudoTerminalSlave(pathFd) && !IsOfTerminalClass(st.st_rdev))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is not a terminal device");
    std::string consoles;
    if (!ReadWholeFile(CONSOLE_LIST, consoles))
        return CommResult::Failure(ERROR_TOO_MANY_OPEN_FILES,
                                   "no free file descriptor to read the list of system consoles with");
    if (IsActiveConsole(st.st_rdev, consoles))
        return CommResult::Failure(ERROR_BAD_DEVICE, "it is the system console");
    return CommResult::Success();
}

bool IsActiveConsole(dev_t rdev, std::string_view activeNames) {
    std::istringstream names{std::string(activeNames)};
    std::string name;
    while (names >> name) {
        struct stat st {};
        const std::string path = "/dev/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

namespace {

// What the child of SessionOfTerminal ends with.
constexpr int PROBE_FREE = 0;
constexpr int PROBE_TAKEN = 1;
constexpr int PROBE_UNKNOWN = 2;

// The child of SessionOfTerminal. It shares the caller's memory (CLONE_VM), so it makes raw system
// calls only and is not instrumented.
__attribute__((no_sanitize("address", "undefined"))) int AskForTerminal(void* argument) {
    const long fd = *static_cast<const int*>(argument);
    // Giving the terminal back sends SIGHUP to the child's own process group: held off, it never acts.
    unsigned long hangup = 1UL << (SIGHUP - 1);
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, &hangup, nullptr, sizeof hangup);
    if (syscall(SYS_setsid) < 0)
        syscall(SYS_exit, PROBE_UNKNOWN);
    if (syscall(SYS_ioctl, fd, TIOCSCTTY, 0L) != 0)
        syscall(SYS_exit, errno == EPERM ? PROBE_TAKEN : PROBE_UNKNOWN);
    syscall(SYS_ioctl, fd, TIOCNOTTY, 0L);
    syscall(SYS_exit, PROBE_FREE);
    return PROBE_UNKNOWN;
}

} // namespace

TerminalSession SessionOfTerminal(int fd) {
    // The child runs on a stack of its own while the caller waits (CLONE_VFORK).
    constexpr std::size_t STACK_SIZE = 64 * 1024;
    auto stack = std::make_unique<std::byte[]>(STACK_SIZE);
    int argument = fd;
    const pid_t child =
        clone(AskForTerminal, stack.get() + STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, &argument);
    if (child < 0)
        return errno == EAGAIN || errno == ENOMEM ? TerminalSession::NoProcess : TerminalSession::Unknown;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return TerminalSession::Unknown;
    }
    if (!WIFEXITED(status))
        return TerminalSession::Unknown;
    switch (WEXITSTATUS(status)) {
    case PROBE_FREE:
        return TerminalSession::None;
    case PROBE_TAKEN:
        return TerminalSession::Taken;
    default:
        return TerminalSession::Unknown;
    }
}
