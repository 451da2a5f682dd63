// One open serial line behind a handle: the settings termios has no place for, and the output that
// waits for the driver. Every call returns at once; output the driver cannot take now stays queued
// and goes out, in order, at the handle's next ClearError, Read or Write.
#pragma once

#include "OutputQueue.h"
#include "WinComm.h"

#include <mutex>

class CommPort {
public:
    // Takes fd, a descriptor from OpenPortDevice.
    explicit CommPort(int fd);
    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    // Makes one last attempt to send what is queued (without waiting), then releases the device.
    // False if the port was closed already.
    bool Close();

    bool Setup(DWORD inQueue, DWORD outQueue);
    bool SetMask(DWORD eventMask);
    bool GetState(DCB& dcb);
    bool SetState(const DCB& dcb);

    // errors and stat may be null.
    bool ClearError(DWORD* errors, COMSTAT* stat);
    bool Read(void* buffer, DWORD count, DWORD& bytesRead);
    bool Write(const void* buffer, DWORD count, DWORD& bytesWritten);

private:
    // Gives the driver what it takes now. False when the device has failed for good (a hung-up line
    // gives EIO): the queued bytes can never go out on this descriptor and are dropped.
    bool DrainOutput();

    // True when fDsrSensitivity is set, the device has modem lines and DSR is low: what arrived is
    // flushed and nothing is reported.
    bool DiscardingInput();

    std::mutex Lock;
    int Fd;
    // The last DCB set (or the defaults); its driver-owned fields are always read from the driver.
    DCB Recorded{};
    DWORD InQueueSize = 0;
    DWORD OutQueueSize = 0;
    DWORD EventMask = 0;
    OutputQueue Output;
};
