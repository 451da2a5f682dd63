// The UUCP lock file beside flock and TIOCEXCL: honoured when another live program holds the line,
// replaced when stale, written while the port is open and gone when it closes.
#include "ChildInNamespaces.h"
#include "PortDevice.h"
#include "PtyPeer.h"
#include "TempFolder.h"
#include "UucpLock.h"
#include "WinComm.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A lock file's content naming pid the way minicom and lockdev write it.
std::string UucpText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string BinaryText(pid_t pid) {
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Process 1 always runs; a child that has ended and been waited for is gone.
constexpr pid_t LIVE_PID = 1;

pid_t EndedPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

HANDLE OpenDevice(const std::string& path) {
    setenv("ACPROBE_COM1", path.c_str(), 1);
    return CreateFileA("com1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// What taking a lock file came to.
enum class Outcome {
    Held,       // the file is ours now
    NotWritten, // no lock to take: a failure naming no owner
    HeldByOther // a live process other than this one holds the line: a failure naming it
};

Outcome OutcomeOf(const CommResult& result, const UucpLock& lock, pid_t owner) {
    if (result) {
        EXPECT_FALSE(lock.Path().empty());
        return Outcome::Held;
    }
    EXPECT_FALSE(result.Why().empty()) << "a failure says why";
    EXPECT_EQ(lock.Path(), "");
    return owner != 0 ? Outcome::HeldByOther : Outcome::NotWritten;
}

struct FoundFile {
    const char* Name;
    std::function<std::string()> Content; // null: no file there
    Outcome Expected;
    pid_t ExpectedOwner; // reported with HeldByOther
};

void PrintTo(const FoundFile& c, std::ostream* os) {
    *os << c.Name;
}

class LockFileFound : public testing::TestWithParam<FoundFile> {};

TEST_P(LockFileFound, IsHonouredOnlyWhileItsOwnerLives) {
    const FoundFile& c = GetParam();
    TempFolder folder;
    const std::string path = folder / "LCK..ttyUSB0";
    const std::string other = folder / "LCK..ttyUSB1";
    std::ofstream(other) << UucpText(LIVE_PID);
    std::string before;
    if (c.Content) {
        before = c.Content();
        std::ofstream(path, std::ios::binary) << before;
    }

    UucpLock lock;
    pid_t owner = -1;
    const CommResult taken = lock.Acquire(folder.Path().string(), "ttyUSB0", &owner);
    EXPECT_EQ(OutcomeOf(taken, lock, owner), c.Expected);
    if (c.Expected == Outcome::Held) {
        EXPECT_EQ(lock.Path(), path);
        EXPECT_EQ(FileText(path), UucpText(getpid()));
        lock.Release();
        EXPECT_FALSE(Exists(path));
    } else {
        EXPECT_EQ(owner, c.ExpectedOwner);
        EXPECT_EQ(lock.Path(), "");
        EXPECT_EQ(FileText(path), before) << "someone else's lock was touched";
    }
    EXPECT_EQ(FileText(other), UucpText(LIVE_PID)) << "another device's lock was touched";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              c.Expected == Outcome::HeldByOther ? 2 : 1)
        << "something was left in the lock folder";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFileFound,
    testing::Values(FoundFile{"None", nullptr, Outcome::Held, 0},
                    FoundFile{"LiveOwner", [] { return UucpText(LIVE_PID); }, Outcome::HeldByOther, LIVE_PID},
                    FoundFile{"LiveOwnerWithoutPadding", [] { return std::string("1\n"); },
                              Outcome::HeldByOther, LIVE_PID},
                    FoundFile{"LiveOwnerInQtsForm", [] { return std::string("1\nminicom\nbench-host\n"); },
                              Outcome::HeldByOther, LIVE_PID},
                    FoundFile{"LiveOwnerInBinaryForm", [] { return BinaryText(LIVE_PID); },
                              Outcome::HeldByOther, LIVE_PID},
                    FoundFile{"StaleOwner", [] { return UucpText(EndedPid()); }, Outcome::Held, 0},
                    FoundFile{"Unreadable", [] { return std::string("not a process id\n"); }, Outcome::Held,
                              0},
                    FoundFile{"Empty", [] { return std::string(); }, Outcome::Held, 0},
                    FoundFile{"ZeroProcess", [] { return UucpText(0); }, Outcome::Held, 0},
                    FoundFile{"LeftByThisProcess", [] { return UucpText(getpid()); }, Outcome::Held, 0}),
    [](const testing::TestParamInfo<FoundFile>& info) { return std::string(info.param.Name); });

TEST(LockFolder, MissingOrRefusingFilesIsNoErrorAndLeavesNoLock) {
    TempFolder folder;
    for (const std::string& place : {folder / "missing", std::string("/proc")}) {
        SCOPED_TRACE(place);
        UucpLock lock;
        pid_t owner = -1;
        const CommResult taken = lock.Acquire(place, "ttyUSB0", &owner);
        EXPECT_EQ(OutcomeOf(taken, lock, owner), Outcome::NotWritten);
        EXPECT_EQ(lock.Path(), "");
        EXPECT_FALSE(Exists(place + "/LCK..ttyUSB0"));
    }
}

// Between reading a stale lock file and removing it, another program may have replaced it with its own
// fresh lock. Whatever is at the path when the takeover comes is what it judges.
TEST(StaleLockTakeOver, RemovesOnlyWhatIsStillStale) {
    struct TakeOverCase {
        const char* Name;
        std::function<void(const std::string& path)> PutThere; // what is at the path by then
        TakeOver Expected;
        bool Stays; // still at the path afterwards
    };
    for (const TakeOverCase& c : {
             TakeOverCase{"still stale",
                          [](const std::string& path) { std::ofstream(path) << UucpText(EndedPid()); },
                          TakeOver::Removed, false},
             TakeOverCase{"replaced by another program's fresh lock",
                          [](const std::string& path) { std::ofstream(path) << UucpText(LIVE_PID); },
                          TakeOver::Live, true},
             TakeOverCase{"removed by another program meanwhile", [](const std::string&) {}, TakeOver::Gone,
                          false},
             TakeOverCase{"a folder in the way",
                          [](const std::string& path) {
                              std::filesystem::create_directories(std::filesystem::path(path) / "inside");
                          },
                          TakeOver::NotRemoved, true},
         }) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const std::string path = folder / "LCK..ttyUSB0";
        c.PutThere(path);
        const std::string before = c.Expected == TakeOver::Live ? FileText(path) : "";
        pid_t owner = 0;
        EXPECT_EQ(TakeOverStale(path, folder / "LOLD.1", &owner), c.Expected);
        EXPECT_EQ(Exists(path), c.Stays);
        if (c.Expected == TakeOver::Live) {
            EXPECT_EQ(FileText(path), before);
            EXPECT_EQ(owner, LIVE_PID);
        }
        EXPECT_FALSE(Exists(folder / "LOLD.1")) << "the aside name was left behind";
    }
}

TEST(LockNames, AreTheFileNameAndForASubfolderOfDevItsPathThere) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(LockNamesOf("/dev/ttyUSB0"), Names{"ttyUSB0"});
    EXPECT_EQ(LockNamesOf("/dev/pts/3"), (Names{"3", "pts_3"}));
    EXPECT_EQ(LockNamesOf("/dev/serial/by-id/usb-FTDI-if00"),
              (Names{"usb-FTDI-if00", "serial_by-id_usb-FTDI-if00"}));
    EXPECT_EQ(LockNamesOf("/tmp/line"), Names{"line"});
}

// A line in a subfolder of /dev (/dev/pts/3) is locked by Qt's serial-port module as LCK..pts_3 and by
// minicom as LCK..3: either, naming a live program, refuses the open; a stale one is no hindrance.
TEST(LockNames, EitherNameOfALiveProgramRefusesTheOpen) {
    PtyPeer line;
    for (const std::string& name : LockNamesOf(line.Path())) {
        for (const bool live : {true, false}) {
            SCOPED_TRACE("LCK.." + name + (live ? " of a live program" : " left by one that ended"));
            TempFolder folder;
            std::ofstream(folder / ("LCK.." + name)) << UucpText(live ? LIVE_PID : EndedPid());
            PortDevice device;
            const CommResult opened = OpenPortDevice(line.Path(), device, folder.Path().string());
            EXPECT_EQ(opened.Ok(), !live) << opened.Why();
            if (live) {
                EXPECT_NE(opened.Why().find("process 1 holds it"), std::string::npos) << opened.Why();
            }
            ClosePortDevice(device);
        }
    }
}

TEST(LockRelease, LeavesAFileThatNoLongerNamesThisProcess) {
    TempFolder folder;
    UucpLock lock;
    ASSERT_TRUE(lock.Acquire(folder.Path().string(), "ttyUSB0").Ok());
    const std::string path = lock.Path();
    // Another program judged ours stale and took the line over.
    std::ofstream(path, std::ios::trunc) << UucpText(LIVE_PID);
    lock.Release();
    EXPECT_EQ(FileText(path), UucpText(LIVE_PID));
}

// The lock file in the system's lock folder, as minicom and others look for it.
class SystemLockFile : public testing::Test {
protected:
    void SetUp() override {
        if (access(UUCP_LOCK_FOLDER, W_OK) != 0)
            GTEST_SKIP() << UUCP_LOCK_FOLDER << " takes no files from this user";
        LockPath = std::string(UUCP_LOCK_FOLDER) + "/LCK.." + Line.Path().substr(Line.Path().rfind('/') + 1);
        ASSERT_FALSE(Exists(LockPath)) << "left over from an earlier run";
    }
    void TearDown() override {
        if (!LockPath.empty())
            unlink(LockPath.c_str());
    }

    PtyPeer Line;
    std::string LockPath;
};

TEST_F(SystemLockFile, NamesThisProcessWhileThePortIsOpenAndGoesWhenItCloses) {
    const HANDLE port = OpenDevice(Line.Path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileText(LockPath), UucpText(getpid()));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(Exists(LockPath));
}

TEST_F(SystemLockFile, OfALiveProgramRefusesTheOpenAndStays) {
    std::ofstream(LockPath) << UucpText(LIVE_PID);
    EXPECT_EQ(OpenDevice(Line.Path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileText(LockPath), UucpText(LIVE_PID));
    int exclusive = 0;
    ASSERT_EQ(ioctl(Line.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the refused open left the line exclusive";
}

TEST_F(SystemLockFile, LeftByAProgramThatEndedIsReplaced) {
    std::ofstream(LockPath) << UucpText(EndedPid());
    const HANDLE port = OpenDevice(Line.Path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileText(LockPath), UucpText(getpid()));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(Exists(LockPath));
}

// When the lock file cannot be written, the open goes on under flock and TIOCEXCL and says so. The
// system's lock folder is replaced, in a mount namespace of a child's own, by a small file system that
// is full or holds a folder of the lock's name.
enum class LockFolderTrouble { Full, FolderInTheWay };

class UnwritableLockFile : public testing::TestWithParam<LockFolderTrouble> {};

TEST_P(UnwritableLockFile, IsSaidAndThePortStillHeld) {
    enum : int { OPENED_AND_SAID = 0, NOT_OPENED = 1, NOT_SAID = 2, NO_FILE_SYSTEM = 3, FOLDER_NOT_FULL = 4 };
    PtyPeer line;
    TempFolder folder;
    const std::string said = folder / "stderr";
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&] {
        char lockFolder[PATH_MAX];
        if (realpath(UUCP_LOCK_FOLDER, lockFolder) == nullptr ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", lockFolder, "tmpfs", 0, "size=16k,nr_inodes=8,mode=1777") != 0)
            return NO_FILE_SYSTEM;
        const std::string lockName =
            std::string(UUCP_LOCK_FOLDER) + "/LCK.." + LockNamesOf(line.Path()).front();
        if (GetParam() == LockFolderTrouble::Full) {
            for (int i = 0; i < 100; ++i)
                std::ofstream(std::string(lockFolder) + "/filler" + std::to_string(i));
            std::ofstream(std::string(lockFolder) + "/one-more") << "x";
            if (std::filesystem::exists(std::string(lockFolder) + "/one-more"))
                return FOLDER_NOT_FULL;
        } else {
            std::filesystem::create_directories(lockName + "/inside");
        }
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        const HANDLE port = OpenDevice(line.Path());
        if (port == INVALID_HANDLE_VALUE)
            return NOT_OPENED;
        int exclusive = 0;
        const bool held = ioctl(line.SlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
                          flock(line.SlaveFd(), LOCK_EX | LOCK_NB) != 0;
        CloseHandle(port);
        return held && FileText(said).find("no lock file " + lockName) != std::string::npos ? OPENED_AND_SAID
                                                                                            : NOT_SAID;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << "this user gets no mount namespace with a file system of its own here";
    EXPECT_EQ(*outcome, OPENED_AND_SAID) << "standard error said: " << FileText(said);
}

INSTANTIATE_TEST_SUITE_P(Troubles, UnwritableLockFile,
                         testing::Values(LockFolderTrouble::Full, LockFolderTrouble::FolderInTheWay),
                         [](const testing::TestParamInfo<LockFolderTrouble>& info) {
                             return info.param == LockFolderTrouble::Full ? "FullFolder" : "FolderInTheWay";
                         });
