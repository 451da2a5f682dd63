/*
 * Turns control bytes into visible escapes before a message reaches the terminal:
 * TellStandardError passes the whole message through PrintableText, so callers hand over raw text.
 */
#include "Notice.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr unsigned char DELETE = 0x7F;
// UTF-8 for U+0080 to U+009F, the C1 controls: C2 followed by 80 to 9F.
constexpr unsigned char C1_LEAD = 0xC2;
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;

void AppendEscaped(std::string& out, unsigned char byte) {
    // Four characters and the closing NUL, as in \x1B.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

} // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5C, so a typed \x1B cannot pass for an escaped byte.
        if (byte < 0x20 || byte == DELETE || byte == '\\') {
            AppendEscaped(out, byte);
        } else if (byte == C1_LEAD && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= C1_FIRST &&
                   static_cast<unsigned char>(text[i + 1]) <= C1_LAST) {
            // Takes both bytes of the pair: C2 9B gives \xC2\x9B, while other UTF-8 such as C3 A9
            // stays as it is.
            AppendEscaped(out, byte);
            AppendEscaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void TellStandardError(std::string_view message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, PrintableText(message).c_str());
}
