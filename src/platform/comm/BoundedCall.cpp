#include "BoundedCall.h"

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <system_error>
#include <thread>

namespace {

// Keys of helpers still running after their caller stopped waiting. A helper may outlive everything
// static (it can be stuck when the program ends), so this is never destroyed.
struct StuckHelpers {
    std::mutex Lock;
    std::multiset<std::string> Keys;
};

StuckHelpers& Stuck() {
    static auto* stuck = new StuckHelpers;
    return *stuck;
}

// More stuck helpers than this and no more are started: each one holds a thread until its file system
// answers.
constexpr std::size_t MAX_STUCK = 8;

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

} // namespace

BoundedOutcome RunBounded(const std::string& key, std::chrono::milliseconds limit, std::function<void()> work,
                          std::function<void()> undo) {
    StuckHelpers& stuck = Stuck();
    {
        const std::lock_guard guard(stuck.Lock);
        if (stuck.Keys.contains(key) || stuck.Keys.size() >= MAX_STUCK)
            return BoundedOutcome::Busy;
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
        StuckHelpers& helpers = Stuck();
        const std::lock_guard guard(helpers.Lock);
        helpers.Keys.erase(helpers.Keys.find(key));
    });
    if (!started)
        return BoundedOutcome::Busy;
    std::unique_lock lock(call->Lock);
    if (call->Done.wait_for(lock, limit, [&] { return call->Finished; }))
        return BoundedOutcome::Finished;
    call->Abandoned = true;
    const std::lock_guard guard(stuck.Lock);
    stuck.Keys.insert(key);
    return BoundedOutcome::TimedOut;
}

void RunDetached(std::function<void()> work) {
    if (!StartHelper(work))
        work(); // no thread to be had: done here, as a plain close would be
}
