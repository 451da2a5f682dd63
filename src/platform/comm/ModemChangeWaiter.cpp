#include "ModemChangeWaiter.h"

#include "SignalsBlocked.h"

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <system_error>

namespace {

// The signal that ends a wait in the driver early. SIGRTMIN is not a constant with glibc.
int WakeSignal() {
    return SIGRTMIN + 5;
}

void DoNothing(int /*signal*/) {}

// The handler is installed without SA_RESTART, so that a wait it interrupts returns EINTR.
void InstallWakeHandler() {
    static const bool INSTALLED = [] {
        struct sigaction action {};
        action.sa_handler = DoNothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return sigaction(WakeSignal(), &action, nullptr) == 0;
    }();
    static_cast<void>(INSTALLED);
}

} // namespace

bool ModemChangeWaiter::Start(int fd) {
    if (Thread.joinable())
        return true;
    InstallWakeHandler();
    // The thread begins with every signal blocked and unblocks only its own.
    const SignalsBlocked blocked;
    try {
        Thread = std::thread([this, fd] { Run(fd); });
    } catch (const std::system_error&) {
        return false;
    }
    Handle = Thread.native_handle();
    return true;
}

void ModemChangeWaiter::Run(int fd) {
    sigset_t allButWake;
    sigfillset(&allButWake);
    sigdelset(&allButWake, WakeSignal());
    pthread_sigmask(SIG_SETMASK, &allButWake, nullptr);
    while (!Stopping.load()) {
        Taken.store(Asked.load());
        Begun.fetch_add(1);
        if (ioctl(fd, TIOCMIWAIT, TIOCM_DSR) == 0 || errno == EINTR)
            continue;
        Gave.store(errno != 0 ? errno : EIO);
        break;
    }
    const std::lock_guard guard(EndLock);
    Ended = true;
    EndSeen.notify_all();
}

void ModemChangeWaiter::Stop() {
    if (!Thread.joinable())
        return;
    Stopping = true;
    // A signal that comes between the thread's look at Stopping and its wait is lost: it is sent again
    // until the thread has ended.
    std::unique_lock lock(EndLock);
    while (!Ended) {
        pthread_kill(Handle, WakeSignal());
        EndSeen.wait_for(lock, RESEND_INTERVAL);
    }
    lock.unlock();
    Thread.join();
}

void ModemChangeWaiter::Rewait() {
    Asked.fetch_add(1);
    if (Thread.joinable())
        pthread_kill(Handle, WakeSignal());
}

bool ModemChangeWaiter::Waiting() {
    if (!Thread.joinable() || Gave.load() != 0 || Begun.load() == 0)
        return false;
    if (Taken.load() == Asked.load())
        return true;
    // The signal of a Rewait came before the wait it was meant to end: the wait began after the setting
    // all the same, but is told again so that it is known.
    pthread_kill(Handle, WakeSignal());
    return false;
}
