// A DCB carried onto termios and back.
//
// The driver owns: BaudRate, ByteSize, Parity, StopBits, fParity (INPCK, while a parity bit is
// configured), fOutxCtsFlow (CRTSCTS), fOutX (IXON), fInX (IXOFF), XonChar (VSTART), XoffChar
// (VSTOP). The line is always raw binary. Every other field (and fParity with no parity bit) has no
// termios counterpart; the handle keeps it as it was last set.
#pragma once

#include "WinCommTypes.h"

#include <optional>
#include <termios.h>

// The termios bits that make up a line's framing: data bits, parity, stop bits and CTS flow control.
inline constexpr tcflag_t FRAMING_FLAGS = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Raw binary mode, the state a port is opened in: no canonical input, echo, signals, output
// processing, CR/LF translation, parity marking or software flow control; VMIN = VTIME = 0;
// CLOCAL | CREAD. Speed, framing and the XON/XOFF characters stay as they are.
void MakeRawBinary(termios& tio);

// The termios speed for a rate in bits per second, if the system has one.
std::optional<speed_t> SpeedForBaudRate(DWORD baudRate);

// The rate in bits per second for a termios speed; 0 for B0 or a speed not in the table.
DWORD BaudRateForSpeed(speed_t speed);

// Makes tio raw binary (MakeRawBinary) and applies the driver-owned fields of dcb. fParity gives
// INPCK without PARMRK or IGNPAR, so a byte received in error reads as 0x00, but only with a parity
// bit: with none, bytes are delivered as the line gave them. False, with tio
// untouched, when the rate, size, parity or stop bits cannot be expressed.
bool ApplyDcbToTermios(const DCB& dcb, termios& tio);

// Fills the driver-owned fields of dcb from tio and leaves the others alone.
void ReadDcbFromTermios(const termios& tio, DCB& dcb);

// True when the driver took the framing of wanted as it was asked for: speeds, CSIZE, parity,
// stop bits and CRTSCTS.
bool SameFraming(const termios& actual, const termios& wanted);

// Raises or drops DTR and RTS after fDtrControl and fRtsControl (DISABLE drops the line, every other
// mode raises it). A device without modem lines refuses the ioctl; that is ignored.
void ApplyModemLines(int fd, const DCB& dcb);
