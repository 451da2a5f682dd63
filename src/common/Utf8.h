// UTF-8 helpers for text the program keeps as UTF-8 (the log, texts from outside) and measures in UTF-16
// units (as QString counts) wherever the toolkit is involved. No toolkit here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace utf8 {

inline bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Whether s is well-formed UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool IsValid(std::string_view s);

// Appends s to out with every byte that does not start a well-formed sequence replaced by U+FFFD, as
// the toolkit's decoder does.
void AppendRepaired(std::string& out, std::string_view s);

// The characters of s, each byte that does not start a well-formed sequence as one U+FFFD (the
// repair AppendRepaired makes).
std::u32string Decode(std::string_view s);

// The character that starts s (not empty) and the bytes it takes; a byte that does not start a
// well-formed sequence is one U+FFFD.
std::pair<char32_t, std::size_t> FirstCharacter(std::string_view s);

// The start of the character before offset (above 0) in valid UTF-8.
std::size_t PreviousCharacterStart(std::string_view s, std::size_t offset);

// Appends the character c (at most U+10FFFF) as UTF-8.
void AppendEncoded(std::string& out, char32_t c);

// UTF-16 units in valid UTF-8.
std::ptrdiff_t Utf16Length(std::string_view s);

// The byte offset in valid UTF-8 of the UTF-16 offset units, rounded down to a character start and
// clamped to the end.
std::size_t OffsetOfUnits(std::string_view s, std::ptrdiff_t units);

// Bytes the UTF-16 text takes as UTF-8 (a lone surrogate takes three, as the toolkit's encoder writes it).
std::size_t LengthOf(std::u16string_view s);

} // namespace utf8
