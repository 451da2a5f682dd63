// The port exactly as the probe drives it: the same calls, arguments and DCB changes, one zeroed
// OVERLAPPED record shared by reads and writes, and results ignored where the probe ignores them.
#pragma once

#include "WinComm.h"

#include <array>
#include <cstdint>
#include <span>

class ProgramPort {
public:
    static constexpr DWORD RX_LIMIT = 999;

    ~ProgramPort() { Close(); }

    bool Open(const char* name) {
        Handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Handle == INVALID_HANDLE_VALUE)
            return false;
        SetupComm(Handle, 1024, 1024);
        DCB dcb{};
        GetCommState(Handle, &dcb);
        ApplyProgramSettings(dcb);
        SetCommState(Handle, &dcb);
        SetCommMask(Handle, EV_RXCHAR);
        return true;
    }

    // The probe's DCB changes; every other field stays as GetCommState gave it.
    static void ApplyProgramSettings(DCB& dcb) {
        dcb.BaudRate = 1200;
        dcb.fBinary = 1;
        dcb.fParity = 1;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = 1;
        dcb.fTXContinueOnXoff = 0;
        dcb.fErrorChar = 1;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = 0;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.ErrorChar = 0;
        dcb.EofChar = 0;
        dcb.EvtChar = 0;
    }

    // One 50 ms tick of the probe's receive poll: the bytes read into RxBuffer.
    DWORD Poll() {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(Handle, &errors, &stat))
            return 0;
        const DWORD count = stat.cbInQue < 1000 ? stat.cbInQue : RX_LIMIT;
        DWORD bytesRead = 0;
        ReadFile(Handle, RxBuffer.data(), count, &bytesRead, &Overlapped);
        return bytesRead;
    }

    std::span<const std::uint8_t> Received(DWORD count) const { return {RxBuffer.data(), count}; }

    BOOL Write(std::span<const std::uint8_t> bytes, DWORD& bytesWritten) {
        return WriteFile(Handle, bytes.data(), static_cast<DWORD>(bytes.size()), &bytesWritten, &Overlapped);
    }

    void Close() {
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }

    HANDLE Handle = INVALID_HANDLE_VALUE;

private:
    OVERLAPPED Overlapped{};
    std::array<std::uint8_t, 1000> RxBuffer{};
};
