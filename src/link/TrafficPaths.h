// The transmit path (escape, log, write) and the receive path (poll, log) between the operator's
// commands, the serial port and the traffic log.
#pragma once

#include "CommandFrame.h"
#include "LogText.h"
#include "SerialPort.h"

#include <span>

// Escapes the frame, writes the line bytes to the open port without waiting and logs them as a sent
// entry. With no port open, or when the write finds the device gone (the port is then away), nothing is
// logged and it returns false: telling the operator is the window's part.
bool TransmitFrame(SerialPort& port, LogText& log, const CommandFrame& frame);

// Logs received bytes: a received entry starts at each frame flag, and bytes before the first flag
// continue the log's last line.
void LogReceivedBytes(LogText& log, std::span<const std::uint8_t> bytes);

// One receive tick: polls the port and logs every byte, starting a received entry at each frame flag
// (bytes before the first flag continue the log's last line); then, while the port is away, looks for
// its device.
void ReceiveTick(SerialPort& port, LogText& log);
