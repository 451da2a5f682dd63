#include "SerialPort.h"

#include "Notice.h"
#include "RepeatedLook.h"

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

namespace {

// Marks the port as opening while it lives.
class OpeningScope {
public:
    explicit OpeningScope(SerialPort& port) : Port(port) { Port.Opening = true; }
    ~OpeningScope() { Port.Opening = false; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;

private:
    SerialPort& Port;
};

// The open's steps: the device, then its settings. A device that opens but refuses a setting still
// counts as open.
HANDLE OpenWithProgramSettings(SerialPort& port, const std::string& name) {
    const OpeningScope opening(port);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    SetupComm(handle, 1024, 1024);
    DCB dcb{};
    GetCommState(handle, &dcb);
    ApplyLineSettings(dcb);
    SetCommState(handle, &dcb);
    SetCommMask(handle, EV_RXCHAR);
    return handle;
}

// The device went away: the serial layer has let it go and said so; the handle goes too.
void GoAway(SerialPort& port) {
    CloseHandle(port.PortHandle);
    port.PortHandle = nullptr;
    port.Away = true;
    port.NextLook = std::chrono::steady_clock::now() + LOOK_INTERVAL;
    TellStandardError(port.Name +
                      " is away: commands are refused until its device is back (looked for every " +
                      std::to_string(LOOK_INTERVAL.count()) + " ms) or the port is closed");
}

void SayBack(const std::string& name) {
    TellStandardError(name + " is back: its device is open again with the same settings");
}

void LookForDevice(SerialPort& port) {
    const auto now = std::chrono::steady_clock::now();
    if (now < port.NextLook)
        return;
    port.NextLook = now + LOOK_INTERVAL;
    const RepeatedLook look; // a refusal said in the last minute is not said again
    port.PortHandle = OpenWithProgramSettings(port, port.Name);
    if (port.PortHandle == nullptr)
        return;
    port.Away = false;
    SayBack(port.Name);
}

} // namespace

bool OpenSerialPort(SerialPort& port, std::string_view name) {
    if (port.PortHandle != nullptr)
        return true;
    if (port.Opening) {
        TellStandardError("cannot open the port: an earlier open of it still waits for its device");
        return false;
    }
    if (name.find('\0') != std::string_view::npos) {
        // Everything after the NUL would be lost on the way to the device's name.
        TellStandardError(
            "cannot open the typed port name: it holds a NUL character, and a device name holds no "
            "control characters");
        return false;
    }
    const std::string asked(name);
    port.PortHandle = OpenWithProgramSettings(port, asked);
    if (port.PortHandle == nullptr)
        return false;
    if (port.Away)
        SayBack(asked);
    port.Name = asked;
    port.Away = false;
    return true;
}

void ClosePort(SerialPort& port) {
    port.Away = false;
    if (port.PortHandle == nullptr)
        return;
    CloseHandle(port.PortHandle);
    port.PortHandle = nullptr;
}

bool PortInUse(const SerialPort& port) {
    return port.PortHandle != nullptr || port.Away;
}

bool WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count) {
    if (port.PortHandle == nullptr)
        return false;
    if (WriteFile(port.PortHandle, bytes, count, &BytesWritten, &port.PortOverlapped))
        return true;
    GoAway(port);
    return false;
}

DWORD PollPort(SerialPort& port) {
    if (port.PortHandle == nullptr) {
        if (port.Away && !port.Opening)
            LookForDevice(port);
        return 0;
    }
    COMSTAT status{};
    if (!ClearCommError(port.PortHandle, &CommErrors, &status)) {
        GoAway(port);
        return 0;
    }
    RxQueued = status.cbInQue;
    const DWORD count = RxQueued < RX_BUFFER_SIZE ? RxQueued : RX_POLL_MAX;
    BytesRead = 0;
    ReadFile(port.PortHandle, RxBuffer, count, &BytesRead, &port.PortOverlapped);
    return BytesRead;
}
