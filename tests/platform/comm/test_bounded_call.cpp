// Work that may hang, run on a helper thread: the caller waits a bounded time and runs the wait hook
// meanwhile (a window keeps answering), and the same key is never worked on twice at a time.
#include "BoundedCall.h"
#include "WaitHook.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A piece of work that runs until the test lets it end, and whether its undo ran.
struct HeldWork {
    std::atomic<bool> Released{false};
    std::atomic<bool> Undone{false};
};

class BoundedCallTest : public testing::Test {
protected:
    void TearDown() override { SetWaitHook(nullptr); }

    // Runs held work under key: it ends when released, its undo notes that it ran.
    static BoundedOutcome RunHeld(const std::string& key, std::chrono::milliseconds limit,
                                  const std::shared_ptr<HeldWork>& work) {
        return RunBounded(
            key, limit, [work] { WaitUntil([&] { return work->Released.load(); }, 60s); },
            [work] { work->Undone = true; });
    }
};

// The hook runs while the wait lasts, and the work's end (here let go by the hook itself) ends the wait
// with the work finished: nothing to undo.
TEST_F(BoundedCallTest, TheHookRunsWhileTheWaitLastsAndTheWorksEndEndsIt) {
    auto work = std::make_shared<HeldWork>();
    int hookRuns = 0;
    SetWaitHook([&] {
        if (++hookRuns == 3)
            work->Released = true;
    });
    EXPECT_EQ(RunHeld("/tmp/a", 60s, work), BoundedOutcome::Finished);
    EXPECT_GE(hookRuns, 3);
    EXPECT_FALSE(work->Undone);
}

// The limit passes: the caller goes on, the key stays busy while the work is stuck, and once the work
// ends on its own its undo runs and the key is free again.
TEST_F(BoundedCallTest, AtTheLimitTheWorkIsLeftToFinishAndUndoneAndItsKeyIsBusyMeanwhile) {
    auto work = std::make_shared<HeldWork>();
    int hookRuns = 0;
    SetWaitHook([&] { ++hookRuns; });
    EXPECT_EQ(RunHeld("/tmp/b", 100ms, work), BoundedOutcome::TimedOut);
    EXPECT_GT(hookRuns, 0);
    auto again = std::make_shared<HeldWork>();
    again->Released = true;
    EXPECT_EQ(RunHeld("/tmp/b", 60s, again), BoundedOutcome::Busy);
    work->Released = true;
    EXPECT_TRUE(WaitUntil([&] { return work->Undone.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return RunHeld("/tmp/b", 60s, again) == BoundedOutcome::Finished; }));
}

// Something the hook runs (a timer's handler) may begin a wait of its own: under the key of the wait
// running the hook it is busy at once; under another it waits its limit without the hook, so waits
// never nest more than one deep.
TEST_F(BoundedCallTest, AWaitBegunFromTheHookNeverRunsTheHookAgain) {
    auto outer = std::make_shared<HeldWork>();
    auto inner = std::make_shared<HeldWork>();
    int depth = 0;
    int deepest = 0;
    std::vector<BoundedOutcome> innerOutcomes;
    SetWaitHook([&] {
        deepest = std::max(deepest, ++depth);
        if (innerOutcomes.empty()) {
            innerOutcomes.push_back(RunHeld("/tmp/c", 60s, inner));
            innerOutcomes.push_back(RunHeld("/tmp/d", 100ms, inner));
            outer->Released = true;
        }
        --depth;
    });
    EXPECT_EQ(RunHeld("/tmp/c", 60s, outer), BoundedOutcome::Finished);
    inner->Released = true;
    EXPECT_EQ(innerOutcomes, (std::vector{BoundedOutcome::Busy, BoundedOutcome::TimedOut}));
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(WaitUntil([&] { return inner->Undone.load(); }));
}

// A hook that throws ends the wait with its exception; the work is left to finish and is undone, and
// its key is free again afterwards.
TEST_F(BoundedCallTest, AHookThatThrowsEndsTheWaitAndTheWorkIsStillUndone) {
    auto work = std::make_shared<HeldWork>();
    SetWaitHook([] { throw std::runtime_error("from the hook"); });
    EXPECT_THROW(RunHeld("/tmp/e", 60s, work), std::runtime_error);
    SetWaitHook(nullptr);
    work->Released = true;
    EXPECT_TRUE(WaitUntil([&] { return work->Undone.load(); }));
    auto again = std::make_shared<HeldWork>();
    again->Released = true;
    EXPECT_TRUE(WaitUntil([&] { return RunHeld("/tmp/e", 60s, again) == BoundedOutcome::Finished; }));
}

} // namespace
