// Notes for whoever started the program from a terminal, on standard error.
#pragma once

#include <string>
#include <string_view>

// text as standard error shows text from outside (a device path typed by someone): control characters as
// their pictures, bytes that are not UTF-8 as U+FFFD, no directional marks, so that it cannot drive the
// terminal it is shown on nor reorder the line.
std::string PrintableText(std::string_view text);

// Writes "<program>: <message>" and a newline to standard error, as printable text. Never waits for standard
// error and never ends the program (a note that cannot be written now is kept, or dropped and counted).
void TellStandardError(std::string_view message);
