// A child process for a test that takes something (a lock, a terminal, or nothing: it just lives) and
// keeps it until it is released or the object goes.
#pragma once

#include "WaitUntil.h"

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class HoldingChild {
public:
    explicit HoldingChild(const std::function<bool()>& take) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        Child = fork();
        if (Child == 0) {
            close(ready[0]);
            close(release[1]);
            const char held = take() ? 1 : 0;
            (void)!write(ready[1], &held, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1); // returns at end of file: the test let go
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        ReleaseFd = release[1];
        pollfd wait{ready[0], POLLIN, 0};
        char held = 0;
        Holding = poll(&wait, 1, static_cast<int>(WAIT_LIMIT.count())) == 1 &&
                  read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
    }
    ~HoldingChild() { Release(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    pid_t ProcessId() const { return Child; }

    // Lets the child end, and waits for it.
    void Release() {
        if (ReleaseFd < 0)
            return;
        close(ReleaseFd);
        ReleaseFd = -1;
        waitpid(Child, nullptr, 0);
    }

    bool Holding = false;

private:
    pid_t Child = -1;
    int ReleaseFd = -1;
};
