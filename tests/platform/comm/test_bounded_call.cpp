// Work that may hang, run on a helper thread: the caller waits a bounded time and nothing else, the
// same key is never worked on twice at a time, and a key that is stuck holds back no other.
#include "BoundedCall.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A piece of work that runs until the test lets it end, and whether its undo ran.
struct HeldWork {
    std::atomic<bool> Released{false};
    std::atomic<bool> Undone{false};
};

// Runs held work under key: it ends when released, its undo notes that it ran.
BoundedOutcome RunHeld(const std::string& key, std::chrono::milliseconds limit,
                       const std::shared_ptr<HeldWork>& work) {
    return RunBounded(
        key, limit, [work] { WaitUntil([&] { return work->Released.load(); }, 60s); },
        [work] { work->Undone = true; });
}

// Work that ends by itself within the limit: finished, nothing to undo, and the key is free at once.
TEST(BoundedCall, WorkThatEndsInTimeIsFinishedAndItsKeyFreeAgain) {
    auto work = std::make_shared<HeldWork>();
    work->Released = true;
    EXPECT_EQ(RunHeld("/tmp/a", 60s, work), BoundedOutcome::Finished);
    EXPECT_EQ(RunHeld("/tmp/a", 60s, work), BoundedOutcome::Finished);
    EXPECT_FALSE(work->Undone);
}

// The limit passes: the caller goes on, the key stays busy while the work is stuck, and once the work
// ends on its own its undo runs and the key is free again.
TEST(BoundedCall, AtTheLimitTheWorkIsLeftToFinishAndUndoneAndItsKeyIsBusyMeanwhile) {
    auto work = std::make_shared<HeldWork>();
    EXPECT_EQ(RunHeld("/tmp/b", 100ms, work), BoundedOutcome::TimedOut);
    auto again = std::make_shared<HeldWork>();
    again->Released = true;
    EXPECT_EQ(RunHeld("/tmp/b", 60s, again), BoundedOutcome::Busy);
    work->Released = true;
    EXPECT_TRUE(WaitUntil([&] { return work->Undone.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return RunHeld("/tmp/b", 60s, again) == BoundedOutcome::Finished; }));
}

// Many keys stuck at once (more than any fixed number of helpers a program might allow) hold back
// only themselves: another key still runs.
TEST(BoundedCall, StuckKeysHoldBackNoOtherKey) {
    constexpr int STUCK = 12;
    std::vector<std::shared_ptr<HeldWork>> stuck;
    for (int i = 0; i < STUCK; ++i) {
        stuck.push_back(std::make_shared<HeldWork>());
        EXPECT_EQ(RunHeld("/stuck/" + std::to_string(i), 10ms, stuck.back()), BoundedOutcome::TimedOut);
    }
    auto free = std::make_shared<HeldWork>();
    free->Released = true;
    EXPECT_EQ(RunHeld("/tmp/c", 60s, free), BoundedOutcome::Finished);
    EXPECT_EQ(RunHeld("/stuck/0", 60s, free), BoundedOutcome::Busy);
    for (const auto& work : stuck)
        work->Released = true;
    for (const auto& work : stuck)
        EXPECT_TRUE(WaitUntil([&] { return work->Undone.load(); }));
}

} // namespace
