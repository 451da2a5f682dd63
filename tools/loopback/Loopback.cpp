#include "Loopback.h"

#include "OutputQueue.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace loopback {

namespace {

constexpr std::string_view PTS_PREFIX = "/dev/pts/";
constexpr int PARENT_CHECK_MS = 250; // when the kernel cannot hand out a process descriptor

void Report(const char* format, const std::string& a, const std::string& b = {}) {
    std::fprintf(stderr, "acprobe-loopback: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : Descriptor(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : Descriptor(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~Fd() { Reset(); }

    int Get() const { return Descriptor; }
    bool Valid() const { return Descriptor >= 0; }
    int Release() {
        const int fd = Descriptor;
        Descriptor = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (Descriptor >= 0)
            close(Descriptor);
        Descriptor = fd;
    }

private:
    int Descriptor = -1;
};

// Raw 8-bit line: no echo, no line editing, no signal characters, no CR/LF translation and no XON/XOFF,
// so 0x11 and 0x13 pass like every other byte.
bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

Fd OpenSlave(const std::string& path) {
    return Fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

std::string ReadLinkText(const std::string& link) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Puts a symbolic link to target at link: creates it where nothing is, replaces a stale one atomically,
// and refuses anything else.
bool PlaceLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            Report("cannot use %s: %s", link, ErrorText(errno));
            return false;
        }
        if (symlink(target.c_str(), link.c_str()) != 0) {
            Report("cannot create the link %s: %s", link, ErrorText(errno));
            return false;
        }
        return true;
    }
    std::string why;
    if (!IsReplaceableLink(link, why)) {
        Report("not replacing %s: %s", link, why);
        return false;
    }
    // A new link beside the old one, renamed over it: the path never names anything else meanwhile.
    const std::string fresh = link + ".new." + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0) {
        Report("cannot create the link %s: %s", fresh, ErrorText(errno));
        return false;
    }
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        const int error = errno;
        unlink(fresh.c_str());
        Report("cannot replace %s: %s", link, ErrorText(error));
        return false;
    }
    return true;
}

// Removes the link only while it still names this run's line; someone else's replacement stays.
bool RemoveLink(const std::string& link, const std::string& target) {
    if (ReadLinkText(link) != target)
        return false;
    return unlink(link.c_str()) == 0;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool ProcessExists(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

enum class Flow { Ok, Hangup, Failed };

// Writes back as much as the line takes now.
Flow WriteBack(int master, OutputQueue& pending) {
    while (!pending.Empty()) {
        const ssize_t n = write(master, pending.Data(), pending.Size());
        if (n > 0) {
            pending.Consume(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Flow::Ok;
        if (n < 0 && errno == EIO)
            return Flow::Hangup;
        Report("writing to the line failed: %s", ErrorText(errno));
        return Flow::Failed;
    }
    return Flow::Ok;
}

// Reads what the line has, up to the high-water mark.
Flow ReadIn(int master, OutputQueue& pending, unsigned long long& total) {
    std::array<std::uint8_t, 16 * 1024> buffer{};
    while (pending.Size() < PENDING_HIGH_WATER) {
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n > 0) {
            pending.Append(buffer.data(), static_cast<std::size_t>(n));
            total += static_cast<unsigned long long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Flow::Ok;
        if (n == 0 || errno == EIO)
            return Flow::Hangup;
        Report("reading from the line failed: %s", ErrorText(errno));
        return Flow::Failed;
    }
    return Flow::Ok;
}

} // namespace

bool IsReplaceableLink(const std::string& link, std::string& why) {
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) {
        why = ErrorText(errno);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        why = "it exists and is not a symbolic link";
        return false;
    }
    const std::string target = ReadLinkText(link);
    struct stat targetSt {};
    if (stat(link.c_str(), &targetSt) != 0 && errno == ENOENT)
        return true; // a link to nothing: what a run that could not clean up leaves
    if (std::string_view(target).starts_with(PTS_PREFIX) && st.st_uid == geteuid())
        return true;
    why = "it is a symbolic link to " + target + ", which this tool did not make";
    return false;
}

int Run(const Options& options) {
    // The stop signals arrive through a descriptor, so the loop sees them between two whole steps.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        Report("cannot block the stop signals: %s", ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Fd signals(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals.Valid()) {
        Report("cannot watch the stop signals: %s", ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }

    Fd parent;
    bool pollParent = false;
    if (options.ParentPid > 0) {
        // The kernel's own notice when the real parent ends, and a process descriptor for any watched
        // process; where there is no such descriptor, a look every little while.
        if (options.ParentPid == getppid())
            prctl(PR_SET_PDEATHSIG, SIGTERM);
        parent.Reset(OpenPidFd(options.ParentPid));
        pollParent = !parent.Valid();
        if (!ProcessExists(options.ParentPid)) {
            Report("process %s is not running", std::to_string(options.ParentPid));
            return EXIT_FAILURE_RUNTIME;
        }
    }

    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) {
        Report("cannot open a pseudo-terminal: %s", ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }
    std::array<char, 128> name{};
    if (ptsname_r(master.Get(), name.data(), name.size()) != 0) {
        Report("cannot name the pseudo-terminal: %s", ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }
    const std::string slavePath(name.data());

    // This descriptor stays open for the whole run: the line never goes through a last close, so the
    // master never sees a hang-up when the program closes the port and opens it again.
    Fd slave = OpenSlave(slavePath);
    if (!slave.Valid() || !MakeRaw(slave.Get())) {
        Report("cannot set up %s: %s", slavePath, ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }
    if (fcntl(master.Get(), F_SETFL, fcntl(master.Get(), F_GETFL) | O_NONBLOCK) != 0) {
        Report("cannot make the line non-blocking: %s", ErrorText(errno));
        return EXIT_FAILURE_RUNTIME;
    }

    // The link comes last: whoever finds it finds a raw line ready to echo.
    if (!PlaceLink(options.Link, slavePath))
        return EXIT_FAILURE_RUNTIME;
    if (!options.Quiet) {
        std::printf("acprobe-loopback: %s -> %s (every byte sent comes back)\n", options.Link.c_str(),
                    slavePath.c_str());
        std::fflush(stdout);
    }

    OutputQueue pending; // read from the master, not yet written back
    unsigned long long total = 0;
    int exitCode = EXIT_STOPPED;
    std::string stopReason;
    bool reopenedLastTurn = false;
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        const nfds_t lineIndex = count;
        fds[count++] = pollfd{master.Get(),
                              static_cast<short>((pending.Size() < PENDING_HIGH_WATER ? POLLIN : 0) |
                                                 (pending.Empty() ? 0 : POLLOUT)),
                              0};
        const nfds_t signalIndex = count;
        fds[count++] = pollfd{signals.Get(), POLLIN, 0};
        nfds_t parentIndex = fds.size();
        if (parent.Valid()) {
            parentIndex = count;
            fds[count++] = pollfd{parent.Get(), POLLIN, 0};
        }
        // After a hang-up the line is given a moment before the next look, so a stubborn one cannot spin.
        const int timeout = reopenedLastTurn ? 100 : (pollParent ? PARENT_CHECK_MS : -1);
        const int ready = poll(fds.data(), count, timeout);
        if (ready < 0 && errno != EINTR) {
            Report("waiting on the line failed: %s", ErrorText(errno));
            exitCode = EXIT_FAILURE_RUNTIME;
            break;
        }

        if (fds[signalIndex].revents != 0) {
            signalfd_siginfo info{};
            if (read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                stopReason = std::string("stopped by SIG") + sigabbrev_np(static_cast<int>(info.ssi_signo));
                break;
            }
        }
        if ((parentIndex < count && fds[parentIndex].revents != 0) ||
            (pollParent && !ProcessExists(options.ParentPid))) {
            stopReason = "process " + std::to_string(options.ParentPid) + " ended";
            break;
        }

        Flow flow = Flow::Ok;
        const short events = fds[lineIndex].revents;
        if (events & (POLLIN | POLLHUP | POLLERR))
            flow = ReadIn(master.Get(), pending, total);
        if (flow == Flow::Ok && !pending.Empty())
            flow = WriteBack(master.Get(), pending);
        if (flow == Flow::Failed) {
            exitCode = EXIT_FAILURE_RUNTIME;
            break;
        }
        reopenedLastTurn = false;
        if (flow == Flow::Hangup || (events & (POLLHUP | POLLERR)) != 0) {
            // Someone hung the line up under every open descriptor (vhangup): take it up again.
            Fd fresh = OpenSlave(slavePath);
            if (!fresh.Valid() || !MakeRaw(fresh.Get())) {
                Report("the line %s hung up and cannot be opened again: %s", slavePath, ErrorText(errno));
                exitCode = EXIT_FAILURE_RUNTIME;
                break;
            }
            slave = std::move(fresh);
            reopenedLastTurn = true;
            if (!options.Quiet)
                Report("%s hung up under every descriptor; opened it again", slavePath);
        }
    }

    const bool removed = RemoveLink(options.Link, slavePath);
    if (!options.Quiet && exitCode == EXIT_STOPPED) {
        const std::string linkNote =
            removed ? "removed " + options.Link : "left " + options.Link + " as it is";
        std::fprintf(stderr, "acprobe-loopback: %s after echoing %llu bytes; %s\n", stopReason.c_str(), total,
                     linkNote.c_str());
    }
    return exitCode;
}

} // namespace loopback
