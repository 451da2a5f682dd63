#include "TrafficPaths.h"

#include "LineEscaping.h"
#include "TrafficLog.h"

void TransmitFrame(SerialPort& port, LogText& log, const CommandFrame& frame) {
    if (port.PortHandle == nullptr)
        return;
    const EscapedFrame line = EscapeFrame(frame);
    // The entry is made before the write, so a write that fails still leaves its line in the log.
    BeginLogEntry(log, TX_PREFIX);
    for (std::uint8_t b : line.View())
        AppendLogByte(log, b);
    WritePort(port, line.Bytes.data(), line.Count);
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
}
