// The one serial port: opened by device name with fixed line settings, written without waiting and
// polled for what it received.
#pragma once

#include "WinComm.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// How often a port whose device has gone away looks for it again.
inline constexpr std::chrono::milliseconds LOOK_INTERVAL{500};

// The port's state as the main window owns it. PortHandle is null while no port is open.
//
// A port is closed, open, or away: its device went away while it was open (an adapter pulled, a hub
// reset), the poll or write that found out let it go (CloseHandle), and PortHandle is null as while
// closed, so every command is refused as with no port open. Until the operator closes it, the port
// looks for its device at the same name (as typed, or as COM1/COM2 map it) at most every
// LOOK_INTERVAL, at the receive tick, and opens it again with the same checks, locks and settings as
// soon as a serial line is there and free.
//
// An open may wait up to 2 s for a path whose file system does not answer, and the window goes on
// answering meanwhile (the serial layer's wait hook): a receive tick may come while an open of this
// port waits. It does nothing then; the port is never opened twice at a time.
struct SerialPort {
    OVERLAPPED PortOverlapped{};
    HANDLE PortHandle = nullptr;
    std::string Name; // the name the port was opened by, while open or away
    bool Away = false;
    std::chrono::steady_clock::time_point NextLook{};
    bool Opening = false; // an open of this port waits for its device
};

// The line settings a port gets at open: 1200 baud 8N1, DTR off, RTS on, no hardware output flow control,
// DSR sensitivity on, parity errors read as 0x00. XON/XOFF, XonLim and XoffLim stay as dcb has them.
void ApplyLineSettings(DCB& dcb);

// Opens name ("com1", "com2" or a typed device) at 1200 baud, 8 data bits, no parity, one stop bit. Returns
// true when a port is open afterwards; a port already open is left as it is. A port that is away is
// tried at once, and stays away if its device is still not to be had. Text holding a NUL names no
// device (the serial layer refuses every other control character itself). Refused while another open
// of this port still waits.
bool OpenSerialPort(SerialPort& port, std::string_view name);

// Releases the handle if a port is open; a port that is away stops looking for its device.
void ClosePort(SerialPort& port);

// True while a port is open or away: until the operator closes it.
bool PortInUse(const SerialPort& port);

// Starts sending the bytes and returns at once. False when no port is open or the write found the
// device gone (the port is then away); the bytes did not go out.
bool WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count);

// Reads what the port received, at most RX_POLL_MAX bytes, into RxBuffer and gives the count; 0 when
// nothing arrived, the poll failed or no port is open. A poll that fails on an open port finds its
// device gone: the port lets it go and is away. While away, a poll is when the port looks for it.
DWORD PollPort(SerialPort& port);
