#include "BoundedOpen.h"

#include "BoundedCall.h"
#include "DevicePath.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>

namespace {

struct OpenAttempt {
    std::string Path;
    std::string LockFolder;
    PortDevice Device;
    CommResult Result;
    std::atomic<OpenStage> Stage{OpenStage::Device};
    std::string StuckFolder; // the lock folder marked stuck for this attempt, under Stuck().Lock
    bool Over = false;       // under Stuck().Lock
};

// Where a name with a look stuck at it led, for the names whose folder answered that look (each look
// notes it before it goes on to the device); and the lock folders a look is stuck in.
struct StuckLooks {
    std::mutex Lock;
    std::map<std::string, std::string> TargetOf;
    std::set<std::string> LockFolders;
    std::map<std::thread::id, std::shared_ptr<OpenAttempt>> OnHelpers; // opens run on bounding helpers
};

StuckLooks& Stuck() {
    static auto* stuck = new StuckLooks; // helpers may outlive everything static
    return *stuck;
}

// Where path leads if it is a link; empty if not.
std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The path checks and the open under key, on a helper thread: the caller waits OPEN_LIMIT at most. An
// open that finishes after the caller gave up lets its device go again.
BoundedOutcome OpenUnderKey(const std::string& key, const std::string& path, const std::string& lockFolder,
                            const std::shared_ptr<OpenAttempt>& attempt) {
    return RunBounded(
        key, OPEN_LIMIT,
        [attempt, key, path, lockFolder] {
            {
                std::string target = LinkTarget(path);
                const std::lock_guard guard(Stuck().Lock);
                Stuck().TargetOf[key] = std::move(target);
            }
            const bool onHelper = OnBoundingHelper();
            if (onHelper) {
                const std::lock_guard guard(Stuck().Lock);
                Stuck().OnHelpers[std::this_thread::get_id()] = attempt;
            }
            attempt->Result = OpenPortDevice(path, attempt->Device, lockFolder, &attempt->Stage);
            const std::lock_guard guard(Stuck().Lock);
            if (onHelper)
                Stuck().OnHelpers.erase(std::this_thread::get_id());
            Stuck().TargetOf.erase(key);
            attempt->Over = true;
            if (!attempt->StuckFolder.empty())
                Stuck().LockFolders.erase(attempt->StuckFolder);
        },
        [attempt] { ClosePortDevice(attempt->Device); });
}

// The limit passed: what does not answer, the device's path or the lock folder (then marked stuck until
// the look in it ends). Stuck().Lock held.
CommResult TimedOutHeld(const std::shared_ptr<OpenAttempt>& attempt, const std::string& lockFolder) {
    if (attempt->Stage.load() != OpenStage::LockFolder || attempt->Over)
        return CommResult::Failure(ERROR_SEM_TIMEOUT, "its file system did not answer within 2 s");
    attempt->StuckFolder = lockFolder;
    Stuck().LockFolders.insert(lockFolder);
    return CommResult::Failure(ERROR_SEM_TIMEOUT,
                               "the lock folder " + lockFolder +
                                   " did not answer within 2 s (its file system is stuck)");
}

CommResult TimedOut(const std::shared_ptr<OpenAttempt>& attempt, const std::string& lockFolder) {
    const std::lock_guard guard(Stuck().Lock);
    return TimedOutHeld(attempt, lockFolder);
}

} // namespace

std::string GiveUpOpen(std::thread::id helper, const std::string& name) {
    const std::lock_guard guard(Stuck().Lock);
    const auto found = Stuck().OnHelpers.find(helper);
    if (found == Stuck().OnHelpers.end()) {
        // Stuck before the open proper: at the name's cheap look, or still starting.
        std::string path;
        return "cannot open " + (PortDevicePath(name, path) ? path : name) +
               ": its file system did not answer within 2 s";
    }
    const std::shared_ptr<OpenAttempt>& attempt = found->second;
    return "cannot open " + attempt->Path + ": " + TimedOutHeld(attempt, attempt->LockFolder).Why();
}

CommResult OpenWithinLimit(const std::string& path, PortDevice& device, const std::string& lockFolder) {
    {
        const std::lock_guard guard(Stuck().Lock);
        if (Stuck().LockFolders.contains(lockFolder))
            return CommResult::Failure(ERROR_SEM_TIMEOUT,
                                       "the lock folder " + lockFolder +
                                           " does not answer: an earlier look at it still waits for its file "
                                           "system");
    }
    auto attempt = std::make_shared<OpenAttempt>();
    attempt->Path = path;
    attempt->LockFolder = lockFolder;
    BoundedOutcome outcome = OpenUnderKey(path, path, lockFolder, attempt);
    // The same name is never looked at twice at a time, so a name whose file system does not answer
    // holds one helper at most; but a link pointed elsewhere meanwhile names another device, and that one
    // is looked at.
    if (outcome == BoundedOutcome::Busy) {
        std::optional<std::string> stuckAt;
        {
            const std::lock_guard guard(Stuck().Lock);
            if (const auto found = Stuck().TargetOf.find(path); found != Stuck().TargetOf.end())
                stuckAt = found->second;
        }
        // Its folder answered the stuck look, so asking where the link leads now does not wait.
        if (stuckAt) {
            const std::string target = LinkTarget(path);
            if (target != *stuckAt)
                outcome = OpenUnderKey(path + " -> " + target, path, lockFolder, attempt);
        }
    }
    switch (outcome) {
    case BoundedOutcome::Finished:
        device = std::move(attempt->Device);
        return attempt->Result;
    case BoundedOutcome::TimedOut:
        return TimedOut(attempt, lockFolder);
    case BoundedOutcome::Busy:
        return CommResult::Failure(ERROR_SEM_TIMEOUT,
                                   "an earlier look at it still waits for its file system to answer");
    case BoundedOutcome::NoThread:
        break;
    }
    return CommResult::Failure(ERROR_NO_SYSTEM_RESOURCES,
                               std::string("no thread could be started to open it: ") +
                                   std::strerror(EAGAIN));
}
