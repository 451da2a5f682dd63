/*
 * Checks the exact text a log holds after entries are begun, bytes appended and the log cleared.
 * Each case is a table row: the loop puts Before into a fresh MemoryLogText, runs the case's
 * action on it as a LogText, and compares the whole text with After. An entry takes one
 * BeginLogEntry, which writes the line break and prefix, then one AppendLogByte per byte.
 */
#include "MemoryLogText.h"
#include "TrafficLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

void LogBytes(LogText& log, std::string_view prefix, std::initializer_list<std::uint8_t> bytes) {
    BeginLogEntry(log, prefix);
    for (auto b : bytes)
        AppendLogByte(log, b);
}

struct LogCase {
    std::string Name;
    std::string Before;
    std::function<void(LogText&)> Action;
    std::string After;
};

TEST(TrafficLog, WritesEntriesAsTheLogShowsThem) {
    const std::vector<LogCase> cases{
        {"a sent and a received entry in an empty log", "",
         [](LogText& log) {
             LogBytes(log, TX_PREFIX, {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88});
             LogBytes(log, RX_PREFIX, {0x7E, 0x01, 0x02, 0x03});
         },
         "\r\n发：7E 7D 20 7D 20 7D 20 88 7D 20 88 \r\n收：7E 01 02 03 "},
        {"an entry after text ending in a line break leaves an empty line between", "typed\r\n",
         [](LogText& log) { LogBytes(log, RX_PREFIX, {0x7E}); }, "typed\r\n\r\n收：7E "},
        {"an entry after typed text starts its own line", "typed",
         [](LogText& log) { LogBytes(log, TX_PREFIX, {0x00}); }, "typed\r\n发：00 "},
        {"bytes with no new entry continue the last line, typed or not", "\r\n收：7E 01 \r\nnote",
         [](LogText& log) {
             // With no BeginLogEntry first, the digits follow "note" directly, without a blank,
             // and give "note02 AB ".
             AppendLogByte(log, 0x02);
             AppendLogByte(log, 0xAB);
         },
         "\r\n收：7E 01 \r\nnote02 AB "},
        {"every byte value is two uppercase digits and a blank", "",
         [](LogText& log) {
             // 0x00 and 0x09 show that the leading zero is kept, 0xA5 and 0xFF that letters are
             // uppercase.
             for (auto b : {0x00, 0x09, 0x0A, 0x7E, 0xA5, 0xFF})
                 AppendLogByte(log, static_cast<std::uint8_t>(b));
         },
         "00 09 0A 7E A5 FF "},
        {"clearing empties the log", "\r\n发：7E ", [](LogText& log) { ClearLog(log); }, ""},
        {"clearing an empty log leaves it empty", "", [](LogText& log) { ClearLog(log); }, ""},
        {"after clearing, the next entry again leaves an empty first line", "\r\n发：7E ",
         [](LogText& log) {
             ClearLog(log);
             LogBytes(log, RX_PREFIX, {0x7E});
         },
         "\r\n收：7E "},
    };
    for (const auto& c : cases) {
        // The cases share one EXPECT_EQ, so the trace is what names the failing row.
        SCOPED_TRACE(c.Name);
        MemoryLogText log;
        log.AppendText(c.Before);
        c.Action(log);
        EXPECT_EQ(log.Text(), c.After);
    }
}

} // namespace
