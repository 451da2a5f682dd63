// How a line's modem status is followed. A pseudo-terminal has no driver that counts or waits for
// changes of the modem lines: its status is read at every look, and the thread that tried to wait there
// is gone. The drivers that count or wait are tested on real drivers, in the test guest.
#include "ModemStatusWatch.h"
#include "PtyPeer.h"

#include <dirent.h>

namespace {

// The process's threads, from /proc.
int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return count;
}

} // namespace

TEST(ModemStatusWatch, ALineThatCanNeitherCountNorWaitIsReadAtEveryLook) {
    PtyPeer line;
    const int threadsBefore = ThreadCount();
    {
        ModemStatusWatch watch(line.Path());
        EXPECT_EQ(watch.HowFollowed(), ModemStatusWatch::Following::Wait) << "no driver known to count";
        EXPECT_TRUE(watch.MayHaveChanged(line.SlaveFd())) << "the first look reads the status";
        // The wait is refused by the pseudo-terminal's driver on its thread; the look after that knows.
        EXPECT_TRUE(WaitUntil([&] {
            watch.MayHaveChanged(line.SlaveFd());
            return watch.HowFollowed() == ModemStatusWatch::Following::EveryLook;
        }));
        for (int look = 0; look < 2 * ModemStatusWatch::REREAD_LOOKS; ++look)
            ASSERT_TRUE(watch.MayHaveChanged(line.SlaveFd())) << "look " << look;
        EXPECT_EQ(ThreadCount(), threadsBefore) << "the thread that tried to wait is still there";
        watch.SettingsChanged();
        watch.Stop();
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(ModemStatusWatch, AWatchStoppedAtOnceLeavesNoThread) {
    PtyPeer line;
    const int threadsBefore = ThreadCount();
    for (int round = 0; round < 20; ++round) {
        ModemStatusWatch watch(line.Path());
        watch.MayHaveChanged(line.SlaveFd());
        watch.SettingsChanged();
        watch.Stop();
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}
