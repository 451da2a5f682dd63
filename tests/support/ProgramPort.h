// The port exactly as the probe drives it: the program's own open, poll and close, one zeroed
// OVERLAPPED record shared by reads and writes, and results ignored where the probe ignores them.
#pragma once

#include "SerialPort.h"
#include "WaitUntil.h"

#include <cstdint>
#include <span>
#include <string_view>

// Opens as the program does; an open that outlasts the program's short wait (a busy machine, the
// sanitizers) is waited for as the window waits for it: its result is taken when it comes. True when
// the port is open afterwards.
inline bool OpenAndWaitForResult(SerialPort& port, std::string_view name) {
    if (OpenSerialPort(port, name))
        return true;
    WaitUntil([&] {
        port.TakeFinishedOpen();
        return !PortOpening(port);
    });
    return port.PortHandle() != nullptr;
}

class ProgramPort {
public:
    ~ProgramPort() { Close(); }

    bool Open(const char* name) {
        const bool opened = OpenAndWaitForResult(Port, name);
        Handle = opened ? Port.PortHandle() : INVALID_HANDLE_VALUE;
        return opened;
    }

    // The probe's DCB changes; every other field stays as GetCommState gave it.
    static void ApplyProgramSettings(DCB& dcb) { ApplyLineSettings(dcb); }

    // One 50 ms tick of the probe's receive poll: the bytes read into RxBuffer.
    DWORD Poll() { return PollPort(Port); }

    std::span<const std::uint8_t> Received(DWORD count) const { return {RxBuffer, count}; }

    BOOL Write(std::span<const std::uint8_t> bytes, DWORD& bytesWritten) {
        return WriteFile(Port.PortHandle(), bytes.data(), static_cast<DWORD>(bytes.size()), &bytesWritten,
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
