// Notes for whoever started the program from a terminal, on standard error.
#pragma once

#include <string>
#include <string_view>

// text with its control characters written as \xNN, so that a device path typed by someone cannot
// drive the terminal it is shown on.
std::string PrintableText(std::string_view text);

// Writes "<program>: <message>" and a newline to standard error, as printable text.
void TellStandardError(std::string_view message);
