// Lock files at the edges of their life: taken from this process by another program after they were
// taken, left when the process ends, and in a lock folder whose file system does not answer.
#include "BoundedOpen.h"
#include "ChildInNamespaces.h"
#include "ChildProcess.h"
#include "LockFiles.h"
#include "PortDevice.h"
#include "PtyPeer.h"
#include "StuckFileSystem.h"
#include "TempFolder.h"
#include "UucpLock.h"

#include <dirent.h>
#include <functional>

namespace {

std::size_t ThreadsOfThisProcess() {
    return EntriesIn("/proc/self/task");
}

} // namespace

// Other programs remove a lock file they judged stale by check-then-unlink; between the check and the
// unlink this process may have put its own in the stale one's place, and it is ours they remove. Or
// another program's file is renamed over ours. Either way the lock is no longer ours, and that is seen.
TEST(TakenLock, IsNoticedWhetherRemovedOrReplaced) {
    struct TakenCase {
        const char* Name;
        std::function<void(const std::string& path)> DoneToIt;
        bool StillHeld;               // looked at through the held file alone
        bool StillHeldAtItsPath;      // and at its path
        std::size_t LeftAfterRelease; // another program's file stays; ours go
    };
    const TakenCase cases[] = {
        {"left alone", [](const std::string&) {}, true, true, 0},
        {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, false, false, 0},
        {"replaced",
         [](const std::string& path) {
             const std::string other = path + ".other";
             std::ofstream(other) << UucpText(LIVE_PID);
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         false, false, 1},
    };
    for (const TakenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        UucpLock lock;
        ASSERT_TRUE(lock.Acquire(folder.Path().string(), {"3", "pts_3"}).Ok());
        c.DoneToIt(lock.Paths().back());
        const CommResult held = lock.StillHeld(false);
        const CommResult heldThere = lock.StillHeld(true);
        EXPECT_EQ(held.Ok(), c.StillHeld);
        EXPECT_EQ(heldThere.Ok(), c.StillHeldAtItsPath);
        if (!heldThere.Ok()) {
            EXPECT_EQ(heldThere.Code(), ERROR_SHARING_VIOLATION);
            EXPECT_NE(heldThere.Why().find(lock.Paths().back()), std::string::npos) << heldThere.Why();
        }
        lock.Release();
        EXPECT_EQ(EntriesIn(folder.Path()), c.LeftAfterRelease);
    }
}

// A process that ends (exit, or main returning) with lock files still held, as when an open the
// program gave up had not yet undone itself, leaves none behind.
TEST(LockFilesAtTheEnd, GoWithTheProcess) {
    TempFolder folder;
    ChildProcess taker(ACPROBE_LOCK_TAKER, {folder.Path().string()});
    EXPECT_TRUE(taker.ExitedWith(0)) << "it took no lock: " << taker.Errors();
    EXPECT_EQ(EntriesIn(folder.Path()), 0U) << "a lock file outlived its process";
}

// A lock folder whose file system does not answer: the open says it is the lock folder that does not
// answer, not the device, and later opens of any device are refused at once for the same reason, with
// no helper stuck for each.
TEST(StuckLockFolder, IsNamedAsTheReasonAndHoldsOneHelper) {
    enum : int {
        AS_IT_SHOULD = 0,
        NO_FILE_SYSTEM = 1,
        OPENED = 2,
        WRONG_KIND = 3,
        NOT_NAMED = 4,
        HELPERS = 5
    };
    PtyPeer first;
    PtyPeer second;
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&]() -> int {
        const StuckFileSystem stuck(StuckFileSystem::Namespace::AlreadyOwn);
        if (!stuck.Why().empty())
            return NO_FILE_SYSTEM;
        const std::string folder = stuck.Path("lock");
        PortDevice device;
        const CommResult refused = OpenWithinLimit(first.Path(), device, folder);
        if (refused)
            return OPENED;
        if (refused.Code() != ERROR_SEM_TIMEOUT)
            return WRONG_KIND;
        if (refused.Why().find(folder) == std::string::npos)
            return NOT_NAMED;
        const std::size_t threads = ThreadsOfThisProcess();
        for (int attempt = 0; attempt < 5; ++attempt) {
            for (const PtyPeer* line : {&first, &second}) {
                const CommResult again = OpenWithinLimit(line->Path(), device, folder);
                if (again)
                    return OPENED;
                if (again.Code() != ERROR_SEM_TIMEOUT)
                    return WRONG_KIND;
                if (again.Why().find(folder) == std::string::npos)
                    return NOT_NAMED;
            }
        }
        return ThreadsOfThisProcess() > threads ? HELPERS : AS_IT_SHOULD;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << StuckFileSystem::WhyNoneInANamespace();
    EXPECT_EQ(*outcome, AS_IT_SHOULD);
}

// udev makes a device's /dev/serial/by-id link after the device node, so a line opened at once has no
// lock under that name yet; and a link may be pointed at another device while the line is open. The open
// port follows: a new link's names are taken, a link that leads elsewhere now has its names given up (the
// device it leads to is not ours to hold), and the line's own names stay.
TEST(LinkNames, ALinkMadeLaterIsTakenAndOneThatLeadsElsewhereIsGivenUp) {
    TempFolder links;
    TempFolder locks;
    PtyPeer line;
    PtyPeer other;
    PortDevice device;
    ASSERT_TRUE(OpenPortDevice(line.Path(), device, locks.Path().string()).Ok());
    device.LinkFolders = {links.Path().string()};
    FollowLinks(device);
    const std::vector<std::string> ownNames = device.Lock.Names();
    const std::string link = links / "usb-FTDI_FT232R_A1-if00-port0";
    const std::vector<std::string> linkNames = LockNamesOf(link);
    const auto held = [&](const std::string& name) {
        return LockFileOwner(locks / ("LCK.." + name)) == getpid();
    };

    ASSERT_EQ(symlink(line.Path().c_str(), link.c_str()), 0);
    FollowLinks(device);
    for (const std::string& name : linkNames)
        EXPECT_TRUE(held(name)) << name << " of the late link";

    const std::string fresh = link + ".new";
    ASSERT_EQ(symlink(other.Path().c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
    FollowLinks(device);
    for (const std::string& name : linkNames)
        EXPECT_FALSE(Exists(locks / ("LCK.." + name))) << name << " of a link that leads elsewhere";
    for (const std::string& name : ownNames)
        EXPECT_TRUE(held(name)) << name << " of the line itself";

    ClosePortDevice(device);
    EXPECT_EQ(EntriesIn(locks.Path()), 0U);
}
