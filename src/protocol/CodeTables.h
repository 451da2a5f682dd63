// The operator's five selection lists. An entry's position in its list is the code that goes into the
// frame; the bracketed digits of each text spell that code in base 2.
#pragma once

#include <span>
#include <string_view>

using CodeTable = std::span<const std::string_view>;

extern const CodeTable MODE_TABLE;        // state A bits 2..0
extern const CodeTable POWER_TABLE;       // state A bit 3
extern const CodeTable TEMPERATURE_TABLE; // state A bits 7..4; codes 0..14 are 16..30 degrees
extern const CodeTable FAN_TABLE;         // state B bits 3..0
extern const CodeTable DIRECTION_TABLE;   // state B bits 7..4
