// Work that may hang in the kernel (a path on a file system that does not answer, a close waiting for a
// line to drain) done on a helper thread, so that the caller waits a bounded time at most.
//
// The helper runs with every signal blocked, so that signals stay with the program's own thread and its
// handlers run even while a helper is stuck. A helper the caller stopped waiting for finishes on its own
// and then undoes what its work took; nothing of the caller's is touched after the wait ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

enum class BoundedOutcome {
    Finished, // work ran to its end within the limit
    TimedOut, // the limit passed: work goes on on its own, then undo runs
    Busy,     // an earlier call with the same key still runs: nothing started
    NoThread  // no helper thread could be started (the system's limit on threads or processes)
};

// Runs work on a helper thread and waits for it at most limit; the caller's thread does nothing else
// meanwhile. Both functions must own what they use (shared pointers, copies): they may run after this
// call has returned. A call whose key is that of one still running (waited for, or stuck after its
// caller gave up) is Busy at once: the same device is never looked at twice at a time, so a device
// whose file system does not answer holds at most one helper, and holds back no other device.
BoundedOutcome RunBounded(const std::string& key, std::chrono::milliseconds limit, std::function<void()> work,
                          std::function<void()> undo);

// Starts body on a new thread that has every signal blocked. False when no thread can be started.
bool StartHelper(std::function<void()> body);

// Starts body as StartHelper does, on a helper whose starter bounds the wait for it itself: a RunBounded
// called there runs its work right there (no second helper, no second limit) and is Finished when it
// ends; its key still holds one call at a time, Busy as ever.
bool StartBoundingHelper(std::function<void()> body);

// True on a helper StartBoundingHelper started.
bool OnBoundingHelper();

// Runs work on a helper thread and does not wait for it; with no thread to be had, runs it here.
void RunDetached(std::function<void()> work);
