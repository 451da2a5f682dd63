// Two uppercase hexadecimal digits and a blank: how every byte appears in the log.
#pragma once

#include <array>
#include <cstdint>

using HexByteText = std::array<char, 3>;

constexpr HexByteText HexByteWithBlank(std::uint8_t b) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    return {DIGITS[b >> 4], DIGITS[b & 0x0F], ' '};
}
