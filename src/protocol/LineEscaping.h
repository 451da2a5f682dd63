// Escaping of a command frame for the serial line: after it, 0x7E occurs only as the first byte of a
// frame and no control character below 0x20 is sent raw.
#pragma once

#include "CommandFrame.h"

#include <array>
#include <cstdint>
#include <span>

inline constexpr std::uint8_t FRAME_ESCAPE = 0x7D;
inline constexpr std::uint8_t ESCAPE_XOR = 0x20;
inline constexpr std::size_t ESCAPED_FRAME_MAX = 13;

// Byte 0 plus one or two bytes for each of frame bytes 1 to 6.
struct EscapedFrame {
    std::array<std::uint8_t, ESCAPED_FRAME_MAX> Bytes{};
    std::uint8_t Count = 0;

    std::span<const std::uint8_t> View() const { return {Bytes.data(), Count}; }
};

// Byte 0 is copied as it is; bytes 1 to 6 that are 0x7E, 0x7D or below 0x20 become 0x7D, byte ^ 0x20.
EscapedFrame EscapeFrame(const CommandFrame& frame);
