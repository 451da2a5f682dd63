// A thread of a line's own that waits in the driver for a change of DSR (TIOCMIWAIT), for the drivers
// that wait but keep no counters of their own accord. A UART's (8250) counters move only while its
// modem-status interrupt is on, and a line set to ignore the modem lines (CLOCAL) has it off until
// something waits: a wait turns it on, and so the driver's counters (TIOCGICOUNT) count every change from
// then on, without the status being read. A new setting of the line (tcsetattr) turns it off again, so
// the waiter is woken after each (Rewait), to wait again and turn it back on.
//
// Woken by a signal of its own (WAKE_SIGNAL, a real-time signal whose handler does nothing); every other
// signal is blocked on the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

class ModemChangeWaiter {
public:
    ModemChangeWaiter() = default;
    ~ModemChangeWaiter() { Stop(); }
    ModemChangeWaiter(const ModemChangeWaiter&) = delete;
    ModemChangeWaiter& operator=(const ModemChangeWaiter&) = delete;

    // Starts waiting on fd. False when no thread can be had.
    bool Start(int fd);
    // Ends the wait; when it returns the thread has ended and fd may be closed.
    void Stop();

    // Has the thread wait again from now on (after the line was set again).
    void Rewait();

    // True while the thread waits (or is about to) with every Rewait acted on, so that the driver's
    // counters count each change; false before its first wait and until a Rewait is taken (a Rewait whose
    // signal came too early is signalled again).
    bool Waiting();
    // True once the driver refused to wait (it has no such wait, or the line failed): then nothing waits.
    bool Refused() const { return Gave.load() != 0; }
    // How many waits have begun: a change ends a wait and another begins.
    unsigned Waits() const { return Begun.load(); }

private:
    // How often Stop signals a thread that has not ended yet.
    static constexpr std::chrono::milliseconds RESEND_INTERVAL{2};

    void Run(int fd);

    std::thread Thread;
    pthread_t Handle{};
    std::atomic<bool> Stopping{false};
    std::mutex EndLock;
    std::condition_variable EndSeen;
    bool Ended = false;             // under EndLock
    std::atomic<int> Gave{0};       // the errno the wait failed with, for good
    std::atomic<unsigned> Begun{0}; // waits begun
    std::atomic<unsigned> Asked{0}; // Rewait calls
    std::atomic<unsigned> Taken{0}; // the Rewait calls seen before the current wait began
};
