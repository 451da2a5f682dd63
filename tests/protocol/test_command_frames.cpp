/*
 * Checks the path of a command from the operator's choice to the bytes on the line. Code tables
 * give each setting a number, the frame builders pack those numbers into seven bytes ending in a
 * checksum, and escaping then lengthens the frame where a byte may not appear as it is. Fixed
 * examples pin down whole frames, while loops go through the code combinations and byte values.
 */
#include "CodeTables.h"
#include "CommandFrame.h"
#include "LineEscaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the frame into a vector so that it can be compared with expected bytes written as a plain
// list.
Bytes ToBytes(const CommandFrame& frame) {
    return {frame.begin(), frame.end()};
}

struct FrameCase {
    std::string Name;
    CommandFrame Built;
    Bytes Expected;
};

// With the codes left at 0, the first state byte is 1 << 3 plus 8 << 4, which is 0x88.
StateSettings Defaults() {
    StateSettings settings;
    settings.Power = 1;       // on
    settings.Temperature = 8; // 24 degrees
    return settings;
}

// Takes the settings by value, so each case alters its own copy; change works through a reference
// and its result is ignored.
StateSettings With(StateSettings settings, auto change) {
    change(settings);
    return settings;
}

std::vector<FrameCase> FrameCases() {
    // Byte 6 is the sum of bytes 1 to 5 modulo 256. Host 300 is 0x12C, sent as 0x2C, and 0x2C +
    // 0x88 gives 0xB4. With the top codes, 5 + 8 + 240 packs to 0xFD and 3 * 16 + 3 to 0x33; the
    // sum 0x330 leaves 0x30.
    return {
        {"start-up defaults", BuildStateFrame(Defaults()), {0x7E, 0x00, 0x00, 0x00, 0x88, 0x00, 0x88}},
        {"host 300 keeps its low byte",
         BuildStateFrame(With(Defaults(), [](auto& s) { s.Host = 300; })),
         {0x7E, 0x2C, 0x00, 0x00, 0x88, 0x00, 0xB4}},
        {"host -1 is 0xFF",
         BuildStateFrame(With(Defaults(), [](auto& s) { s.Host = -1; })),
         {0x7E, 0xFF, 0x00, 0x00, 0x88, 0x00, 0x87}},
        {"all codes at their top entries, checksum wraps",
         BuildStateFrame(
             {0xFF, 0xFF, 2, /*mode*/ 5, /*power*/ 1, /*temperature*/ 15, /*fan*/ 3, /*direction*/ 3}),
         {0x7E, 0xFF, 0xFF, 0x02, 0xFD, 0x33, 0x30}},
        {"model 0xF0 is not kept apart from the get-settings code",
         BuildStateFrame(With(Defaults(), [](auto& s) { s.Model = 0xF0; })),
         {0x7E, 0x00, 0x00, 0xF0, 0x88, 0x00, 0x78}},
        {"get settings", BuildQueryFrame(1, 2, CMD_GET_SETTINGS), {0x7E, 0x01, 0x02, 0xF0, 0x00, 0x00, 0xF3}},
        {"get version", BuildQueryFrame(1, 2, CMD_GET_VERSION), {0x7E, 0x01, 0x02, 0xF1, 0x00, 0x00, 0xF4}},
        {"query addresses keep their low byte",
         BuildQueryFrame(-1, 258, CMD_GET_SETTINGS),
         {0x7E, 0xFF, 0x02, 0xF0, 0x00, 0x00, 0xF1}},
    };
}

TEST(CommandFrames, BuildTheExpectedBytes) {
    for (const auto& c : FrameCases()) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ToBytes(c.Built), c.Expected);
        // Recomputing over the finished frame must give the stored value, so FrameChecksum also
        // works on a frame whose last byte is already filled.
        EXPECT_EQ(FrameChecksum(c.Built), c.Built[6]);
    }
}

TEST(CommandFrames, StateBytesPackEveryCodeOfEveryList) {
    for (int mode = 0; mode < static_cast<int>(MODE_TABLE.size()); ++mode)
        for (int power = 0; power < static_cast<int>(POWER_TABLE.size()); ++power)
            for (int temperature = 0; temperature < static_cast<int>(TEMPERATURE_TABLE.size());
                 ++temperature) {
                StateSettings settings{0, 0, 0, mode, power, temperature, 0, 0};
                const auto stateA = BuildStateFrame(settings)[4];
                // Mode fills bits 0 to 2, power bit 3 and temperature bits 4 to 7. Checking each
                // part in every combination shows that no code spills into its neighbour.
                EXPECT_EQ(stateA & 0x07, mode);
                EXPECT_EQ(stateA >> 3 & 1, power);
                EXPECT_EQ(stateA >> 4, temperature);
            }
    for (int fan = 0; fan < static_cast<int>(FAN_TABLE.size()); ++fan)
        for (int direction = 0; direction < static_cast<int>(DIRECTION_TABLE.size()); ++direction) {
            const auto stateB = BuildStateFrame({0, 0, 0, 0, 0, 0, fan, direction})[5];
            // Comparing the whole byte also rules out stray bits: fan 3 with direction 2 must be
            // exactly 0x23.
            EXPECT_EQ(stateB, direction * 16 + fan);
        }
}

TEST(CommandFrames, ChecksumSumsBytesOneToFiveOnly) {
    // The two 0x80 bytes cancel modulo 256, so 0x106 becomes 0x06. The odd first and last bytes
    // would change the result if either were summed.
    const CommandFrame frame{0x12, 0x80, 0x80, 0x01, 0x02, 0x03, 0x99};
    EXPECT_EQ(FrameChecksum(frame), 0x06);
}

// The bracketed digits of every entry spell its position in base 2, so the text the operator picks
// always names the code that is sent.
TEST(CodeTables, BracketedDigitsSpellThePosition) {
    struct TableCase {
        std::string Name;
        CodeTable Table;
        std::size_t Size;
        int Digits;
    };
    const std::vector<TableCase> tables{
        {"mode", MODE_TABLE, 6, 3},
        {"power", POWER_TABLE, 2, 1},
        {"temperature", TEMPERATURE_TABLE, 16, 4},
        {"fan", FAN_TABLE, 4, 4},
        {"direction", DIRECTION_TABLE, 4, 4},
    };
    // These fullwidth brackets take several bytes each in UTF-8, so the offsets below use their
    // size() instead of 1.
    const std::string open = "（", close = "）";
    for (const auto& t : tables) {
        SCOPED_TRACE(t.Name);
        ASSERT_EQ(t.Table.size(), t.Size);
        for (std::size_t code = 0; code < t.Table.size(); ++code) {
            const std::string entry(t.Table[code]);
            const auto from = entry.find(open);
            // The bracket checks must come before the cut, since npos or a missing end would make
            // its offsets meaningless.
            ASSERT_NE(from, std::string::npos) << entry;
            ASSERT_TRUE(entry.ends_with(close)) << entry;
            // In UTF-8 the first mode entry has 15 bytes with its bracket at 6, so 15 - 6 - 3 - 3
            // leaves three digits.
            const auto digits =
                entry.substr(from + open.size(), entry.size() - from - open.size() - close.size());
            ASSERT_EQ(static_cast<int>(digits.size()), t.Digits) << entry;
            EXPECT_EQ(std::stoul(digits, nullptr, 2), code) << entry;
        }
    }
}

TEST(CodeTables, TextsAreTheOperatorsWords) {
    EXPECT_EQ(MODE_TABLE[0], "制冷（000）");
    EXPECT_EQ(MODE_TABLE[5], "无效（101）");
    EXPECT_EQ(POWER_TABLE[1], "开机（1）");
    EXPECT_EQ(FAN_TABLE[3], "大（0011）");
    EXPECT_EQ(DIRECTION_TABLE[0], "角度1（0000）");
    EXPECT_EQ(TEMPERATURE_TABLE[15], "无效（1111）");
    // Code 15 is left out because its entry names no temperature. Codes 0 to 14 stand for 16 to
    // 30, and the bracket in the prefix keeps a longer number from matching.
    for (std::size_t code = 0; code < 15; ++code)
        EXPECT_TRUE(TEMPERATURE_TABLE[code].starts_with(std::to_string(16 + code) + "（")) << code;
}

// ---- line escaping ----

struct EscapeCase {
    std::string Name;
    CommandFrame Frame;
    Bytes Line;
};

TEST(LineEscaping, ProducesTheLineBytes) {
    // After byte 0, anything below 0x20 and the values 0x7D and 0x7E become 0x7D followed by the
    // byte XOR 0x20, so 0x1F is sent as 7D 3F. If all six bytes need this, the line has 1 + 6 * 2
    // = 13 bytes.
    const std::vector<EscapeCase> cases{
        {"default state frame",
         {0x7E, 0x00, 0x00, 0x00, 0x88, 0x00, 0x88},
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88}},
        {"get-settings frame",
         {0x7E, 0x01, 0x02, 0xF0, 0x00, 0x00, 0xF3},
         {0x7E, 0x7D, 0x21, 0x7D, 0x22, 0xF0, 0x7D, 0x20, 0x7D, 0x20, 0xF3}},
        {"checksum 0x7E",
         {0x7E, 0x20, 0x20, 0x20, 0x20, 0x20, 0x7E},
         {0x7E, 0x20, 0x20, 0x20, 0x20, 0x20, 0x7D, 0x5E}},
        {"checksum 0x7D",
         {0x7E, 0x20, 0x20, 0x20, 0x20, 0x20, 0x7D},
         {0x7E, 0x20, 0x20, 0x20, 0x20, 0x20, 0x7D, 0x5D}},
        {"all below 0x20 gives the 13-byte maximum",
         {0x7E, 0x00, 0x01, 0x1F, 0x10, 0x0A, 0x0D},
         {0x7E, 0x7D, 0x20, 0x7D, 0x21, 0x7D, 0x3F, 0x7D, 0x30, 0x7D, 0x2A, 0x7D, 0x2D}},
        {"printable bytes pass unchanged",
         {0x7E, 0x20, 0x41, 0x7C, 0x7F, 0x80, 0xFF},
         {0x7E, 0x20, 0x41, 0x7C, 0x7F, 0x80, 0xFF}},
        {"byte 0 is copied as it is",
         {0x00, 0x7E, 0x7D, 0x21, 0x22, 0x23, 0x24},
         {0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x21, 0x22, 0x23, 0x24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto escaped = EscapeFrame(c.Frame);
        const auto view = escaped.View();
        EXPECT_EQ(Bytes(view.begin(), view.end()), c.Line);
    }
}

// Every single byte value in every frame position follows the substitution table.
TEST(LineEscaping, SubstitutionTableHoldsForEveryByteValue) {
    for (int position = 1; position <= 6; ++position)
        for (int value = 0; value <= 0xFF; ++value) {
            // The filler 0x41 needs no escape, so only the tested byte can lengthen the result,
            // and the bytes before it keep their index.
            CommandFrame frame{0x7E, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41};
            frame[position] = static_cast<std::uint8_t>(value);
            const auto escaped = EscapeFrame(frame);
            const bool escapes = value < 0x20 || value == 0x7D || value == 0x7E;
            // A wrong length ends the test before position + 1 is read; for an escaped last byte
            // that is index 7 of 8.
            ASSERT_EQ(escaped.Count, escapes ? 8 : 7) << position << " " << value;
            if (escapes) {
                EXPECT_EQ(escaped.Bytes[position], 0x7D);
                EXPECT_EQ(escaped.Bytes[position + 1], value ^ 0x20);
            } else {
                EXPECT_EQ(escaped.Bytes[position], value);
            }
            // Starts after the opening flag, the one place where 0x7E may stand, so a receiver can
            // find frame starts by that value alone.
            for (int i = 1; i < escaped.Count; ++i)
                EXPECT_NE(escaped.Bytes[i], 0x7E) << "flag inside the frame";
        }
}

} // namespace
