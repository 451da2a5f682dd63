/*
 * Keeps the entry texts in static arrays and hands each out as a span that copies nothing, so the
 * tables stay valid for the whole run. Inserting or moving an entry shifts the codes of those
 * after it.
 */
#include "CodeTables.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 6> MODE_ENTRIES{
    "制冷（000）", "抽湿（001）", "送风（010）", "制热（011）", "自动（100）", "无效（101）",
};

constexpr std::array<std::string_view, 2> POWER_ENTRIES{"关机（0）", "开机（1）"};

// The text 24 stands at index 8, as 16 + 8; the last entry takes up code 15.
constexpr std::array<std::string_view, 16> TEMPERATURE_ENTRIES{
    "16（0000）", "17（0001）", "18（0010）", "19（0011）",   "20（0100）", "21（0101）",
    "22（0110）", "23（0111）", "24（1000）", "25（1001）",   "26（1010）", "27（1011）",
    "28（1100）", "29（1101）", "30（1110）", "无效（1111）",
};

constexpr std::array<std::string_view, 4> FAN_ENTRIES{"自动（0000）", "小（0001）", "中（0010）",
                                                      "大（0011）"};

constexpr std::array<std::string_view, 4> DIRECTION_ENTRIES{"角度1（0000）", "角度2（0001）", "角度3（0010）",
                                                            "角度4（0011）"};

} // namespace

constinit const CodeTable MODE_TABLE{MODE_ENTRIES};
constinit const CodeTable POWER_TABLE{POWER_ENTRIES};
constinit const CodeTable TEMPERATURE_TABLE{TEMPERATURE_ENTRIES};
constinit const CodeTable FAN_TABLE{FAN_ENTRIES};
constinit const CodeTable DIRECTION_TABLE{DIRECTION_ENTRIES};
