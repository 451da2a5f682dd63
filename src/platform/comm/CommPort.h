// One open serial line behind a handle: the settings termios has no place for, the input taken from the
// driver as it arrives (LineReader), and the output that waits for the driver. Every call returns at
// once; output the driver cannot take now stays queued and goes out, in order, at the handle's next
// ClearError, Read or Write. Made on the thread that opens it, then used from one thread at a time.
//
// The port prints nothing: a call that fails says why in its result, and the caller decides. A device
// that has gone away (a hung-up line, EIO, ENXIO, ENODEV, as the reading thread saw it or a call met it)
// is not let go here: the port stops using it, still delivers what was read from it, and then fails
// every call as gone until its handle is closed. The same holds for a line whose lock file another
// program took (noticed at the next ClearError, by inotify, or where that cannot be had by a look every
// half second): it fails as held.
#pragma once

#include "CommResult.h"
#include "LineReader.h"
#include "LockWatch.h"
#include "ModemStatusWatch.h"
#include "OutputQueue.h"
#include "PortDevice.h"
#include "WinCommTypes.h"

#include <chrono>
#include <string>
#include <vector>

class CommPort {
public:
    // Takes over device, opened by OpenPortDevice.
    explicit CommPort(PortDevice device);
    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    // Starts taking input as it arrives. A failure when no thread or descriptor can be had.
    CommResult StartReading();

    // Whether the lock files taken at the open are still this port's, at their paths.
    CommResult LocksStillHeld() const;

    // Drops the output still queued, as a platform close cancels pending writes, and lets the device
    // go without waiting for the line (ClosePortDevice). A failure if the port was closed already.
    CommResult Close();

    CommResult Setup(DWORD inQueue, DWORD outQueue);
    CommResult SetMask(DWORD eventMask);
    CommResult GetState(DCB& dcb);
    CommResult SetState(const DCB& dcb);

    // errors and stat may be null. Succeeds while received bytes wait, even from a device that has
    // gone; fails as gone once none do. On a gone device stat->cbOutQue still counts the bytes that were
    // accepted for sending and never went out: those still queued here, and what the driver said it held
    // at the last count (a UART's TIOCOUTQ; a pseudo-terminal always says 0).
    CommResult ClearError(DWORD* errors, COMSTAT* stat);
    CommResult Read(void* buffer, DWORD count, DWORD& bytesRead);
    CommResult Write(const void* buffer, DWORD count, DWORD& bytesWritten);

    // What SetupComm and SetCommMask recorded (the driver keeps its own queues and events).
    DWORD InputQueueSize() const { return InQueueSize; }
    DWORD OutputQueueSize() const { return OutQueueSize; }
    DWORD EventMask() const { return Events; }

    // Something the caller should tell though the last successful ClearError did what was asked (that
    // DSR is low and input is discarded, the first time in an open), else empty.
    const std::string& Note() const { return PendingNote; }

private:
    // A failure of that kind, saying why: the caller keeps it (WinComm.h, as the thread's last error).
    static CommResult Fail(DWORD kind, std::string why) { return CommResult::Failure(kind, std::move(why)); }
    // The failure of a call on a port whose device is let go or gone.
    CommResult NotOpen();

    // Gives the driver what it takes now. False when the device has failed for good (a hung-up line
    // gives EIO): the queued bytes can never go out on this descriptor and are dropped.
    bool DrainOutput();

    // True when the device has gone away: the reader found the line hung up or failing, or error is
    // EIO, ENXIO or ENODEV. The first time, what was queued for sending is counted as lost and dropped.
    bool Vanished(int error = 0);
    // Asks the driver what it still holds of what was written (TIOCOUTQ), while it may hold some: a
    // pseudo-terminal always says 0, a UART's or an adapter's driver counts what it has not sent. Kept as
    // DriverOut, which counts as never sent when the device goes. 0, or the errno of a failed count.
    int CountDriverOutput();
    void LetOutputGo();
    // When the watch says a lock file may have changed (without one, every LOCK_LOOK_INTERVAL): a lock
    // file taken from the port lets the line go (as held). Every few calls, the links to the line.
    void LookAtLocks();
    // Watches the lock files held now.
    void WatchLocks();

    // True when fDsrSensitivity is set, the device has modem lines and DSR is low (read again only when
    // it may have changed, ModemStatusWatch): what arrived is flushed and nothing is reported to the
    // caller. The first time in an open there is a note.
    bool DiscardingInput();

    PortDevice Device;
    bool ModemLines = false; // TIOCMGET answers (a pseudo-terminal has none)
    ModemStatusWatch StatusWatch;
    bool DsrLow = false; // as the status was last read
    LineReader Input;
    bool DsrNoticeGiven = false;
    bool WentAway = false;
    std::string HowItWent;
    DWORD NeverSent = 0; // bytes accepted for sending and dropped when the device went
    bool LockTaken = false;
    LockWatch LockChanges;                                 // the lock files held, when inotify can watch them
    std::vector<std::string> WatchedLocks;                 // the lock files LockChanges was set for
    std::chrono::steady_clock::time_point LocksLookedAt{}; // without a watch
    int CallsSinceLinks = 0;
    std::chrono::steady_clock::time_point LinksLookedAt{};
    bool DriverMayHoldOutput = false; // bytes went to the driver since it last said it held none
    DWORD DriverOut = 0;              // what the driver held at the last count (0 while it holds none)
    // The last DCB set (or the defaults); its driver-owned fields are always read from the driver.
    DCB Recorded{};
    DWORD InQueueSize = 0;
    DWORD OutQueueSize = 0;
    DWORD Events = 0;
    OutputQueue Output;
    std::string WriteFailure; // why the driver refused the last write, when it did for good
    std::string PendingNote;
};
