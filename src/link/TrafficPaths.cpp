#include "TrafficPaths.h"

#include "LineEscaping.h"
#include "TrafficLog.h"

bool TransmitFrame(SerialPort& port, LogText& log, const CommandFrame& frame) {
    if (port.PortHandle() == nullptr)
        return false;
    const EscapedFrame line = EscapeFrame(frame);
    // The write comes first: a frame whose write finds the device gone is never logged as sent.
    if (!WritePort(port, line.Bytes.data(), line.Count))
        return false;
    BeginLogEntry(log, TX_PREFIX);
    for (std::uint8_t b : line.View())
        AppendLogByte(log, b);
    return true;
}

void LogReceivedBytes(LogText& log, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (b == FRAME_FLAG)
            BeginLogEntry(log, RX_PREFIX);
        AppendLogByte(log, b);
    }
}

void ReceiveTick(SerialPort& port, LogText& log) {
    const DWORD count = PollPort(port);
    LogReceivedBytes(log, {RxBuffer, count});
    LookForDevice(port);
}
