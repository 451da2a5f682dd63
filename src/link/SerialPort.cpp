#include "SerialPort.h"

std::uint8_t RxBuffer[RX_BUFFER_SIZE];
DWORD BytesRead;
DWORD BytesWritten;
DWORD CommErrors;
DWORD RxQueued;

void ApplyLineSettings(DCB& dcb) {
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
    dcb.ErrorChar = 0x00;
    dcb.EofChar = 0x00;
    dcb.EvtChar = 0x00;
}

bool OpenSerialPort(SerialPort& port, const char* name) {
    if (port.PortHandle != nullptr)
        return true;
    port.PortHandle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port.PortHandle == INVALID_HANDLE_VALUE) {
        port.PortHandle = nullptr;
        return false;
    }
    // A device that opens but refuses a setting still counts as open.
    SetupComm(port.PortHandle, 1024, 1024);
    DCB dcb{};
    GetCommState(port.PortHandle, &dcb);
    ApplyLineSettings(dcb);
    SetCommState(port.PortHandle, &dcb);
    SetCommMask(port.PortHandle, EV_RXCHAR);
    return true;
}

void ClosePort(SerialPort& port) {
    if (port.PortHandle == nullptr)
        return;
    CloseHandle(port.PortHandle);
    port.PortHandle = nullptr;
}

void WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count) {
    WriteFile(port.PortHandle, bytes, count, &BytesWritten, &port.PortOverlapped);
}

DWORD PollPort(SerialPort& port) {
    COMSTAT status{};
    if (!ClearCommError(port.PortHandle, &CommErrors, &status))
        return 0;
    RxQueued = status.cbInQue;
    const DWORD count = RxQueued < RX_BUFFER_SIZE ? RxQueued : RX_POLL_MAX;
    BytesRead = 0;
    ReadFile(port.PortHandle, RxBuffer, count, &BytesRead, &port.PortOverlapped);
    return BytesRead;
}
