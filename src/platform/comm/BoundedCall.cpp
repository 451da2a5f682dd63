#include "BoundedCall.h"

#include "WaitHook.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <system_error>
#include <thread>

namespace {

// Keys of helpers still running: waited for, or stuck after their caller stopped waiting. A helper may
// outlive everything static (it can be stuck when the program ends), so this is never destroyed.
struct RunningHelpers {
    std::mutex Lock;
    std::multiset<std::string> Keys;
};

RunningHelpers& Running() {
    static auto* running = new RunningHelpers;
    return *running;
}

// More helpers running than this and no more are started: each one holds a thread until its file system
// answers.
constexpr std::size_t MAX_RUNNING = 8;

// The hook and whether it runs now; only the waiting thread (the program's own) touches them.
std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}
thread_local bool InHook = false;

// Marks the hook as running while it lives.
class HookRunning {
public:
    HookRunning() { InHook = true; }
    ~HookRunning() { InHook = false; }
    HookRunning(const HookRunning&) = delete;
    HookRunning& operator=(const HookRunning&) = delete;
};

struct Call {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Abandoned = false;
};

// Starts body on a new thread that has every signal blocked. False when no thread can be started.
bool StartHelper(std::function<void()> body) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// Waits until the helper has finished or deadline passes, running the hook meanwhile unless it runs
// already (this wait was begun by something it ran).
void WaitForHelper(Call& call, std::chrono::steady_clock::time_point deadline) {
    const std::function<void()> hook = InHook ? nullptr : Hook(); // the hook may replace itself
    std::unique_lock lock(call.Lock);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto until = hook ? std::min(deadline, now + WAIT_HOOK_INTERVAL) : deadline;
        if (call.Done.wait_until(lock, until, [&] { return call.Finished; }) || until >= deadline)
            return;
        lock.unlock();
        {
            const HookRunning running;
            hook();
        }
        lock.lock();
    }
}

void ForgetKey(const std::string& key) {
    RunningHelpers& helpers = Running();
    const std::lock_guard guard(helpers.Lock);
    helpers.Keys.erase(helpers.Keys.find(key));
}

// The wait is over: a helper that has finished is done with, one that has not is left to finish on its
// own. Whoever comes last forgets the key: the caller when the helper finished in time, else the helper.
BoundedOutcome Settle(Call& call, const std::string& key) {
    const std::lock_guard lock(call.Lock);
    if (call.Finished) {
        ForgetKey(key);
        return BoundedOutcome::Finished;
    }
    call.Abandoned = true;
    return BoundedOutcome::TimedOut;
}

} // namespace

void SetWaitHook(std::function<void()> hook) {
    Hook() = std::move(hook);
}

BoundedOutcome RunBounded(const std::string& key, std::chrono::milliseconds limit, std::function<void()> work,
                          std::function<void()> undo) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    RunningHelpers& running = Running();
    {
        const std::lock_guard guard(running.Lock);
        if (running.Keys.contains(key) || running.Keys.size() >= MAX_RUNNING)
            return BoundedOutcome::Busy;
        running.Keys.insert(key);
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
        return BoundedOutcome::Busy;
    }
    try {
        WaitForHelper(*call, deadline);
    } catch (...) { // from the hook: the helper is left to finish on its own
        Settle(*call, key);
        throw;
    }
    return Settle(*call, key);
}

void RunDetached(std::function<void()> work) {
    if (!StartHelper(work))
        work(); // no thread to be had: done here, as a plain close would be
}
