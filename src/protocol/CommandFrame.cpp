/*
 * Builds both kinds of frame through one helper, which cuts the addresses to a byte and fills in
 * the checksum last, once the bytes it covers are in place.
 */
#include "CommandFrame.h"

namespace {

// Keeps the value modulo 256: 300 becomes 44 and -1 becomes 255.
std::uint8_t LowByte(std::int64_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

CommandFrame FrameWith(std::int32_t host, std::int32_t remote, std::uint8_t byte3, std::uint8_t stateA,
                       std::uint8_t stateB) {
    CommandFrame frame{FRAME_FLAG, LowByte(host), LowByte(remote), byte3, stateA, stateB, 0};
    frame[6] = FrameChecksum(frame);
    return frame;
}

} // namespace

std::uint8_t FrameChecksum(const CommandFrame& frame) {
    unsigned sum = 0;
    for (std::size_t i = 1; i <= 5; ++i)
        sum += frame[i];
    return LowByte(sum);
}

CommandFrame BuildStateFrame(const StateSettings& settings) {
    // The parts are added unmasked, so a mode above 7 would carry into the power bit. Temperature
    // 8, power 1, mode 3 give 128 + 8 + 3 = 139.
    const auto stateA = LowByte(std::int64_t{settings.Temperature} * 16 + settings.Power * 8 + settings.Mode);
    const auto stateB = LowByte(std::int64_t{settings.Direction} * 16 + settings.Fan);
    return FrameWith(settings.Host, settings.Remote, LowByte(settings.Model), stateA, stateB);
}

CommandFrame BuildQueryFrame(std::int32_t host, std::int32_t remote, std::uint8_t command) {
    return FrameWith(host, remote, command, 0, 0);
}
