#include "BoundedCall.h"

#include "SignalsBlocked.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

// Keys of helpers still running: waited for, or stuck after their caller stopped waiting. A helper may
// outlive everything static (it can be stuck when the program ends), so this is never destroyed.
struct RunningHelpers {
    std::mutex Lock;
    std::set<std::string> Keys;
};

RunningHelpers& Running() {
    static auto* running = new RunningHelpers;
    return *running;
}

struct Call {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Abandoned = false;
};

thread_local bool BoundingHelper = false;

void ForgetKey(const std::string& key) {
    RunningHelpers& helpers = Running();
    const std::lock_guard guard(helpers.Lock);
    helpers.Keys.erase(key);
}

} // namespace

bool StartHelper(std::function<void()> body) {
    const SignalsBlocked blocked;
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool StartBoundingHelper(std::function<void()> body) {
    return StartHelper([body = std::move(body)] {
        BoundingHelper = true;
        body();
    });
}

bool OnBoundingHelper() {
    return BoundingHelper;
}

BoundedOutcome RunBounded(const std::string& key, std::chrono::milliseconds limit, std::function<void()> work,
                          std::function<void()> undo) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    RunningHelpers& running = Running();
    {
        const std::lock_guard guard(running.Lock);
        if (!running.Keys.insert(key).second)
            return BoundedOutcome::Busy;
    }
    if (BoundingHelper) { // whoever started this helper bounds the wait
        work();
        ForgetKey(key);
        return BoundedOutcome::Finished;
    }
    auto call = std::make_shared<Call>();
    const bool started = StartHelper([call, key, work = std::move(work), undo = std::move(undo)] {
        work();
        std::unique_lock lock(call->Lock);
        call->Finished = true;
        if (!call->Abandoned) {
            call->Done.notify_one();
            return;
        }
        lock.unlock();
        undo();
        ForgetKey(key);
    });
    if (!started) {
        ForgetKey(key);
        return BoundedOutcome::NoThread;
    }
    // Whoever comes last forgets the key: the caller when the helper finished in time, else the helper.
    std::unique_lock lock(call->Lock);
    if (call->Done.wait_until(lock, deadline, [&] { return call->Finished; })) {
        ForgetKey(key);
        return BoundedOutcome::Finished;
    }
    call->Abandoned = true;
    return BoundedOutcome::TimedOut;
}

void RunDetached(std::function<void()> work) {
    if (!StartHelper(work))
        work(); // no thread to be had: done here, as a plain close would be
}
