// The platform's exception classes and its number conversions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The layer's base exception. Its message is UTF-8 text shown to the operator as it stands.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised by StrToInt for a text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Converts the whole text to a 32-bit signed integer. Accepted: leading blanks, then either an
// optional '+' or '-' and decimal digits within the 32-bit signed range, or (without a sign) "$",
// "x", "X", "0x" or "0X" and one to eight hexadecimal digits, read as a 32-bit pattern.
// Anything else raises EConvertError("'<text>' is not a valid integer value").
std::int32_t StrToInt(std::string_view text);

// The value in uppercase hexadecimal, at least digits wide (a negative value as its 32-bit pattern).
std::string IntToHex(std::int32_t value, int digits);
