// While one lives, every signal is blocked on the calling thread, so that a thread started meanwhile
// begins with every signal blocked (it inherits the mask) and no signal meant for the process lands on it.
#pragma once

#include <csignal>
#include <pthread.h>

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &Previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &Previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t Previous{};
};
