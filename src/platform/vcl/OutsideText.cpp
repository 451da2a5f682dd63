#include "OutsideText.h"

#include <vector>

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';
constexpr char32_t FIRST_STRONG_ISOLATE = U'\u2068';
constexpr char32_t POP_DIRECTIONAL_ISOLATE = U'\u2069';
constexpr char32_t ELLIPSIS = U'\u2026';

bool IsIsolateInitiator(char32_t c) {
    return c == U'\u2066' || c == U'\u2067' || c == FIRST_STRONG_ISOLATE; // LRI, RLI, FSI
}

// Decodes UTF-8; a malformed or overlong sequence, a surrogate or a value beyond U+10FFFF gives one
// U+FFFD for its first byte and decoding goes on with the next.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        valid = valid && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        out.push_back(valid ? value : REPLACEMENT_CHARACTER);
        i += valid ? static_cast<std::size_t>(length) : 1;
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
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

// A character that would act rather than show, as the character that shows it.
char32_t Visible(char32_t c) {
    if (c < 0x20)
        return U'\u2400' + c; // SYMBOL FOR NULL ... SYMBOL FOR UNIT SEPARATOR
    if (c == 0x7F)
        return U'\u2421'; // SYMBOL FOR DELETE
    if (c >= 0x80 && c <= 0x9F)
        return REPLACEMENT_CHARACTER; // C1 controls have no pictures
    if (c == U'\u2028' || c == U'\u2029')
        return U'\u2424'; // SYMBOL FOR NEWLINE: line and paragraph separators break no lines here
    return c;
}

} // namespace

std::string DisplayOutsideText(std::string_view text) {
    std::vector<char32_t> characters = DecodeUtf8(text);
    if (characters.size() > OUTSIDE_TEXT_SHOWN_CHARACTERS) {
        const std::size_t head = OUTSIDE_TEXT_SHOWN_CHARACTERS / 2;
        const std::size_t tail = OUTSIDE_TEXT_SHOWN_CHARACTERS - head - 1;
        characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(head),
                         characters.end() - static_cast<std::ptrdiff_t>(tail));
        characters.insert(characters.begin() + static_cast<std::ptrdiff_t>(head), ELLIPSIS);
    }

    std::string out;
    out.reserve(characters.size() * 3 + 6);
    AppendUtf8(out, FIRST_STRONG_ISOLATE);
    int openIsolates = 0;
    for (char32_t c : characters) {
        if (IsIsolateInitiator(c)) {
            ++openIsolates;
        } else if (c == POP_DIRECTIONAL_ISOLATE) {
            if (openIsolates == 0)
                continue; // it would close the isolate around the text, not one of its own
            --openIsolates;
        }
        AppendUtf8(out, Visible(c));
    }
    for (; openIsolates > 0; --openIsolates)
        AppendUtf8(out, POP_DIRECTIONAL_ISOLATE);
    AppendUtf8(out, POP_DIRECTIONAL_ISOLATE);
    return out;
}
