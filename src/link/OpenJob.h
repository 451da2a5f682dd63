// One open of the port, run on a helper thread of its own: the cheap look at the name (for a look while
// away), the serial layer's open with its path checks and locks, and the program's line settings. It is
// the open's one helper: the serial layer's bounded open runs right on it (a bounding helper,
// BoundedCall.h), and the job keeps the open's one time limit, OPEN_LIMIT (2 s), for a file system that
// does not answer. The program's thread waits for it a short while at most; a result that comes later
// is posted to it. A job its port gave up (the operator closed the port meanwhile, or the limit passed)
// undoes its own result.
#pragma once

#include "WinComm.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What an open gave.
struct OpenOutcome {
    HANDLE Handle = nullptr;        // the open port, or null
    DWORD Kind = ERROR_SUCCESS;     // why not, as the serial layer's kinds (GetLastError)
    std::string Why;                // and its text
    std::vector<std::string> Notes; // what to tell though it opened (no lock file, settings kept)
    std::string StableLink;         // the by-id link that led to the opened device, if any (StableLink.h)
};

// The line settings a port gets at open: 1200 baud 8N1, DTR off, RTS on, no hardware output flow control,
// DSR sensitivity on, parity errors read as 0x00. XON/XOFF, XonLim and XoffLim stay as dcb has them.
void ApplyLineSettings(DCB& dcb);

class OpenJob : public std::enable_shared_from_this<OpenJob> {
public:
    // How the job's result reaches the program's thread when it comes after the wait (on that thread).
    using Finished = std::function<void()>;

    // Starts opening name on a helper thread; with lookFirst, only when something is at the name. Gives
    // null when no thread can be started (outcome then says so).
    static std::shared_ptr<OpenJob> Start(const std::string& name, bool lookFirst, Finished whenLate,
                                          OpenOutcome& outcome);

    // Waits until the job has finished (an abandoned one: and undone its result) or limit has passed;
    // true when it has.
    bool WaitFor(std::chrono::milliseconds limit);

    // The result, once: true and outcome filled when the job has finished and nobody took it yet.
    bool Take(OpenOutcome& outcome);

    // The port no longer wants the result: a port already open is closed now, one still to come is closed
    // by the job itself. No later call of whenLate.
    void Abandon();

    // True when the job has not finished and OPEN_LIMIT has passed since it started.
    bool Overdue(std::chrono::steady_clock::time_point now);
    // Gives the job up at its limit (Abandon) and says why, as the serial layer says it.
    std::string GiveUp();

private:
    void Run(const std::string& name, bool lookFirst);
    // On the program's thread: calls WhenLate unless the result was taken or the job abandoned.
    void Deliver();

    std::string Name;
    std::chrono::steady_clock::time_point Started;
    std::thread::id Helper; // the helper's, once it runs
    std::mutex Lock;
    std::condition_variable Done;
    bool Over = false;
    bool Taken = false;
    bool Abandoned = false;
    OpenOutcome Result;
    Finished WhenLate;
};
