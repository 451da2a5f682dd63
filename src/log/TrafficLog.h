// The traffic log: one line per sent frame or received frame, each byte as two uppercase hex digits
// and a blank.
#pragma once

#include "LogText.h"

#include <cstdint>
#include <string_view>

inline constexpr std::string_view TX_PREFIX = "发：";
inline constexpr std::string_view RX_PREFIX = "收：";

// Starts a new line and puts prefix at its start.
void BeginLogEntry(LogText& log, std::string_view prefix);

// Appends the hex byte and one blank to the end of the whole text.
void AppendLogByte(LogText& log, std::uint8_t b);

// Empties the log.
void ClearLog(LogText& log);
