// One open serial line behind a handle: the settings termios has no place for, and the output that
// waits for the driver. Every call returns at once; output the driver cannot take now stays queued
// and goes out, in order, at the handle's next ClearError, Read or Write. Used from one thread only
// (the program's GUI thread), so nothing here locks.
#pragma once

#include "CommResult.h"
#include "OutputQueue.h"
#include "PortDevice.h"
#include "WinCommTypes.h"

#include <string>

class CommPort {
public:
    // Takes over device, opened by OpenPortDevice.
    explicit CommPort(PortDevice device);
    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    // Drops the output still queued, as a platform close cancels pending writes, and lets the device
    // go without waiting for the line (ClosePortDevice). A failure if the port was closed already.
    CommResult Close();

    CommResult Setup(DWORD inQueue, DWORD outQueue);
    CommResult SetMask(DWORD eventMask);
    CommResult GetState(DCB& dcb);
    CommResult SetState(const DCB& dcb);

    // errors and stat may be null.
    CommResult ClearError(DWORD* errors, COMSTAT* stat);
    CommResult Read(void* buffer, DWORD count, DWORD& bytesRead);
    CommResult Write(const void* buffer, DWORD count, DWORD& bytesWritten);

    // What SetupComm and SetCommMask recorded (the driver keeps its own queues and events).
    DWORD InputQueueSize() const { return InQueueSize; }
    DWORD OutputQueueSize() const { return OutQueueSize; }
    DWORD EventMask() const { return Events; }

    // Why the last call that failed on this port failed (as libserialport's sp_last_error_message);
    // empty while none has.
    const std::string& LastErrorMessage() const { return LastError; }

private:
    // Records why as this port's last error and gives it as a failure.
    CommResult Fail(std::string why);
    // The failure of a call on a port whose device is let go (closed, or gone away).
    CommResult NotOpen();

    // Gives the driver what it takes now. False when the device has failed for good (a hung-up line
    // gives EIO): the queued bytes can never go out on this descriptor and are dropped.
    bool DrainOutput();

    // True when the device has gone away (an adapter pulled, a hub reset): the line hung up, or a call
    // failed with error EIO, ENXIO or ENODEV. Then the device is let go at once (descriptor, flock,
    // lock file; TIOCEXCL goes with the descriptor), standard error is told once, naming it, and every
    // later call fails.
    bool Vanished(int error = 0);

    // True when fDsrSensitivity is set, the device has modem lines and DSR is low: what arrived is
    // flushed and nothing is reported to the caller. The first time in an open, standard error is
    // told, naming the device.
    bool DiscardingInput();

    PortDevice Device;
    bool DsrNoticeGiven = false;
    bool WentAway = false;
    // The last DCB set (or the defaults); its driver-owned fields are always read from the driver.
    DCB Recorded{};
    DWORD InQueueSize = 0;
    DWORD OutQueueSize = 0;
    DWORD Events = 0;
    OutputQueue Output;
    std::string LastError;
};
