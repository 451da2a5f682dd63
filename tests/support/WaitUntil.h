// Waiting on a condition with a deadline, never for a fixed time.
#pragma once

#include <chrono>
#include <poll.h>

using namespace std::chrono_literals;

// Generous: the suites run under the sanitizers on a busy machine.
inline constexpr std::chrono::milliseconds WAIT_LIMIT = 30s;

// Checks condition until it holds or limit passes, with short pauses between looks; returns whether
// it held.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = WAIT_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        poll(nullptr, 0, 1);
    }
    return true;
}
