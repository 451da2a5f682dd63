/*
 * Builds entries from LogText calls: BeginLogEntry opens a line, then each AppendLogByte adds
 * three characters to it.
 */
#include "TrafficLog.h"

#include "HexByte.h"

void BeginLogEntry(LogText& log, std::string_view prefix) {
    log.AddEmptyLine();
    log.AppendText(prefix);
}

void AppendLogByte(LogText& log, std::uint8_t b) {
    const HexByteText text = HexByteWithBlank(b);
    log.AppendText({text.data(), text.size()});
}

void ClearLog(LogText& log) {
    log.ClearLines();
}
