// The 7-byte command frames the probe sends to a remote controller.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint8_t FRAME_FLAG = 0x7E;
inline constexpr std::uint8_t CMD_GET_SETTINGS = 0xF0;
inline constexpr std::uint8_t CMD_GET_VERSION = 0xF1;
inline constexpr std::size_t COMMAND_FRAME_SIZE = 7;

// Byte 0 flag, 1 host, 2 remote controller, 3 model or command, 4 state A, 5 state B, 6 checksum.
using CommandFrame = std::array<std::uint8_t, COMMAND_FRAME_SIZE>;

// The input of a set-state frame. The three addresses are taken as the operator typed them; only
// their low 8 bits reach the frame. The codes are positions in the selection lists (CodeTables.h).
struct StateSettings {
    std::int32_t Host = 0;
    std::int32_t Remote = 0;
    std::int32_t Model = 0;
    int Mode = 0;        // 0..5
    int Power = 0;       // 0..1
    int Temperature = 0; // 0..15
    int Fan = 0;         // 0..3
    int Direction = 0;   // 0..3
};

// Sum of bytes 1 to 5, modulo 256. The flag is not summed.
std::uint8_t FrameChecksum(const CommandFrame& frame);

// State A = temperature * 16 + power * 8 + mode; state B = direction * 16 + fan; both in 8 bits.
CommandFrame BuildStateFrame(const StateSettings& settings);

// A get-settings or get-version frame: command in byte 3, zero state bytes.
CommandFrame BuildQueryFrame(std::int32_t host, std::int32_t remote, std::uint8_t command);
