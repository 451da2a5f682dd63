// One open serial line behind a handle: the settings termios has no place for, the input taken from the
// driver as it arrives (LineReader), and the output that waits for the driver. Every call returns at
// once; output the driver cannot take now stays queued and goes out, in order, at the handle's next
// ClearError, Read or Write. Made on the thread that opens it, then used from one thread at a time.
//
// The port prints nothing: a call that fails says why in its result, and the caller decides. A device
// that has gone away (a hung-up line, EIO, ENXIO, ENODEV) is not let go here: the port stops using it,
// still delivers what was read from it, and then fails every call as gone until its handle is closed.
#pragma once

#include "CommResult.h"
#include "LineReader.h"
#include "ModemStatusWatch.h"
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

    // Starts taking input as it arrives. A failure when no thread can be had.
    CommResult StartReading();

    // Drops the output still queued, as a platform close cancels pending writes, and lets the device
    // go without waiting for the line (ClosePortDevice). A failure if the port was closed already.
    CommResult Close();

    CommResult Setup(DWORD inQueue, DWORD outQueue);
    CommResult SetMask(DWORD eventMask);
    CommResult GetState(DCB& dcb);
    CommResult SetState(const DCB& dcb);

    // errors and stat may be null. Succeeds while received bytes wait, even from a device that has
    // gone; fails as gone once none do. On a gone device stat->cbOutQue still counts the bytes that were
    // accepted for sending and never went out.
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

    // Something the caller should tell though the last successful ClearError did what was asked (that
    // DSR is low and input is discarded, the first time in an open), else empty.
    const std::string& Note() const { return PendingNote; }

private:
    // Records why as this port's last error and gives it as a failure of that kind.
    CommResult Fail(DWORD kind, std::string why);
    // The failure of a call on a port whose device is let go or gone.
    CommResult NotOpen();

    // Gives the driver what it takes now. False when the device has failed for good (a hung-up line
    // gives EIO): the queued bytes can never go out on this descriptor and are dropped.
    bool DrainOutput();

    // True when the device has gone away: the reader found the line hung up or failing, or error is
    // EIO, ENXIO or ENODEV. The first time, what was queued for sending is counted as lost and dropped.
    bool Vanished(int error = 0);

    // True when fDsrSensitivity is set, the device has modem lines and DSR is low: what arrived is
    // flushed and nothing is reported to the caller. The first time in an open there is a note.
    bool DiscardingInput();

    PortDevice Device;
    LineReader Input;
    bool DsrNoticeGiven = false;
    ModemStatusWatch StatusWatch;
    bool DsrLow = false; // as the status was last read
    bool WentAway = false;
    std::string HowItWent;
    DWORD NeverSent = 0; // bytes accepted for sending and dropped when the device went
    // What the driver held unsent when last counted (TIOCOUTQ after a write and at each poll): a device that
    // goes away drops it with the device, so it counts as never sent.
    std::size_t DriverUnsent = 0;
    // The last DCB set (or the defaults); its driver-owned fields are always read from the driver.
    DCB Recorded{};
    DWORD InQueueSize = 0;
    DWORD OutQueueSize = 0;
    DWORD Events = 0;
    OutputQueue Output;
    std::string LastError;
    std::string PendingNote;
};
