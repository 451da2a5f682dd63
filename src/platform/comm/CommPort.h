// One open serial line behind a handle: the settings termios has no place for, and the output that
// waits for the driver. Every call returns at once; output the driver cannot take now stays queued
// and goes out, in order, at the handle's next ClearError, Read or Write. Used from one thread only
// (the program's GUI thread), so nothing here locks.
#pragma once

#include "OutputQueue.h"
#include "PortDevice.h"
#include "WinCommTypes.h"

class CommPort {
public:
    // Takes over device, opened by OpenPortDevice.
    explicit CommPort(PortDevice device);
    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    // Drops the output still queued, as a platform close cancels pending writes, and lets the device
    // go without waiting for the line (ClosePortDevice). False if the port was closed already.
    bool Close();

    bool Setup(DWORD inQueue, DWORD outQueue);
    bool SetMask(DWORD eventMask);
    bool GetState(DCB& dcb);
    bool SetState(const DCB& dcb);

    // errors and stat may be null.
    bool ClearError(DWORD* errors, COMSTAT* stat);
    bool Read(void* buffer, DWORD count, DWORD& bytesRead);
    bool Write(const void* buffer, DWORD count, DWORD& bytesWritten);

    // What SetupComm and SetCommMask recorded (the driver keeps its own queues and events).
    DWORD InputQueueSize() const { return InQueueSize; }
    DWORD OutputQueueSize() const { return OutQueueSize; }
    DWORD EventMask() const { return Events; }

private:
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
    // The last DCB set (or the defaults); its driver-owned fields are always read from the driver.
    DCB Recorded{};
    DWORD InQueueSize = 0;
    DWORD OutQueueSize = 0;
    DWORD Events = 0;
    OutputQueue Output;
};
