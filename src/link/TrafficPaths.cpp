#include "TrafficPaths.h"

#include "HexByte.h"
#include "LineEscaping.h"
#include "TrafficLog.h"

#include <algorithm>
#include <array>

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
    // The bytes of a tick go to the log a piece at a time (one append for up to PIECE_BYTES of them), as
    // AppendLogByte writes each, a new line starting at every flag.
    constexpr std::size_t PIECE_BYTES = 256;
    std::array<char, 3 * PIECE_BYTES> piece;
    std::size_t length = 0;
    const auto flush = [&] {
        if (length > 0)
            log.AppendText({piece.data(), length});
        length = 0;
    };
    for (std::uint8_t b : bytes) {
        if (b == FRAME_FLAG) {
            flush();
            BeginLogEntry(log, RX_PREFIX);
        } else if (length == piece.size()) {
            flush();
        }
        const HexByteText text = HexByteWithBlank(b);
        std::copy(text.begin(), text.end(), piece.begin() + static_cast<std::ptrdiff_t>(length));
        length += text.size();
    }
    flush();
}

void ReceiveTick(SerialPort& port, LogText& log) {
    const DWORD count = PollPort(port);
    LogReceivedBytes(log, {RxBuffer, count});
    LookForDevice(port);
}
