#include "OutsideText.h"

#include "Utf8.h"

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';
constexpr char32_t FIRST_STRONG_ISOLATE = U'\u2068';
constexpr char32_t POP_DIRECTIONAL_ISOLATE = U'\u2069';
constexpr char32_t ELLIPSIS = U'\u2026';

bool IsIsolateInitiator(char32_t c) {
    return c == U'\u2066' || c == U'\u2067' || c == FIRST_STRONG_ISOLATE; // LRI, RLI, FSI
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

bool IsDirectionalMark(char32_t c) {
    return c == U'\u061C' || c == U'\u200E' || c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E') ||
           (c >= U'\u2066' && c <= POP_DIRECTIONAL_ISOLATE);
}

} // namespace

std::string DisplayOutsideText(std::string_view text, std::size_t shownCharacters) {
    // Of a text far longer than is shown only its two ends are read: a character takes at most four bytes,
    // so each end still holds more characters than are shown of it, and the cuts lie in the middle that
    // "…" replaces.
    std::u32string characters;
    const std::size_t endBytes = 4 * shownCharacters + 4;
    if (shownCharacters > 0 && text.size() > 2 * endBytes) {
        characters = utf8::Decode(text.substr(0, endBytes));
        characters += utf8::Decode(text.substr(text.size() - endBytes));
    } else {
        characters = utf8::Decode(text);
    }
    if (characters.size() > shownCharacters && shownCharacters > 0) {
        const std::size_t head = shownCharacters / 2;
        const std::size_t tail = shownCharacters - head - 1;
        characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(head),
                         characters.end() - static_cast<std::ptrdiff_t>(tail));
        characters.insert(characters.begin() + static_cast<std::ptrdiff_t>(head), ELLIPSIS);
    }

    std::string out;
    out.reserve(characters.size() * 3 + 6);
    utf8::AppendEncoded(out, FIRST_STRONG_ISOLATE);
    int openIsolates = 0;
    for (char32_t c : characters) {
        if (IsIsolateInitiator(c)) {
            ++openIsolates;
        } else if (c == POP_DIRECTIONAL_ISOLATE) {
            if (openIsolates == 0)
                continue; // it would close the isolate around the text, not one of its own
            --openIsolates;
        }
        utf8::AppendEncoded(out, Visible(c));
    }
    for (; openIsolates > 0; --openIsolates)
        utf8::AppendEncoded(out, POP_DIRECTIONAL_ISOLATE);
    utf8::AppendEncoded(out, POP_DIRECTIONAL_ISOLATE);
    return out;
}

std::string TerminalText(std::string_view displayText) {
    std::string out;
    out.reserve(displayText.size());
    for (char32_t c : utf8::Decode(displayText)) {
        if (!IsDirectionalMark(c))
            utf8::AppendEncoded(out, c);
    }
    return out;
}
