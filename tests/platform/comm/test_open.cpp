// Which names give a port, which devices may be taken (and that nothing else is even opened), and that
// a port belongs to one program at a time.
#include "ChildInNamespaces.h"
#include "DevicePath.h"
#include "HoldingChild.h"
#include "LineCheck.h"
#include "PtyPeer.h"
#include "StuckFileSystem.h"
#include "TempFolder.h"
#include "WinComm.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

namespace {

HANDLE OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenDevice(const std::string& path) {
    setenv("ACPROBE_COM1", path.c_str(), 1);
    return OpenPort("com1");
}

// TIOCEXCL as the kernel has it for the line behind fd.
bool IsExclusive(int fd) {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    return exclusive != 0;
}

// What another program meets when it opens a line as serial programs do (open, then flock).
enum class SecondOpen { Opens, RefusedBusy, OpensButLocked };

std::ostream& operator<<(std::ostream& os, SecondOpen open) {
    switch (open) {
    case SecondOpen::Opens:
        return os << "opens";
    case SecondOpen::RefusedBusy:
        return os << "refused with EBUSY";
    case SecondOpen::OpensButLocked:
        return os << "opens but cannot lock";
    }
    return os;
}

SecondOpen TrySecondOpen(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
        return SecondOpen::RefusedBusy;
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked ? SecondOpen::Opens : SecondOpen::OpensButLocked;
}

// A line this program holds: TIOCEXCL refuses every further open of a program without root; root
// gets past it and meets the flock.
SecondOpen WhatAnotherOpenerOfAHeldLineMeets() {
    return geteuid() == 0 ? SecondOpen::OpensButLocked : SecondOpen::RefusedBusy;
}

// Whether the calling thread's last error is of kind and its text holds part. The serial layer prints
// nothing: its caller tells what it decides to.
testing::AssertionResult LastErrorSays(DWORD kind, const std::string& part) {
    const std::string said = GetLastErrorText();
    if (GetLastError() == kind && said.find(part) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the last error is " << GetLastError() << " \"" << said
                                       << "\", not " << kind << " with \"" << part << '"';
}

void SetEnvironment(const char* variable, const char* value) {
    if (value != nullptr)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

} // namespace

struct DevicePathCase {
    const char* Name;
    const char* Com1; // ACPROBE_COM1, or null for unset
    const char* Com2;
    std::optional<std::string> Expected;
};

void PrintTo(const DevicePathCase& c, std::ostream* os) {
    *os << '"' << c.Name << "\" with ACPROBE_COM1=" << (c.Com1 ? c.Com1 : "(unset)")
        << " ACPROBE_COM2=" << (c.Com2 ? c.Com2 : "(unset)");
}

class DevicePath : public testing::TestWithParam<DevicePathCase> {};

TEST_P(DevicePath, PortsComeFromTheEnvironmentAndOtherNamesNameADevice) {
    const DevicePathCase& c = GetParam();
    SetEnvironment("ACPROBE_COM1", c.Com1);
    SetEnvironment("ACPROBE_COM2", c.Com2);
    std::string path;
    const CommResult named = PortDevicePath(c.Name, path);
    EXPECT_EQ(named ? std::optional(path) : std::nullopt, c.Expected) << named.Why();
    EXPECT_EQ(named.Why().empty(), named.Ok()) << "a refusal says why";
}

INSTANTIATE_TEST_SUITE_P(
    Names, DevicePath,
    testing::Values(DevicePathCase{"com1", "/tmp/line-a", "/tmp/line-b", "/tmp/line-a"},
                    DevicePathCase{"com2", "/tmp/line-a", "/tmp/line-b", "/tmp/line-b"},
                    DevicePathCase{"com1", nullptr, "/tmp/line-b", "/dev/ttyS0"},
                    DevicePathCase{"com2", "/tmp/line-a", nullptr, "/dev/ttyS1"},
                    DevicePathCase{"com1", "", nullptr, "/dev/ttyS0"},
                    DevicePathCase{"COM2", nullptr, "/tmp/line-b", "/tmp/line-b"},
                    DevicePathCase{"/dev/ttyUSB0", "/tmp/line-a", "/tmp/line-b", "/dev/ttyUSB0"},
                    DevicePathCase{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/tmp/line-a", nullptr,
                                   "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
                    DevicePathCase{"/tmp/line-a", "/tmp/line-a", "/tmp/line-b", "/tmp/line-a"},
                    DevicePathCase{"ttyUSB0", "/tmp/line-a", "/tmp/line-b", "/dev/ttyUSB0"},
                    DevicePathCase{"pts/3", "/tmp/line-a", "/tmp/line-b", "/dev/pts/3"},
                    DevicePathCase{"com3", "/tmp/line-a", "/tmp/line-b", "/dev/com3"},
                    DevicePathCase{"", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"..", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"../etc/passwd", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"pts/../../etc/passwd", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"./ttyS0", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"pts//3", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"ttyUSB0/", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"/tmp/g\x01junk", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"ttyUSB0\n", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"/dev/tty\x1b[2J", "/tmp/line-a", "/tmp/line-b", std::nullopt},
                    DevicePathCase{"/dev/ttyS\xc2\x9b"
                                   "0",
                                   "/tmp/line-a", "/tmp/line-b", std::nullopt}));

// Every refused name says why it names no device, as the last error's kind and text, its control
// characters as they were (whoever shows the text makes it printable); and nothing is printed.
TEST(PortName, EveryRefusalSaysWhyAndPrintsNothing) {
    struct Refused {
        const char* Name;
        DWORD Kind;
        const char* Said;
    };
    for (const Refused& c :
         {Refused{"../etc/passwd", ERROR_BAD_DEVICE, "\"../etc/passwd\": a name that is no absolute path"},
          Refused{"pts/../ptmx", ERROR_BAD_DEVICE, "\"pts/../ptmx\": a name that is no absolute path"},
          Refused{"./pts/0", ERROR_BAD_DEVICE, "\"./pts/0\": a name that is no absolute path"},
          Refused{"", ERROR_BAD_DEVICE, "\"\": an empty name names no device"},
          Refused{"/tmp/g\x1b[2Jjunk", ERROR_BAD_DEVICE,
                  "\"/tmp/g\x1b[2Jjunk\": a device name holds no control"},
          Refused{"/nonexistent/ttyUSB0", ERROR_DEV_NOT_EXIST, "/nonexistent/ttyUSB0: "}}) {
        SCOPED_TRACE(c.Name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenPort(c.Name), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(LastErrorSays(c.Kind, std::string("cannot open ") + c.Said));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The cheap look at a name: something there (a line, a link wherever it leads) or nothing, without
// opening anything.
TEST(PortName, TheCheapLookSaysWhetherAnythingIsAtTheName) {
    PtyPeer line;
    TempFolder folder;
    const std::string dangling = folder / "dangling";
    ASSERT_EQ(symlink((folder / "nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(GetFileAttributesA(line.Path().c_str()), FILE_ATTRIBUTE_DEVICE);
    EXPECT_NE(GetFileAttributesA(dangling.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((folder / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(LastErrorSays(ERROR_DEV_NOT_EXIST, folder / "missing"));
    EXPECT_EQ(GetFileAttributesA("../etc/passwd"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_BAD_DEVICE);
    int exclusive = 1;
    EXPECT_EQ(ioctl(line.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the look opened the line";
}

TEST(PortName, OpensTheDeviceConfiguredForItOrTheDeviceItNames) {
    PtyPeer com1;
    PtyPeer com2;
    setenv("ACPROBE_COM1", com1.Path().c_str(), 1);
    setenv("ACPROBE_COM2", com2.Path().c_str(), 1);
    const std::string underDev = com2.Path().substr(std::string_view("/dev/").size());

    struct NameCase {
        std::string Name;
        const PtyPeer* Line;
    };
    for (const NameCase& c : {NameCase{"com1", &com1}, NameCase{"COM2", &com2}, NameCase{com1.Path(), &com1},
                              NameCase{underDev, &com2}}) {
        SCOPED_TRACE(c.Name);
        const HANDLE port = OpenPort(c.Name.c_str());
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        EXPECT_EQ(IsExclusive(com1.SlaveFd()), c.Line == &com1);
        EXPECT_EQ(IsExclusive(com2.SlaveFd()), c.Line == &com2);
        EXPECT_TRUE(CloseHandle(port));
    }
    for (const char* name : {"com3", "/nonexistent/ttyUSB0", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? name : "null");
        EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(IsExclusive(com1.SlaveFd()));
    EXPECT_FALSE(IsExclusive(com2.SlaveFd()));
}

// ---- what is refused, and opened by nothing ----

// Whether anything opened a file since the watch began (inotify sees every open; a look through an
// O_PATH descriptor is no open).
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(Fd, path.c_str(), IN_OPEN), 0) << path << ": " << std::strerror(errno);
    }
    ~OpenWatch() { close(Fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool SawOpen() const {
        alignas(inotify_event) char events[4096];
        return read(Fd, events, sizeof events) > 0;
    }

private:
    int Fd;
};

// A child blocked in opening a FIFO for reading, as a reader waits for its writer. Opening the FIFO
// for writing anywhere releases it.
class WaitingFifoReader {
public:
    explicit WaitingFifoReader(const std::string& fifo) {
        Child = fork();
        if (Child == 0) {
            open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            _exit(0);
        }
        EXPECT_TRUE(WaitUntil([&] { return IsWaiting(); })) << "the reader never blocked in its open";
    }
    ~WaitingFifoReader() {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    }
    WaitingFifoReader(const WaitingFifoReader&) = delete;
    WaitingFifoReader& operator=(const WaitingFifoReader&) = delete;

    // Still inside its open: the kernel names the call it sleeps in. A released reader is running
    // or gone, from the moment the writer's open returns.
    bool IsWaiting() const {
        std::ifstream call("/proc/" + std::to_string(Child) + "/syscall");
        std::string number;
        return call >> number && number == std::to_string(SYS_openat);
    }

private:
    pid_t Child = -1;
};

// A path the port must refuse, and a way to learn afterwards whether anything opened it (none where
// this identity cannot watch it). A case this machine cannot give says why in Skip.
struct RefusedPath {
    std::string Path;
    std::function<bool()> WasOpened;
    std::string Skip;
};

struct RefusedCase {
    const char* Name;
    std::function<RefusedPath(const TempFolder&, std::vector<std::shared_ptr<void>>& keep)> Make;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.Name;
}

RefusedPath Watched(const std::string& path, std::vector<std::shared_ptr<void>>& keep) {
    auto watch = std::make_shared<OpenWatch>(path);
    keep.push_back(watch);
    return {path, [watch] { return watch->SawOpen(); }, {}};
}

// A device node of the given number: root makes a private one nobody else opens, so that any open
// of it shows. Without root (or where root may not make device nodes) the system's own is used, and only
// the refusal can be seen; a chroot or a container may have none of that number at its usual path.
RefusedCase DeviceCase(const char* name, unsigned devMajor, unsigned devMinor, const char* systemPath) {
    return {name, [=](const TempFolder& folder, std::vector<std::shared_ptr<void>>& keep) {
                const std::string node = folder / "node";
                if (geteuid() == 0 && mknod(node.c_str(), S_IFCHR | 0600, makedev(devMajor, devMinor)) == 0)
                    return Watched(node, keep);
                struct stat existing {};
                if (stat(systemPath, &existing) == 0 && S_ISCHR(existing.st_mode) &&
                    existing.st_rdev == makedev(devMajor, devMinor))
                    return RefusedPath{systemPath, nullptr, {}};
                return RefusedPath{{},
                                   nullptr,
                                   std::string("this user cannot make a device node and ") + systemPath +
                                       " is not device " + std::to_string(devMajor) + ":" +
                                       std::to_string(devMinor) + " here"};
            }};
}

class RefusedPaths : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPaths, AreNeverOpened) {
    TempFolder folder;
    std::vector<std::shared_ptr<void>> keep;
    const RefusedPath refused = GetParam().Make(folder, keep);
    if (!refused.Skip.empty())
        GTEST_SKIP() << refused.Skip;
    EXPECT_EQ(OpenDevice(refused.Path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(),
              std::string_view(GetParam().Name) == "Missing" ? ERROR_DEV_NOT_EXIST : ERROR_BAD_DEVICE)
        << GetLastErrorText();
    if (refused.WasOpened) {
        EXPECT_FALSE(refused.WasOpened()) << refused.Path << " was opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedPaths,
    testing::Values(
        RefusedCase{"Missing",
                    [](const TempFolder& folder, auto&) {
                        return RefusedPath{folder / "missing", nullptr, {}};
                    }},
        RefusedCase{"RegularFile",
                    [](const TempFolder& folder, auto& keep) {
                        std::ofstream(folder / "file") << "not a line";
                        return Watched(folder / "file", keep);
                    }},
        RefusedCase{"Folder",
                    [](const TempFolder& folder, auto& keep) { return Watched(folder / ".", keep); }},
        RefusedCase{"FifoWithAWaitingReaderBehindALink",
                    [](const TempFolder& folder, auto& keep) {
                        const std::string fifo = folder / "fifo";
                        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                        EXPECT_EQ(symlink(fifo.c_str(), (folder / "line").c_str()), 0);
                        auto reader = std::make_shared<WaitingFifoReader>(fifo);
                        keep.push_back(reader);
                        return RefusedPath{folder / "line", [reader] { return !reader->IsWaiting(); }, {}};
                    }},
        DeviceCase("MemoryDevice", 1, 3, "/dev/null"), DeviceCase("CallersTerminal", 5, 0, "/dev/tty"),
        DeviceCase("SystemConsole", 5, 1, "/dev/console"), DeviceCase("VirtualConsole", 4, 1, "/dev/tty1"),
        DeviceCase("PseudoTerminalMultiplexer", 5, 2, "/dev/ptmx"),
        DeviceCase("NotATerminal", 10, 229, "/dev/fuse")),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

// /dev/ptmx makes a new pseudo-terminal each time it is opened. In a private instance of the pty file
// system, nothing else makes one, so a new one would show as a new entry.
TEST(PortDevice, APseudoTerminalMultiplexerIsRefusedAndMakesNoNewLine) {
    enum : int { REFUSED_AND_NO_NEW_LINE = 0, OPENED_OR_NEW_LINE = 1, NO_PRIVATE_INSTANCE = 2 };
    TempFolder folder;
    const pid_t child = fork();
    if (child == 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            _exit(NO_PRIVATE_INSTANCE);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        const std::string pts = folder.Path().string();
        if (mount("devpts", pts.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            _exit(NO_PRIVATE_INSTANCE);
        const bool refused = OpenDevice(pts + "/ptmx") == INVALID_HANDLE_VALUE;
        const auto entries =
            std::distance(std::filesystem::directory_iterator(pts), std::filesystem::directory_iterator());
        _exit(refused && entries == 1 ? REFUSED_AND_NO_NEW_LINE : OPENED_OR_NEW_LINE);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_PRIVATE_INSTANCE)
        GTEST_SKIP() << "this machine gives no private pseudo-terminal file system";
    EXPECT_EQ(WEXITSTATUS(status), REFUSED_AND_NO_NEW_LINE);
}

TEST(PortDevice, AnotherSessionsTerminalIsRefusedAndLeftAsItWas) {
    PtyPeer line(PtyPeer::Start::AsTheKernelMakesIt);
    // A session whose controlling terminal is the line, as a shell's is.
    HoldingChild shell([&] { return setsid() > 0 && open(line.Path().c_str(), O_RDWR) >= 0; });
    ASSERT_TRUE(shell.Holding);

    EXPECT_EQ(SessionOfTerminal(line.SlaveFd()), TerminalSession::Taken);
    const termios before = line.LineSettings();
    EXPECT_EQ(OpenDevice(line.Path()), INVALID_HANDLE_VALUE);
    const termios after = line.LineSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_FALSE(IsExclusive(line.SlaveFd()));

    shell.Release();
    EXPECT_EQ(SessionOfTerminal(line.SlaveFd()), TerminalSession::None);
    EXPECT_EQ(SessionOfTerminal(line.SlaveFd()), TerminalSession::None) << "asking left the line a session's";
    const HANDLE port = OpenDevice(line.Path());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << "a line whose session has ended is free";
    CloseHandle(port);
}

// The processes of another PID namespace are invisible to this one's /proc, yet their session's
// terminal is still refused: the opener here runs as process 1 of a namespace of its own.
TEST(PortDevice, ASessionsTerminalIsRefusedFromInsideAPidNamespace) {
    enum : int { REFUSED = 0, OPENED = 1 };
    PtyPeer line(PtyPeer::Start::AsTheKernelMakesIt);
    HoldingChild shell([&] { return setsid() > 0 && open(line.Path().c_str(), O_RDWR) >= 0; });
    ASSERT_TRUE(shell.Holding);

    const auto refused = RunInNamespaces(CLONE_NEWPID, [&] {
        return getpid() == 1 && OpenDevice(line.Path()) == INVALID_HANDLE_VALUE ? REFUSED : OPENED;
    });
    if (!refused)
        GTEST_SKIP() << "this machine gives this user no PID namespace";
    EXPECT_EQ(*refused, REFUSED);
    EXPECT_FALSE(IsExclusive(line.SlaveFd()));
}

TEST(ActiveConsole, IsFoundByDeviceNumberAmongTheListedNames) {
    PtyPeer line;
    struct stat st {};
    ASSERT_EQ(stat(line.Path().c_str(), &st), 0);
    const std::string name = line.Path().substr(std::string_view("/dev/").size());

    EXPECT_TRUE(IsActiveConsole(st.st_rdev, name));
    EXPECT_TRUE(IsActiveConsole(st.st_rdev, "tty0 " + name + "\n"));
    EXPECT_FALSE(IsActiveConsole(st.st_rdev, "tty0 ttyS0\n"));
    EXPECT_FALSE(IsActiveConsole(st.st_rdev, "pts/99999\n"));
    EXPECT_FALSE(IsActiveConsole(st.st_rdev, ""));
}

// The thread that ran the last SIGUSR1 handler, and when.
std::atomic<pid_t> SignalledThread{0};
std::atomic<std::chrono::steady_clock::rep> SignalledAt{0};

void NoteSignal(int /*signal*/) {
    SignalledThread = gettid();
    SignalledAt = std::chrono::steady_clock::now().time_since_epoch().count();
}

// Sends this process SIGUSR1 once a helper thread has started beside the caller and this sender: the
// signal comes while the open waits for its look at the path.
std::thread SignalWhileWaiting() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr); // the sender inherits it; restored below for the caller
    std::thread sender([] {
        WaitUntil([] {
            return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                 std::filesystem::directory_iterator()) >= 3;
        });
        kill(getpid(), SIGUSR1);
    });
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    return sender;
}

// A path on a file system that does not answer is refused after 2 s, not waited on for ever; a second
// try while the first look still waits is refused at once. Both say why (no answer), and a signal that comes
// meanwhile is handled at once by the caller's thread (the look's helper thread takes none). (In a
// child with a mount namespace of its own, entered through a user namespace without root.)
TEST(PortDevice, APathWhoseFileSystemDoesNotAnswerIsRefusedInBoundedTime) {
    enum : int { REFUSED_AND_SAID = 0, NOT_SAID = 1, TOO_LONG = 2, NO_FILE_SYSTEM = 3, SIGNAL_WAITED = 4 };
    TempFolder folder;
    const std::string said = folder / "stderr";
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&] {
        const StuckFileSystem stuck(StuckFileSystem::Namespace::AlreadyOwn);
        if (!stuck.Why().empty())
            return NO_FILE_SYSTEM;
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        const std::string path = stuck.Path("ttyUSB0");
        signal(SIGUSR1, NoteSignal);
        std::thread sender = SignalWhileWaiting();
        for (const char* expected : {"its file system did not answer within 2 s",
                                     "an earlier look at it still waits for its file system to answer"}) {
            const auto start = std::chrono::steady_clock::now();
            if (OpenPort(path.c_str()) != INVALID_HANDLE_VALUE)
                return NOT_SAID;
            const auto end = std::chrono::steady_clock::now();
            if (end - start > std::chrono::seconds(10))
                return TOO_LONG;
            if (sender.joinable())
                sender.join();
            if (SignalledThread != gettid() || SignalledAt >= end.time_since_epoch().count())
                return SIGNAL_WAITED;
            if (GetLastError() != ERROR_SEM_TIMEOUT ||
                GetLastErrorText() != "cannot open " + path + ": " + expected) {
                std::fprintf(stderr, "%s\n", GetLastErrorText().c_str());
                return NOT_SAID;
            }
        }
        return REFUSED_AND_SAID;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << StuckFileSystem::WhyNoneInANamespace();
    std::ifstream text(said);
    EXPECT_EQ(*outcome, REFUSED_AND_SAID) << std::string((std::istreambuf_iterator<char>(text)), {});
}

// ---- one program at a time ----

TEST(PortOwnership, AnOpenPortIsHeldAgainstEveryOtherOpenUntilClosed) {
    PtyPeer line;
    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    setenv("ACPROBE_COM2", line.Path().c_str(), 1);

    const HANDLE port = OpenPort("com1");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsExclusive(line.SlaveFd()));
    EXPECT_EQ(TrySecondOpen(line.Path()), WhatAnotherOpenerOfAHeldLineMeets());
    EXPECT_EQ(OpenPort("com2"), INVALID_HANDLE_VALUE) << "the same device under the other name";

    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(IsExclusive(line.SlaveFd()));
    EXPECT_EQ(TrySecondOpen(line.Path()), SecondOpen::Opens);
    const HANDLE again = OpenPort("com2");
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
}

// Another program holding the line, as serial tools do: flock on a description of its own.
enum class Holder { DescriptionInThisProcess, OtherProcess };

void PrintTo(Holder holder, std::ostream* os) {
    *os << (holder == Holder::OtherProcess ? "another process" : "another description in this process");
}

class LineHolder {
public:
    LineHolder(Holder kind, const std::string& path) {
        const auto take = [path] {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        };
        if (kind == Holder::OtherProcess) {
            Child.emplace(take);
            Holding = Child->Holding;
            return;
        }
        Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        Holding = Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~LineHolder() {
        if (Fd >= 0)
            close(Fd);
    }
    LineHolder(const LineHolder&) = delete;
    LineHolder& operator=(const LineHolder&) = delete;

    bool Holding = false;

private:
    int Fd = -1;
    std::optional<HoldingChild> Child;
};

class HeldLine : public testing::TestWithParam<Holder> {};

TEST_P(HeldLine, CannotBeOpenedUntilReleased) {
    PtyPeer line;
    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    {
        const LineHolder holder(GetParam(), line.Path());
        ASSERT_TRUE(holder.Holding);
        EXPECT_EQ(OpenPort("com1"), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(IsExclusive(line.SlaveFd())) << "a refused open leaves the line as it was";
    }
    const HANDLE port = OpenPort("com1");
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(port));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldLine,
                         testing::Values(Holder::DescriptionInThisProcess, Holder::OtherProcess),
                         [](const testing::TestParamInfo<Holder>& info) {
                             return info.param == Holder::OtherProcess ? "OtherProcess"
                                                                       : "DescriptionInThisProcess";
                         });

// Another program holding the line in exclusive mode alone (no flock, no lock file): without root the
// open fails (EBUSY); root gets past TIOCEXCL, finds it set and closes the line untouched. Either way
// the refusal says why and the holder keeps its exclusive mode and settings.
TEST(ExclusiveMode, ALineHeldExclusiveByAnotherProcessIsRefusedAndStaysSo) {
    PtyPeer line(PtyPeer::Start::AsTheKernelMakesIt);
    HoldingChild holder([&] {
        const int fd = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
    });
    ASSERT_TRUE(holder.Holding);
    const termios before = line.LineSettings();
    EXPECT_EQ(OpenDevice(line.Path()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(
        LastErrorSays(ERROR_SHARING_VIOLATION, "another program holds it in exclusive mode (TIOCEXCL)"));
    EXPECT_TRUE(IsExclusive(line.SlaveFd()));
    const termios after = line.LineSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A holder that set TIOCEXCL is not undone by an open that gets past it (root) and is then refused.
TEST(ExclusiveMode, ARefusedOpenLeavesAnotherHoldersInPlace) {
    PtyPeer line;
    const int holder = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    EXPECT_EQ(OpenDevice(line.Path()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsExclusive(line.SlaveFd()));
    close(holder);
}
