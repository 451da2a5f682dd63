// The UUCP lock file beside flock and TIOCEXCL: honoured when another live program holds the line,
// replaced when stale, written while the port is open and gone when it closes.
#include "PtyPeer.h"
#include "TempFolder.h"
#include "UucpLock.h"
#include "WinComm.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/ioctl.h>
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

struct FoundFile {
    const char* Name;
    std::function<std::string()> Content; // null: no file there
    UucpLock::Outcome Expected;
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
    EXPECT_EQ(lock.Acquire(folder.Path().string(), "ttyUSB0", &owner), c.Expected);
    if (c.Expected == UucpLock::Outcome::Held) {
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
              c.Expected == UucpLock::Outcome::HeldByOther ? 2 : 1)
        << "something was left in the lock folder";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFileFound,
    testing::Values(
        FoundFile{"None", nullptr, UucpLock::Outcome::Held, 0},
        FoundFile{"LiveOwner", [] { return UucpText(LIVE_PID); }, UucpLock::Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerWithoutPadding", [] { return std::string("1\n"); },
                  UucpLock::Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerInQtsForm", [] { return std::string("1\nminicom\nbench-host\n"); },
                  UucpLock::Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerInBinaryForm", [] { return BinaryText(LIVE_PID); },
                  UucpLock::Outcome::HeldByOther, LIVE_PID},
        FoundFile{"StaleOwner", [] { return UucpText(EndedPid()); }, UucpLock::Outcome::Held, 0},
        FoundFile{"Unreadable", [] { return std::string("not a process id\n"); }, UucpLock::Outcome::Held, 0},
        FoundFile{"Empty", [] { return std::string(); }, UucpLock::Outcome::Held, 0},
        FoundFile{"ZeroProcess", [] { return UucpText(0); }, UucpLock::Outcome::Held, 0},
        FoundFile{"LeftByThisProcess", [] { return UucpText(getpid()); }, UucpLock::Outcome::Held, 0}),
    [](const testing::TestParamInfo<FoundFile>& info) { return std::string(info.param.Name); });

TEST(LockFolder, MissingOrRefusingFilesIsNoErrorAndLeavesNoLock) {
    TempFolder folder;
    for (const std::string& place : {folder / "missing", std::string("/proc")}) {
        SCOPED_TRACE(place);
        UucpLock lock;
        EXPECT_EQ(lock.Acquire(place, "ttyUSB0"), UucpLock::Outcome::NotWritten);
        EXPECT_EQ(lock.Path(), "");
        EXPECT_FALSE(Exists(place + "/LCK..ttyUSB0"));
    }
}

TEST(LockRelease, LeavesAFileThatNoLongerNamesThisProcess) {
    TempFolder folder;
    UucpLock lock;
    ASSERT_EQ(lock.Acquire(folder.Path().string(), "ttyUSB0"), UucpLock::Outcome::Held);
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
