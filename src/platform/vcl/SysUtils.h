// The platform's exception classes and its number conversions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The layer's base exception. Its message is UTF-8 text shown to the operator as it stands.
// A message made from a format takes each "%s" from the next argument; the arguments are text from
// outside the program (a field's contents), which a message box shows isolated and shortened
// (DisplayMessage), while Message() keeps them exactly.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Format(std::move(message)), Text(Format) {}
    Exception(std::string format, std::vector<std::string> arguments)
        : Format(std::move(format)), Arguments(std::move(arguments)), Text(Formatted(Format, Arguments)) {}

    const std::string& Message() const { return Text; }
    // The message as a box shows it: every argument through DisplayOutsideText.
    std::string DisplayMessage() const;
    // Only the text up to a NUL the message may hold: use Message().
    const char* what() const noexcept override { return Text.c_str(); }

private:
    static std::string Formatted(std::string_view format, const std::vector<std::string>& arguments);

    std::string Format;
    std::vector<std::string> Arguments;
    std::string Text;
};

// Raised by StrToInt for a text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Converts the whole text to a 32-bit signed integer. Accepted: leading blanks, then either an
// optional '+' or '-' and decimal digits within the 32-bit signed range, or (without a sign) "$",
// "x", "X", "0x" or "0X" and one to eight hexadecimal digits, read as a 32-bit pattern.
// Anything else raises EConvertError("'%s' is not a valid integer value") with the text as its argument.
std::int32_t StrToInt(std::string_view text);

// The value in uppercase hexadecimal, at least digits wide (a negative value as its 32-bit pattern).
std::string IntToHex(std::int32_t value, int digits);
