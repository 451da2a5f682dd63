// Text from outside the program (a field's contents, a device's name) as a message box shows it: exactly
// the characters it holds, never able to change how the rest of the message reads or how large the box
// grows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most characters an outside text keeps in a box; a longer one loses its middle.
inline constexpr std::size_t OUTSIDE_TEXT_SHOWN_CHARACTERS = 60;

// The UTF-8 text made safe to show inside a message:
// - control characters (NUL, line breaks, ESC...) become their visible Unicode control pictures, so
//   nothing cuts the message short, breaks its lines or reaches a terminal as a command; malformed
//   UTF-8 shows as U+FFFD;
// - over shownCharacters characters, the middle is replaced by "…";
// - the whole is a Unicode first-strong isolate (U+2068 ... U+2069), with its own isolates balanced, so
//   a right-to-left override inside it reverses nothing outside it.
std::string DisplayOutsideText(std::string_view text,
                               std::size_t shownCharacters = OUTSIDE_TEXT_SHOWN_CHARACTERS);

// A message made with DisplayOutsideText as a terminal line shows it: without the directional marks
// (isolates, embeddings, overrides, the implicit marks). A terminal lays out no isolate; the marks would
// reach it as stray characters, and an override as a reordering of the whole line.
std::string TerminalText(std::string_view displayText);
