/*
 * Validates, repairs, decodes, encodes and measures UTF-8 with no state kept between calls.
 * SequenceLength is the one judge of what is well formed: IsValid and AppendRepaired ask it
 * directly and Decode asks it through FirstCharacter, so they agree on where characters start and
 * on going forward one byte after a bad one. The measuring functions and the backward step look
 * only at the kind of each byte, so their answers hold only for text that is already valid.
 */
#include "Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace utf8 {

namespace {

// The length of the well-formed sequence at the start of s, or 0 when none starts there.
std::size_t SequenceLength(std::string_view s) {
    // s must not be empty, for its first byte is read unchecked.
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    // C0 and C1 could start only overlong forms, and F5 and above only values beyond U+10FFFF;
    // they get 0, as does a continuation byte with no lead.
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end counts as malformed; this has to come before s[1] is read.
    if (s.size() < length)
        return 0;
    const auto second = static_cast<unsigned char>(s[1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0; // overlong, surrogate or beyond U+10FFFF
    for (std::size_t k = 1; k < length; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(s[k])))
            return 0;
    }
    return length;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

bool IsValid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = SequenceLength(s.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void AppendRepaired(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t length = SequenceLength(s.substr(i));
        // E2 82 41 becomes two U+FFFD and "A": E2 lacks its third byte, 82 cannot start a
        // character, and 41 stands by itself.
        if (length == 0) {
            out += REPLACEMENT; // and go on with the next byte
            ++i;
        } else {
            out.append(s, i, length);
            i += length;
        }
    }
}

std::pair<char32_t, std::size_t> FirstCharacter(std::string_view s) {
    const std::size_t length = SequenceLength(s);
    // The length is 1 and not 0, so that the loop in Decode moves on.
    if (length == 0)
        return {U'\uFFFD', 1};
    // The lead byte's value bits, then six from each continuation byte.
    constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(s[0]) & LEAD_BITS[length];
    // For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < length; ++k)
        c = c << 6 | (static_cast<unsigned char>(s[k]) & 0x3F);
    return {c, length};
}

std::size_t PreviousCharacterStart(std::string_view s, std::size_t offset) {
    // The step back comes before the test, so an offset of 0 would wrap around and read out of
    // bounds.
    do
        --offset;
    while (offset > 0 && IsContinuation(static_cast<unsigned char>(s[offset])));
    return offset;
}

std::u32string Decode(std::string_view s) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is room enough.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, length] = FirstCharacter(s.substr(i));
        out += c;
        i += length;
    }
    return out;
}

void AppendEncoded(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::ptrdiff_t Utf16Length(std::string_view s) {
    // Every byte but a continuation byte (10xxxxxx) starts a character, one unit; a four-byte lead
    // (11110xxx) adds one more. Eight bytes at a time, each byte's units (0 to 2) added up in its own
    // byte of a word for up to 127 words, which are then summed across (no population count, which
    // the baseline processor lacks and the library emulates slowly).
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101;
    constexpr std::uint64_t LOW_BYTES = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t LOW_PAIRS = 0x0001000100010001;
    std::ptrdiff_t units = 0;
    std::size_t i = 0;
    while (i + 8 <= s.size()) {
        std::uint64_t lanes = 0;
        // 127 words of at most 2 units give 254 in a byte; a 128th could reach 256 and carry into
        // its neighbour.
        for (int words = 0; words < 127 && i + 8 <= s.size(); ++words, i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, 8);
            const std::uint64_t bit7 = (word >> 7) & LOW_BITS;
            const std::uint64_t bit6 = (word >> 6) & LOW_BITS;
            const std::uint64_t bit5 = (word >> 5) & LOW_BITS;
            const std::uint64_t bit4 = (word >> 4) & LOW_BITS;
            // Only a byte with bit 7 set and bit 6 clear, a continuation byte, gives 0 here.
            const std::uint64_t starts = ~(bit7 & ~bit6) & LOW_BITS;
            const std::uint64_t fourByteLead = bit7 & bit6 & bit5 & bit4;
            lanes += starts + fourByteLead;
        }
        // Neighbouring bytes are joined into four 16-bit sums of at most 508; the multiplication
        // gathers all four in the top 16 bits, which the shift brings down.
        const std::uint64_t pairs = (lanes & LOW_BYTES) + ((lanes >> 8) & LOW_BYTES);
        units += static_cast<std::ptrdiff_t>((pairs * LOW_PAIRS) >> 48);
    }
    // The last bytes, fewer than eight, are counted one by one by the same rule.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        units += static_cast<std::ptrdiff_t>(!IsContinuation(c)) + static_cast<std::ptrdiff_t>(c >= 0xF0);
    }
    return units;
}

std::size_t OffsetOfUnits(std::string_view s, std::ptrdiff_t units) {
    std::size_t i = 0;
    std::ptrdiff_t counted = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::ptrdiff_t width = c >= 0xF0 ? 2 : 1;
        // A target inside a surrogate pair stops before its character: with "a" and U+1F600, 2
        // units give offset 1, since 1 + 2 exceeds 2.
        if (counted + width > units)
            break;
        counted += width;
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    // A lead byte whose sequence is cut short can carry i past the end.
    return std::min(i, s.size());
}

std::size_t LengthOf(std::u16string_view s) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            bytes += 4;
            // The low surrogate is already counted in the pair's four bytes.
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace utf8
