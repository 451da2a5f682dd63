// The faults of a port's life, each over pseudo-terminals: what a line sent before it hung up, output
// that never went out, files systems that do not answer, pseudo-terminal numbers given to someone
// else, reasons that change while away, and a system that has no thread or process to give.
#include "ChildInNamespaces.h"
#include "LineEscaping.h"
#include "LineReader.h"
#include "LockWatch.h"
#include "PortLifeFixture.h"
#include "PortOnPty.h"
#include "StuckFileSystem.h"
#include "TrafficLog.h"
#include "UucpLock.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

CommandFrame VersionFrame() {
    return BuildQueryFrame(0, 0, CMD_GET_VERSION);
}

// ---- what the line held when it hung up ----

struct Arrival {
    const char* Name;
    std::size_t Count;
};

void PrintTo(const Arrival& arrival, std::ostream* os) {
    *os << arrival.Name;
}

class LastBytes : public PortLife, public testing::WithParamInterface<Arrival> {};

// The controller sends, and its line hangs up before the next tick: every byte it sent is logged, by as
// many polls as it takes, before the port lets the device go. Round after round, on a new line each.
TEST_P(LastBytes, AreAllLoggedBeforeTheDeviceIsLetGo) {
    constexpr int ROUNDS = 5;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0)
            Line.PlugIn();
        ASSERT_TRUE(Open("com2"));
        ClearLog(Log);
        Bytes sent = Pattern(GetParam().Count);
        sent.front() = FRAME_FLAG;
        Line.Peer().Send(sent);
        // Every byte has reached the port's end of the line; no tick has read any yet.
        ASSERT_TRUE(WaitUntil([&] {
            COMSTAT status{};
            DWORD errors = 0;
            return ClearCommError(Port.PortHandle(), &errors, &status) && status.cbInQue == sent.size();
        }));
        Line.Pull();
        PollUntilAway();
        EXPECT_EQ(Port.State(), PortState::Away);
        MemoryLogText expected;
        LogReceivedBytes(expected, sent);
        EXPECT_EQ(Log.Text(), expected.Text());
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, LastBytes,
                         testing::Values(Arrival{"FourBytes", 4}, Arrival{"MoreThanOnePollTakes", 1500}),
                         [](const testing::TestParamInfo<Arrival>& info) {
                             return std::string(info.param.Name);
                         });

// A peer faster than the poll fills the port's queue and the kernel's behind it, then hangs up; the
// kernel throws away what its driver still held. Every byte that reached the port is logged, in order,
// and what the driver was known to hold and never gave is said as thrown away (when it threw some).
TEST_F(PortLife, AHangUpUnderAFullQueueLogsWhatCameAndSaysWhatTheKernelThrewAway) {
    ASSERT_TRUE(Open("com2"));
    const Bytes pattern = Pattern(4 << 20);
    std::size_t sent = 0;
    DWORD queuedBefore = 0;
    // Until the port's queue is full and the line takes no more.
    ASSERT_TRUE(WaitUntil([&] {
        const std::size_t taken = Line.Peer().SendAvailable({pattern.data() + sent, pattern.size() - sent});
        sent += taken;
        COMSTAT status{};
        DWORD errors = 0;
        queuedBefore = ClearCommError(Port.PortHandle(), &errors, &status) ? status.cbInQue : 0;
        return taken == 0 && queuedBefore == INPUT_QUEUE_CAPACITY;
    }));
    testing::internal::CaptureStderr();
    Line.Pull();
    Bytes logged;
    const bool away = WaitUntil([&] {
        const DWORD count = PollPort(Port);
        logged.insert(logged.end(), RxBuffer, RxBuffer + count);
        return Port.State() == PortState::Away;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(away);
    ASSERT_LE(logged.size(), sent);
    EXPECT_TRUE(std::equal(logged.begin(), logged.end(), pattern.begin())) << "a byte lost or out of order";
    EXPECT_GE(logged.size(), static_cast<std::size_t>(queuedBefore))
        << "what the port held was not all logged";
    const std::size_t at = said.find("at least ");
    if (logged.size() == sent) {
        EXPECT_EQ(at, std::string::npos) << "nothing was thrown away: " << said;
        return;
    }
    ASSERT_NE(at, std::string::npos) << sent - logged.size() << " bytes lost unsaid: " << said;
    unsigned long thrown = 0;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "at least %lu", &thrown), 1) << said;
    EXPECT_GT(thrown, 0u);
    EXPECT_LE(thrown, sent - logged.size()) << "more said thrown away than was lost";
}

// ---- a lock file taken from the port ----

// Another program removes a lock file it judged stale by check-then-unlink, and the file was ours by
// then, or renames its own over ours: the port sees it, lets the line go (another program may have it
// now) and says so; commands are refused as with the device gone. It is seen through inotify's watch on
// the file and, where inotify cannot be had, by the timed look that stands in for it.
struct Taking {
    const char* Name;
    bool Watched;  // inotify may be used
    bool Replaced; // another file renamed over ours, else ours removed
};

void PrintTo(const Taking& taking, std::ostream* os) {
    *os << taking.Name;
}

class TakenLockFile : public PortLife, public testing::WithParamInterface<Taking> {
protected:
    void TearDown() override {
        AllowLockWatch(true);
        PortLife::TearDown();
    }
};

TEST_P(TakenLockFile, LetsTheLineGo) {
    if (access(UUCP_LOCK_FOLDER, W_OK) != 0)
        GTEST_SKIP() << UUCP_LOCK_FOLDER << " takes no files from this user";
    AllowLockWatch(GetParam().Watched);
    ASSERT_TRUE(Open("com2"));
    const std::string lockFile =
        std::string(UUCP_LOCK_FOLDER) + "/LCK.." + LockNamesOf(Line.Peer().Path()).front();
    ASSERT_EQ(LockFileOwner(lockFile), getpid()) << lockFile;
    testing::internal::CaptureStderr();
    if (GetParam().Replaced) {
        const std::string other = lockFile + ".other";
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getppid()));
        { std::ofstream(other) << text; }
        ASSERT_EQ(rename(other.c_str(), lockFile.c_str()), 0);
    } else {
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
    }
    const bool away = PollUntilAway();
    const std::string said = testing::internal::GetCapturedStderr();
    if (GetParam().Replaced)
        unlink(lockFile.c_str()); // the other program's file, which the port leaves alone
    ASSERT_TRUE(away);
    EXPECT_EQ(Port.PortHandle(), nullptr);
    EXPECT_EQ(Port.NotOpenKind(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(Log.Text(), "");
    EXPECT_EQ(flock(Line.Peer().SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the port still holds the line";
    flock(Line.Peer().SlaveFd(), LOCK_UN);
    EXPECT_EQ(Occurrences(said, lockFile), 1u) << "the taken file is named once: " << said;
    EXPECT_NE(Port.NotOpenReason(), "");
}

INSTANTIATE_TEST_SUITE_P(PortLife, TakenLockFile,
                         testing::Values(Taking{"RemovedWatched", true, false},
                                         Taking{"ReplacedWatched", true, true},
                                         Taking{"RemovedWithoutInotify", false, false},
                                         Taking{"ReplacedWithoutInotify", false, true}),
                         [](const testing::TestParamInfo<Taking>& info) {
                             return std::string(info.param.Name);
                         });

// ---- output that never went out ----

// A controller that does not read, a burst of frames, then the hang-up: the frames logged as sent whose
// bytes never reached the line are counted and said, with their bytes.
TEST_F(PortLife, FramesThatNeverWentOutAreCountedAndSaid) {
    ASSERT_TRUE(Open("com2"));
    constexpr int FRAMES = 3000; // about 33 KiB, twice what the driver takes
    const std::size_t frameBytes = EscapeFrame(VersionFrame()).Count;
    for (int i = 0; i < FRAMES; ++i)
        ASSERT_TRUE(TransmitFrame(Port, Log, VersionFrame()));
    testing::internal::CaptureStderr();
    Line.Pull();
    PollUntilAway();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(Port.State(), PortState::Away);
    EXPECT_EQ(Occurrences(Log.Text(), "发："), static_cast<std::size_t>(FRAMES));
    const std::size_t at = said.find("; ");
    unsigned long frames = 0;
    unsigned long bytes = 0;
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "; %lu frames (%lu bytes) accepted for sending never went out",
                          &frames, &bytes),
              2)
        << said;
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, static_cast<unsigned long>(FRAMES));
    // A frame the driver took in part counts as never sent.
    EXPECT_EQ(frames, (bytes + frameBytes - 1) / frameBytes) << said;
}

// ---- a pseudo-terminal's number ----

bool IsExclusive(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// A port opened by a pseudo-terminal's own name is not looked for once its line is gone: the number
// goes to the next pseudo-terminal made, another program's, which is left alone. (Through a link the
// port looks again, as PortAway shows.)
TEST(BarePseudoTerminal, IsNotLookedForAndALineGivenItsNumberIsLeftAlone) {
    auto first = std::make_unique<PtyPeer>();
    const std::string path = first->Path();
    SerialPort port;
    ASSERT_TRUE(OpenAndWaitForResult(port, path));
    testing::internal::CaptureStderr();
    first.reset(); // the controller goes, and the fixture's own descriptor: the number is free
    WaitUntil([&] {
        PollPort(port);
        return port.State() == PortState::Away;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(port.State(), PortState::Away);
    EXPECT_FALSE(port.LooksForDevice());
    EXPECT_NE(said.find(path + " is away for good"), std::string::npos) << said;
    EXPECT_NE(port.NotOpenReason().find("not looked for"), std::string::npos) << port.NotOpenReason();

    std::vector<std::unique_ptr<PtyPeer>> others;
    while (others.size() < 64 && (others.empty() || others.back()->Path() != path))
        others.push_back(std::make_unique<PtyPeer>(PtyPeer::Start::AsTheKernelMakesIt));
    if (others.back()->Path() != path)
        GTEST_SKIP() << "no new pseudo-terminal got the number " << path;
    const PtyPeer& other = *others.back();
    auto now = std::chrono::steady_clock::now();
    for (int look = 0; look < 3; ++look) {
        now += LOOK_INTERVAL;
        LookForDevice(port, now);
        PollPort(port);
    }
    EXPECT_EQ(port.PortHandle(), nullptr);
    EXPECT_FALSE(IsExclusive(other.SlaveFd())) << "the other program's line was taken";
    EXPECT_NE(other.LineSettings().c_iflag & IXON, 0u) << "the other program's line was set raw";
    ClosePort(port);
    EXPECT_FALSE(PortInUse(port));
}

// ---- reasons while away ----

// While away, each reason is said once a minute at most, and a reason not said in the last minute is
// said at once: a name that alternates between missing and held says two lines, not one per look.
TEST_F(PortLife, AwayEachReasonIsSaidOnceAMinuteAndAnotherAtOnce) {
    ASSERT_TRUE(Open("com2"));
    Line.Pull();
    PollUntilAway();
    PtyPeer held;
    const int holder = open(held.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    TempFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto pointAt = [&](const std::string& target) {
        std::remove(Line.Path().c_str());
        if (!target.empty()) {
            ASSERT_EQ(symlink(target.c_str(), Line.Path().c_str()), 0);
        }
    };
    // What an open of each is refused with, as a port of its own says it: a line of each kind.
    const auto refusalOf = [&](const std::string& target, DWORD kind) {
        pointAt(target);
        SerialPort other;
        EXPECT_FALSE(OpenAndWaitForResult(other, Line.Path()));
        EXPECT_EQ(other.NotOpenKind(), kind) << other.NotOpenReason();
        return other.NotOpenReason();
    };
    const std::string missing = refusalOf({}, ERROR_DEV_NOT_EXIST);
    const std::string taken = refusalOf(held.Path(), ERROR_SHARING_VIOLATION);
    const std::string notALine = refusalOf(fifo, ERROR_BAD_DEVICE);

    testing::internal::CaptureStderr();
    for (int look = 0; look < 30; ++look) { // 15 s of looks
        pointAt(look % 2 == 0 ? std::string() : held.Path());
        LookNow();
    }
    const std::string alternating = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    pointAt(fifo);
    LookNow();
    const std::string changed = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    Now += SAY_AGAIN_AFTER;
    pointAt({});
    LookNow();
    LookNow();
    const std::string minuteLater = testing::internal::GetCapturedStderr();
    close(holder);

    EXPECT_EQ(Occurrences(alternating, missing), 1u) << alternating;
    EXPECT_EQ(Occurrences(alternating, taken), 1u) << alternating;
    EXPECT_EQ(Occurrences(changed, notALine), 1u) << changed;
    EXPECT_EQ(Occurrences(minuteLater, missing), 1u) << minuteLater;
    EXPECT_EQ(Port.State(), PortState::Away);
}

// ---- file systems that do not answer ----

// Many ports opening paths on a file system that does not answer (more than any fixed number of
// helpers) hold back no other device: a good line opens at once meanwhile, and each of them is refused
// after 2 s saying so. (In a child with a mount namespace of its own, entered through a user namespace
// without root.)
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks))
            count += task->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return count;
}

TEST(StuckFileSystemOpens, HoldBackOnlyTheirOwnDevice) {
    enum : int {
        AS_IT_SHOULD = 0,
        NO_FILE_SYSTEM = 1,
        NOT_OPENING = 2,
        OTHER_HELD_BACK = 3,
        WRONG_REASON = 4,
        MORE_HELPERS = 5
    };
    PtyPeer line;
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&]() -> int {
        const StuckFileSystem stuck(StuckFileSystem::Namespace::AlreadyOwn);
        if (!stuck.Why().empty())
            return NO_FILE_SYSTEM;
        constexpr int STUCK = 10;
        const std::size_t threads = ThreadsOfThisProcess();
        std::vector<std::unique_ptr<SerialPort>> ports;
        for (int i = 0; i < STUCK; ++i) {
            ports.push_back(std::make_unique<SerialPort>());
            if (OpenSerialPort(*ports.back(), stuck.Path("ttyUSB" + std::to_string(i))) ||
                ports.back()->State() != PortState::Opening)
                return NOT_OPENING;
        }
        // Each stuck open holds its one helper, no more.
        if (ThreadsOfThisProcess() > threads + STUCK)
            return MORE_HELPERS;
        SerialPort good;
        if (!OpenAndWaitForResult(good, line.Path()))
            return OTHER_HELD_BACK;
        ClosePort(good); // the child ends without the process's end: its lock files go here
        for (int i = 0; i < STUCK; ++i) {
            SerialPort& port = *ports[static_cast<std::size_t>(i)];
            WaitUntil([&] {
                port.TakeFinishedOpen();
                return port.State() != PortState::Opening;
            });
            if (port.NotOpenReason() != "cannot open " + stuck.Path("ttyUSB" + std::to_string(i)) +
                                            ": its file system did not answer within 2 s")
                return WRONG_REASON;
        }
        return AS_IT_SHOULD;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << StuckFileSystem::WhyNoneInANamespace();
    EXPECT_EQ(*outcome, AS_IT_SHOULD);
}

// A port away whose link is pointed at a path that does not answer, then at a good line: the look stuck
// at the old target holds back no look at the new one, and the port comes back.
TEST_F(PortLife, ALinkPointedAwayFromAStuckPathIsLookedAtAgain) {
    enum : int { BACK = 0, NO_FILE_SYSTEM = 1, NOT_STUCK = 2, NEVER_BACK = 3 };
    ASSERT_TRUE(Open("com2"));
    Line.Pull();
    PollUntilAway();
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&]() -> int {
        const StuckFileSystem stuck(StuckFileSystem::Namespace::AlreadyOwn);
        if (!stuck.Why().empty() || symlink(stuck.Path("ttyUSB0").c_str(), Line.Path().c_str()) != 0)
            return NO_FILE_SYSTEM;
        Now += LOOK_INTERVAL;
        LookForDevice(Port, Now);
        if (!Port.LookWaits())
            return NOT_STUCK;
        Line.PlugIn();
        const int found = LookUntilBack() ? BACK : NEVER_BACK;
        ClosePort(Port); // the child ends without the process's end: its lock files go here
        return found;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << StuckFileSystem::WhyNoneInANamespace();
    EXPECT_EQ(*outcome, BACK);
}

// ---- opens given up ----

// An open given up before its result was taken undoes itself, whether the result came before the port
// gave it up or after: the line is never left held.
TEST(AbandonedOpen, UndoesItsResultAndLeavesTheLineFree) {
    PtyPeer line;
    for (const bool resultFirst : {false, true}) {
        SCOPED_TRACE(resultFirst ? "result first" : "given up first");
        for (int round = 0; round < 10; ++round) {
            OpenOutcome refused;
            const auto job = OpenJob::Start(line.Path(), false, nullptr, refused);
            ASSERT_NE(job, nullptr) << refused.Why;
            if (resultFirst) {
                ASSERT_TRUE(job->WaitFor(WAIT_LIMIT));
            }
            job->Abandon();
            ASSERT_TRUE(job->WaitFor(WAIT_LIMIT));
            EXPECT_FALSE(IsExclusive(line.SlaveFd()));
            ASSERT_EQ(flock(line.SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the abandoned open holds the line";
            flock(line.SlaveFd(), LOCK_UN);
        }
    }
}

// ---- no free file descriptor ----

// With the process's descriptors used up, an open is refused for that reason at whichever step it
// needs one (the path, the device, the lock files, the reading thread's epoll), never for another;
// given enough, it opens.
TEST(NoFreeDescriptor, AnOpenIsRefusedSayingSo) {
    PtyPeer line;
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const int lowestFree = dup(0);
        close(lowestFree);
        for (int more = 0; more < 32; ++more) {
            limit.rlim_cur = static_cast<rlim_t>(lowestFree + more);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(3);
            const HANDLE handle = CreateFileA(line.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                _exit(more > 0 ? 0 : 4);
            }
            if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) {
                std::fprintf(stderr, "with %d descriptors free: %s\n", more, GetLastErrorText().c_str());
                _exit(1);
            }
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: refused for another reason, 2: never opened, 4: opened with none";
}

// ---- no thread or process to be had ----

// Lowers this process's limit on processes to none: no thread or child process can be started. Root
// passes such limits, so a root process takes on the identity of nobody first.
bool AllowNoMoreProcesses() {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    if (geteuid() != 0)
        return true;
    constexpr uid_t NOBODY = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
           setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

struct NoResourcesCase {
    const char* Name;
    // True when the open was refused saying that no thread or process could be started.
    bool (*RefusedForTheTrueReason)(const std::string& path);
};

void PrintTo(const NoResourcesCase& c, std::ostream* os) {
    *os << c.Name;
}

class NoResources : public testing::TestWithParam<NoResourcesCase> {};

// When the system gives no thread or process, an open is refused for that reason, not for a file
// system that does not answer or a session that cannot be told.
TEST_P(NoResources, AnOpenIsRefusedSayingSo) {
    PtyPeer line;
    ASSERT_EQ(chmod(line.Path().c_str(), 0666), 0) << std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        if (!AllowNoMoreProcesses())
            _exit(2);
        _exit(GetParam().RefusedForTheTrueReason(line.Path()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "this process cannot lower its limit on processes";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Opens, NoResources,
    testing::Values(NoResourcesCase{"ThePortsOpen",
                                    [](const std::string& path) {
                                        SerialPort port;
                                        return !OpenSerialPort(port, path) &&
                                               port.State() == PortState::Closed &&
                                               port.NotOpenKind() == ERROR_NO_SYSTEM_RESOURCES;
                                    }},
                    NoResourcesCase{"TheSerialLayersOpen",
                                    [](const std::string& path) {
                                        const HANDLE handle = CreateFileA(
                                            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
                                        return handle == INVALID_HANDLE_VALUE &&
                                               GetLastError() == ERROR_NO_SYSTEM_RESOURCES;
                                    }}),
    [](const testing::TestParamInfo<NoResourcesCase>& info) { return std::string(info.param.Name); });

} // namespace
