// The UUCP lock files beside flock and TIOCEXCL: honoured when another live program holds the line or
// is still writing its lock, replaced when stale, written under every name in use while the port is
// open and gone when it closes.
#include "ChildInNamespaces.h"
#include "LockFiles.h"
#include "PortDevice.h"
#include "PtyPeer.h"
#include "StableLink.h"
#include "TempFolder.h"
#include "UucpLock.h"
#include "WinComm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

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
        EXPECT_FALSE(lock.Paths().empty());
        return Outcome::Held;
    }
    EXPECT_FALSE(result.Why().empty()) << "a failure says why";
    EXPECT_TRUE(lock.Paths().empty());
    return owner != 0 ? Outcome::HeldByOther : Outcome::NotWritten;
}

struct FoundFile {
    const char* Name;
    std::function<std::string()> Content; // null: no file there
    int AgeSeconds;                       // how long ago the file was last written
    bool LockedByItsWriter;               // its writer keeps it locked (flock), as Qt's lock files are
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
        SetAge(path, c.AgeSeconds);
    }
    const int writer = c.LockedByItsWriter ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.LockedByItsWriter) {
        ASSERT_EQ(flock(writer, LOCK_EX), 0);
    }

    UucpLock lock;
    pid_t owner = -1;
    const CommResult taken = lock.Acquire(folder.Path().string(), {"ttyUSB0"}, &owner);
    EXPECT_EQ(OutcomeOf(taken, lock, owner), c.Expected);
    if (c.Expected == Outcome::Held) {
        EXPECT_EQ(lock.Paths(), std::vector<std::string>{path});
        EXPECT_EQ(FileText(path), UucpText(getpid()));
        lock.Release();
        EXPECT_FALSE(Exists(path));
    } else {
        EXPECT_EQ(owner, c.ExpectedOwner);
        EXPECT_EQ(FileText(path), before) << "someone else's lock was touched";
        if (c.ExpectedOwner == UNKNOWN_LOCK_OWNER) {
            EXPECT_NE(taken.Why().find("not yet written its process id"), std::string::npos) << taken.Why();
        }
    }
    EXPECT_EQ(FileText(other), UucpText(LIVE_PID)) << "another device's lock was touched";
    EXPECT_EQ(EntriesIn(folder.Path()), c.Expected == Outcome::HeldByOther ? 2U : 1U)
        << "something was left in the lock folder";
    if (writer >= 0)
        close(writer);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFileFound,
    testing::Values(
        FoundFile{"None", nullptr, FRESH, false, Outcome::Held, 0},
        FoundFile{"LiveOwner", [] { return UucpText(LIVE_PID); }, FRESH, false, Outcome::HeldByOther,
                  LIVE_PID},
        FoundFile{"LiveOwnerLongAgo", [] { return UucpText(LIVE_PID); }, LONG_UNWRITTEN, false,
                  Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerWithoutPadding", [] { return std::string("1\n"); }, FRESH, false,
                  Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerInMinicomsForm", [] { return std::string("         1 minicom root\n"); }, FRESH,
                  false, Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerInQtsForm", [] { return std::string("1\nminicom\nbench-host\n"); }, FRESH, false,
                  Outcome::HeldByOther, LIVE_PID},
        FoundFile{"LiveOwnerInBinaryForm", [] { return BinaryText(LIVE_PID); }, FRESH, false,
                  Outcome::HeldByOther, LIVE_PID},
        FoundFile{"StaleOwner", [] { return UucpText(EndedPid()); }, FRESH, false, Outcome::Held, 0},
        FoundFile{"ZombieOwner", [] { return UucpText(ZombiePid()); }, FRESH, false, Outcome::Held, 0},
        FoundFile{"EmptyJustCreated", [] { return std::string(); }, FRESH, false, Outcome::HeldByOther,
                  UNKNOWN_LOCK_OWNER},
        FoundFile{"EmptyAlmostTenSeconds", [] { return std::string(); }, UNWRITTEN_LOCK_SECONDS - 2, false,
                  Outcome::HeldByOther, UNKNOWN_LOCK_OWNER},
        FoundFile{"EmptyLongAgo", [] { return std::string(); }, LONG_UNWRITTEN, false, Outcome::Held, 0},
        FoundFile{"EmptyDatedAheadOfTheClock", [] { return std::string(); }, -LONG_UNWRITTEN, false,
                  Outcome::Held, 0},
        FoundFile{"UnreadableJustWritten", [] { return std::string("not a process id\n"); }, FRESH, false,
                  Outcome::HeldByOther, UNKNOWN_LOCK_OWNER},
        FoundFile{"UnreadableLongAgo", [] { return std::string("not a process id\n"); }, LONG_UNWRITTEN,
                  false, Outcome::Held, 0},
        FoundFile{"ZeroProcessJustWritten", [] { return UucpText(0); }, FRESH, false, Outcome::HeldByOther,
                  UNKNOWN_LOCK_OWNER},
        FoundFile{"ZeroProcessLongAgo", [] { return UucpText(0); }, LONG_UNWRITTEN, false, Outcome::Held, 0},
        FoundFile{"EmptyLongAgoLockedByItsWriter", [] { return std::string(); }, LONG_UNWRITTEN, true,
                  Outcome::HeldByOther, UNKNOWN_LOCK_OWNER},
        FoundFile{"OfThisProcessStillLocked", [] { return UucpText(getpid()); }, FRESH, true,
                  Outcome::HeldByOther, getpid()},
        FoundFile{"LeftByThisProcess", [] { return UucpText(getpid()); }, FRESH, false, Outcome::Held, 0}),
    [](const testing::TestParamInfo<FoundFile>& info) { return std::string(info.param.Name); });

TEST(LockFolder, MissingOrRefusingFilesIsNoErrorAndLeavesNoLock) {
    TempFolder folder;
    for (const std::string& place : {folder / "missing", std::string("/proc")}) {
        SCOPED_TRACE(place);
        UucpLock lock;
        pid_t owner = -1;
        const CommResult taken = lock.Acquire(place, {"ttyUSB0", "usb_ttyUSB0"}, &owner);
        EXPECT_EQ(OutcomeOf(taken, lock, owner), Outcome::NotWritten);
        EXPECT_FALSE(Exists(place + "/LCK..ttyUSB0"));
    }
}

// Between reading a stale lock file and taking it over, another program may have replaced it with its
// own fresh lock. Whatever is at the path when the takeover comes is what it judges; the path is never
// left empty on the way.
TEST(StaleLockTakeOver, TakesOnlyWhatIsStillStale) {
    struct TakeOverCase {
        const char* Name;
        std::function<void(const std::string& path)> PutThere; // what is at the path by then
        TakeOver Expected;
        pid_t ExpectedOwner; // reported with Live
    };
    const auto write = [](std::string text, int age) {
        return [text, age](const std::string& path) {
            std::ofstream(path) << text;
            SetAge(path, age);
        };
    };
    for (const TakeOverCase& c : {
             TakeOverCase{"still stale", write(UucpText(EndedPid()), FRESH), TakeOver::Taken, 0},
             TakeOverCase{"unwritten for long", write("", LONG_UNWRITTEN), TakeOver::Taken, 0},
             TakeOverCase{"replaced by another program's fresh lock", write(UucpText(LIVE_PID), FRESH),
                          TakeOver::Live, LIVE_PID},
             TakeOverCase{"replaced by another program's lock not yet written", write("", FRESH),
                          TakeOver::Live, UNKNOWN_LOCK_OWNER},
             TakeOverCase{"removed by another program meanwhile", [](const std::string&) {}, TakeOver::Gone,
                          0},
             TakeOverCase{"a folder in the way",
                          [](const std::string& path) {
                              std::filesystem::create_directories(std::filesystem::path(path) / "inside");
                          },
                          TakeOver::NotRemoved, 0},
         }) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const std::string path = folder / "LCK..ttyUSB0";
        const std::string own = folder / "LTMP.1";
        c.PutThere(path);
        std::ofstream(own) << UucpText(getpid());
        const bool wasFile = std::filesystem::is_regular_file(path);
        const std::string before = wasFile ? FileText(path) : "";
        struct stat st {};
        lstat(path.c_str(), &st);
        pid_t owner = 0;
        EXPECT_EQ(TakeOverStale(path, own, &owner), c.Expected);
        switch (c.Expected) {
        case TakeOver::Taken:
            EXPECT_EQ(FileText(path), UucpText(getpid()));
            EXPECT_FALSE(Exists(own)) << "the stale file was left behind";
            break;
        case TakeOver::Live: {
            struct stat after {};
            EXPECT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, st.st_ino) << "another program's lock was replaced";
            EXPECT_EQ(FileText(path), before);
            EXPECT_EQ(owner, c.ExpectedOwner);
            EXPECT_FALSE(Exists(own)) << "this process's lock was left behind";
            break;
        }
        case TakeOver::Gone:
            EXPECT_FALSE(Exists(path));
            EXPECT_EQ(FileText(own), UucpText(getpid())) << "this process's lock file was touched";
            break;
        case TakeOver::NotRemoved:
            EXPECT_TRUE(std::filesystem::is_directory(path));
            break;
        }
    }
}

TEST(LockNames, AreTheFileNameAndThePathWithoutDevAsMinicomAndQtNameThem) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(LockNamesOf("/dev/ttyUSB0"), Names{"ttyUSB0"});
    EXPECT_EQ(LockNamesOf("/dev/pts/3"), (Names{"3", "pts_3"}));
    EXPECT_EQ(LockNamesOf("/dev/serial/by-id/usb-FTDI-if00"),
              (Names{"usb-FTDI-if00", "serial_by-id_usb-FTDI-if00"}));
    // Outside /dev a file name alone names no line: /tmp/a/com2 and /tmp/b/com2 are two lines.
    EXPECT_EQ(LockNamesOf("/tmp/line"), Names{"_tmp_line"});
    EXPECT_NE(LockNamesOf("/tmp/a/com2"), LockNamesOf("/tmp/b/com2"));
}

// minicom and Qt's serial-port module name a line by the path they were given, links unresolved: the
// line is held under the names of the device, of the link it was asked for through, and of the stable
// links udev keeps for it, so that whichever path another program opens, it finds the line held.
TEST(LockNames, OfADeviceAreThoseOfEveryPathThatLeadsToIt) {
    using Names = std::vector<std::string>;
    PtyPeer line;
    PtyPeer otherLine;
    TempFolder links;
    const std::string byId = links / "by-id";
    const std::string byPath = links / "by-path";
    std::filesystem::create_directories(byId);
    std::filesystem::create_directories(byPath);
    std::filesystem::create_symlink(line.Path(), byId + "/usb-Probe-if00");
    std::filesystem::create_symlink(otherLine.Path(), byId + "/usb-Other-if00");
    std::filesystem::create_symlink("../by-id/usb-Probe-if00", byPath + "/pci-0:1");
    const std::string number = line.Path().substr(line.Path().rfind('/') + 1);
    const auto inFolder = [](std::string path) {
        std::ranges::replace(path, '/', '_');
        return path;
    };

    EXPECT_EQ(DeviceLockNames(line.Path(), line.Path(), {}), (Names{number, "pts_" + number}));
    EXPECT_EQ(DeviceLockNames(byId + "/usb-Probe-if00", line.Path(), {}),
              (Names{number, "pts_" + number, inFolder(byId + "/usb-Probe-if00")}));
    EXPECT_EQ(
        DeviceLockNames(line.Path(), line.Path(), {byId, byPath, links / "missing"}),
        (Names{number, "pts_" + number, inFolder(byId + "/usb-Probe-if00"), inFolder(byPath + "/pci-0:1")}));
}

// A device's lasting name is the by-id link that leads to it, found among the same links as its lock
// names: what an away port looks for when its adapter may come back under another number.
TEST(StableLink, IsTheByIdLinkThatLeadsToTheDevice) {
    PtyPeer line;
    PtyPeer otherLine;
    PtyPeer unlinkedLine;
    TempFolder links;
    const std::string byId = links / "by-id";
    std::filesystem::create_directories(byId);
    std::filesystem::create_symlink(otherLine.Path(), byId + "/usb-Other-if00");
    std::filesystem::create_symlink(line.Path(), byId + "/usb-Probe-if00");
    const std::string elsewhere = links / "probe-line";
    std::filesystem::create_symlink(line.Path(), elsewhere);

    EXPECT_EQ(StableLinkOf(line.Path(), byId), byId + "/usb-Probe-if00") << "the node the link leads to";
    EXPECT_EQ(StableLinkOf(elsewhere, byId), byId + "/usb-Probe-if00") << "another link to the same node";
    EXPECT_EQ(StableLinkOf(byId + "/usb-Probe-if00", byId), "") << "the name already is the lasting one";
    EXPECT_EQ(StableLinkOf(unlinkedLine.Path(), byId), "") << "no link leads to it";
    EXPECT_EQ(StableLinkOf(line.Path(), links / "missing"), "") << "no by-id folder (no udev)";
}

// Both names of a line, or all of them, are taken as one: held together, let go together, and none
// taken while any is held by a live program.
TEST(LockNames, AreTakenAsOne) {
    const std::vector<std::string> names{"3", "pts_3"};
    for (const std::string& found : names) {
        for (const bool live : {true, false}) {
            SCOPED_TRACE("LCK.." + found + (live ? " of a live program" : " left by one that ended"));
            TempFolder folder;
            const std::string foundPath = folder / ("LCK.." + found);
            std::ofstream(foundPath) << UucpText(live ? LIVE_PID : EndedPid());
            const std::string before = FileText(foundPath);
            UucpLock lock;
            pid_t owner = 0;
            const CommResult taken = lock.Acquire(folder.Path().string(), names, &owner);
            EXPECT_EQ(taken.Ok(), !live) << taken.Why();
            if (live) {
                EXPECT_EQ(owner, LIVE_PID);
                EXPECT_NE(taken.Why().find("process 1 holds it (" + foundPath + ")"), std::string::npos)
                    << taken.Why();
                EXPECT_EQ(FileText(foundPath), before);
                EXPECT_EQ(EntriesIn(folder.Path()), 1U) << "a lock was taken though another was held";
                continue;
            }
            EXPECT_EQ(lock.Paths(), (std::vector<std::string>{folder / "LCK..3", folder / "LCK..pts_3"}));
            for (const std::string& path : lock.Paths())
                EXPECT_EQ(FileText(path), UucpText(getpid())) << path;
            lock.Release();
            EXPECT_EQ(EntriesIn(folder.Path()), 0U) << "a lock outlived the release";
        }
    }
}

// A line in a subfolder of /dev (/dev/pts/3) is locked by Qt's serial-port module and minicom as
// LCK..pts_3 and by older programs as LCK..3: either, naming a live program, refuses the open; a stale
// one is no hindrance. Opened, the line is held under both, and under the names of the link it was
// opened through; closed, under none.
TEST(LockNames, EitherNameOfALiveProgramRefusesTheOpenAndTheOpenHoldsThemAll) {
    PtyPeer line;
    TempFolder links;
    const std::string link = links / "probe-line";
    std::filesystem::create_symlink(line.Path(), link);
    const std::vector<std::string> names = DeviceLockNames(link, line.Path(), {});
    ASSERT_EQ(names.size(), 3U); // the link is outside /dev: its whole path's name only
    for (const std::string& name : names) {
        for (const bool live : {true, false}) {
            SCOPED_TRACE("LCK.." + name + (live ? " of a live program" : " left by one that ended"));
            TempFolder folder;
            std::ofstream(folder / ("LCK.." + name)) << UucpText(live ? LIVE_PID : EndedPid());
            PortDevice device;
            const CommResult opened = OpenPortDevice(link, device, folder.Path().string());
            EXPECT_EQ(opened.Ok(), !live) << opened.Why();
            if (live) {
                EXPECT_NE(opened.Why().find("process 1 holds it"), std::string::npos) << opened.Why();
                EXPECT_EQ(EntriesIn(folder.Path()), 1U);
                continue;
            }
            for (const std::string& each : names)
                EXPECT_EQ(FileText(folder / ("LCK.." + each)), UucpText(getpid())) << each;
            EXPECT_EQ(EntriesIn(folder.Path()), names.size()) << "something else was left in the lock folder";
            ClosePortDevice(device);
            EXPECT_EQ(EntriesIn(folder.Path()), 0U) << "a lock file outlived the close";
        }
    }
}

// Qt's lock files take a file its writer keeps locked (flock) as held whatever it says, and remove one that
// looks stale only when they can lock it themselves: this program's files stay locked while held.
TEST(LockRelease, HeldFilesStayLockedAgainstRemovalUntilReleased) {
    TempFolder folder;
    UucpLock lock;
    ASSERT_TRUE(lock.Acquire(folder.Path().string(), {"3", "pts_3"}).Ok());
    for (const std::string& path : lock.Paths()) {
        const int remover = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(remover, 0) << path;
        EXPECT_NE(flock(remover, LOCK_EX | LOCK_NB), 0) << path << " can be locked by another program";
        close(remover);
    }
    const std::vector<std::string> paths = lock.Paths();
    lock.Release();
    for (const std::string& path : paths)
        EXPECT_FALSE(Exists(path)) << path;
}

TEST(LockRelease, LeavesAFileThatNoLongerNamesThisProcess) {
    TempFolder folder;
    UucpLock lock;
    ASSERT_TRUE(lock.Acquire(folder.Path().string(), {"3", "pts_3"}).Ok());
    const std::string path = lock.Paths().back();
    // Another program judged ours stale and took the line over.
    std::ofstream(path, std::ios::trunc) << UucpText(LIVE_PID);
    lock.Release();
    EXPECT_EQ(FileText(path), UucpText(LIVE_PID));
    EXPECT_FALSE(Exists(folder / "LCK..3"));
}

// The lock files in the system's lock folder, as minicom and others look for them.
class SystemLockFile : public testing::Test {
protected:
    void SetUp() override {
        if (access(UUCP_LOCK_FOLDER, W_OK) != 0)
            GTEST_SKIP() << UUCP_LOCK_FOLDER << " takes no files from this user";
        for (const std::string& name : LockNamesOf(Line.Path())) {
            LockPaths.push_back(std::string(UUCP_LOCK_FOLDER) + "/LCK.." + name);
            // One a program that has ended left (another program's run on a shared machine) is stale:
            // any program may take it over, and so the test may remove it.
            if (const pid_t owner = LockFileOwner(LockPaths.back()); owner > 0 && kill(owner, 0) != 0)
                unlink(LockPaths.back().c_str());
            ASSERT_FALSE(Exists(LockPaths.back())) << "held by a live process";
        }
    }
    void TearDown() override {
        for (const std::string& path : LockPaths)
            unlink(path.c_str());
    }

    PtyPeer Line;
    std::vector<std::string> LockPaths; // LCK..3, LCK..pts_3
};

TEST_F(SystemLockFile, NamesThisProcessWhileThePortIsOpenAndGoesWhenItCloses) {
    const HANDLE port = OpenDevice(Line.Path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    for (const std::string& path : LockPaths)
        EXPECT_EQ(FileText(path), UucpText(getpid())) << path;
    EXPECT_TRUE(CloseHandle(port));
    for (const std::string& path : LockPaths)
        EXPECT_FALSE(Exists(path)) << path;
}

TEST_F(SystemLockFile, OfALiveProgramRefusesTheOpenAndStays) {
    for (const std::string& path : LockPaths) {
        SCOPED_TRACE(path);
        std::ofstream(path) << UucpText(LIVE_PID);
        EXPECT_EQ(OpenDevice(Line.Path()), INVALID_HANDLE_VALUE);
        EXPECT_EQ(FileText(path), UucpText(LIVE_PID));
        int exclusive = 0;
        ASSERT_EQ(ioctl(Line.SlaveFd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "the refused open left the line exclusive";
        for (const std::string& other : LockPaths) {
            if (other != path) {
                EXPECT_FALSE(Exists(other)) << "the refused open left " << other;
            }
        }
        unlink(path.c_str());
    }
}

TEST_F(SystemLockFile, LeftByAProgramThatEndedIsReplaced) {
    for (const std::string& path : LockPaths) {
        SCOPED_TRACE(path);
        std::ofstream(path) << UucpText(EndedPid());
        const HANDLE port = OpenDevice(Line.Path());
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        EXPECT_EQ(FileText(path), UucpText(getpid()));
        EXPECT_TRUE(CloseHandle(port));
        EXPECT_FALSE(Exists(path));
    }
}

// When the lock file cannot be written, the open goes on under flock and TIOCEXCL and its note says so. The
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
        const HANDLE port = OpenDevice(line.Path());
        if (port == INVALID_HANDLE_VALUE)
            return NOT_OPENED;
        // The serial layer prints nothing: what its caller should tell comes with the open as its note.
        std::ofstream(said) << GetLastCommNote();
        int exclusive = 0;
        const bool held = ioctl(line.SlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
                          flock(line.SlaveFd(), LOCK_EX | LOCK_NB) != 0;
        CloseHandle(port);
        return held && FileText(said).find("no lock file " + lockName) != std::string::npos ? OPENED_AND_SAID
                                                                                            : NOT_SAID;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << "this user gets no mount namespace with a file system of its own here";
    EXPECT_EQ(*outcome, OPENED_AND_SAID) << "the open's note: " << FileText(said);
}

INSTANTIATE_TEST_SUITE_P(Troubles, UnwritableLockFile,
                         testing::Values(LockFolderTrouble::Full, LockFolderTrouble::FolderInTheWay),
                         [](const testing::TestParamInfo<LockFolderTrouble>& info) {
                             return info.param == LockFolderTrouble::Full ? "FullFolder" : "FolderInTheWay";
                         });
