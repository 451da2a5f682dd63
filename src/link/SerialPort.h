// The one serial port: opened by device name with fixed line settings, written without waiting and
// polled for what it received.
#pragma once

#include "WinComm.h"

#include <array>
#include <cstdint>

// Indexed by the position chosen in the port selector. (Named as the window's design names it.)
// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr std::array<const char*, 2> PortNames{"com1", "com2"};

inline constexpr std::size_t RX_BUFFER_SIZE = 1000;
inline constexpr DWORD RX_POLL_MAX = 999; // one poll reads at most this many bytes

// One poll's bytes, from the start of the buffer, and the counters the serial calls fill.
extern std::uint8_t RxBuffer[RX_BUFFER_SIZE];
extern DWORD BytesRead;
extern DWORD BytesWritten;
extern DWORD CommErrors; // error flags cleared by the last poll
extern DWORD RxQueued;   // the driver's input count at the last poll

// The port's state as the main window owns it. PortHandle is null while no port is open.
struct SerialPort {
    OVERLAPPED PortOverlapped{};
    HANDLE PortHandle = nullptr;
};

// The line settings a port gets at open: 1200 baud 8N1, DTR off, RTS on, no hardware output flow control,
// DSR sensitivity on, parity errors read as 0x00. XON/XOFF, XonLim and XoffLim stay as dcb has them.
void ApplyLineSettings(DCB& dcb);

// Opens name ("com1", "com2" or a typed device) at 1200 baud, 8 data bits, no parity, one stop bit. Returns
// true when a port is open afterwards; a port already open is left as it is.
bool OpenSerialPort(SerialPort& port, const char* name);

// Releases the handle if a port is open.
void ClosePort(SerialPort& port);

// Starts sending the bytes and returns at once; nothing is reported.
void WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count);

// Reads what the port received, at most RX_POLL_MAX bytes, into RxBuffer and gives the count; 0 when
// nothing arrived, the poll failed or no port is open.
DWORD PollPort(SerialPort& port);
