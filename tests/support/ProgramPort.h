// The port exactly as the probe drives it: the program's own open, poll and close, one zeroed
// OVERLAPPED record shared by reads and writes, and results ignored where the probe ignores them.
#pragma once

#include "SerialPort.h"

#include <cstdint>
#include <span>

class ProgramPort {
public:
    ~ProgramPort() { Close(); }

    bool Open(const char* name) {
        const bool opened = OpenSerialPort(Port, name);
        Handle = opened ? Port.PortHandle : INVALID_HANDLE_VALUE;
        return opened;
    }

    // The probe's DCB changes; every other field stays as GetCommState gave it.
    static void ApplyProgramSettings(DCB& dcb) { ApplyLineSettings(dcb); }

    // One 50 ms tick of the probe's receive poll: the bytes read into RxBuffer.
    DWORD Poll() { return PollPort(Port); }

    std::span<const std::uint8_t> Received(DWORD count) const { return {RxBuffer, count}; }

    BOOL Write(std::span<const std::uint8_t> bytes, DWORD& bytesWritten) {
        return WriteFile(Port.PortHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &bytesWritten,
                         &Port.PortOverlapped);
    }

    void Close() {
        ClosePort(Port);
        Handle = INVALID_HANDLE_VALUE;
    }

    HANDLE Handle = INVALID_HANDLE_VALUE;

private:
    SerialPort Port;
};
