/*
 * Copies a frame with its leading flag as it is, and turns each later byte that NeedsEscape picks
 * into a pair.
 */
#include "LineEscaping.h"

namespace {

bool NeedsEscape(std::uint8_t byte) {
    return byte == FRAME_FLAG || byte == FRAME_ESCAPE || byte < 0x20;
}

} // namespace

EscapedFrame EscapeFrame(const CommandFrame& frame) {
    EscapedFrame out;
    out.Bytes[out.Count++] = frame[0];
    // Starting at 0 would escape the flag too. At most 1 + 6 * 2 = 13 bytes come out.
    for (std::size_t i = 1; i < frame.size(); ++i) {
        if (NeedsEscape(frame[i])) {
            out.Bytes[out.Count++] = FRAME_ESCAPE;
            out.Bytes[out.Count++] = static_cast<std::uint8_t>(frame[i] ^ ESCAPE_XOR);
        } else {
            out.Bytes[out.Count++] = frame[i];
        }
    }
    return out;
}
