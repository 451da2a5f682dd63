#include "StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array STOP_SIGNALS{SIGTERM, SIGINT, SIGHUP};

// The self-pipe: written by the handler, read by the loop.
int WakeRead = -1;
int WakeWrite = -1;

extern "C" void OnStopSignal(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, a stop is already waiting to be read.
    [[maybe_unused]] const ssize_t written = write(WakeWrite, &byte, 1);
    errno = savedErrno;
}

void DrainWakePipe() {
    unsigned char bytes[64];
    while (read(WakeRead, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

void EndLoopOnStopSignals() {
    if (WakeRead >= 0)
        return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    WakeRead = ends[0];
    WakeWrite = ends[1];
    auto* notifier = new QSocketNotifier(WakeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        DrainWakePipe();
        // Ends every running loop, a modal box's included, without asking the windows first.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : STOP_SIGNALS)
        sigaction(signal, &action, nullptr);
}
