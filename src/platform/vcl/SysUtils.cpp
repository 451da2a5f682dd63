/*
 * Converts between text and 32-bit integers and fills in exception messages. StrToInt lets a hex
 * prefix choose between ParseHex and ParseDecimal, and turns an empty result from either into an
 * EConvertError holding the whole input. DisplayMessage passes such arguments through
 * DisplayOutsideText only when the message is built.
 */
#include "SysUtils.h"

#include "OutsideText.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<int> HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return std::nullopt;
}

std::optional<std::string_view> StripHexPrefix(std::string_view text) {
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix))
            return text.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) {
    constexpr std::size_t MAX_HEX_DIGITS = 8;
    if (digits.empty() || digits.size() > MAX_HEX_DIGITS)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const auto digit = HexDigitValue(c);
        if (!digit)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(*digit);
    }
    // Eight digits fill all 32 bits, so the top one becomes the sign: "FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // The negative range reaches one further: "-2147483648" passes, "2147483648" fails. Checking
    // after each digit also keeps magnitude from overflowing on long input.
    const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::string Exception::Formatted(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Inserted arguments are not scanned again, so a "%s" inside one stays literal; a "%s"
        // without an argument left is copied as it is.
        if (format.substr(i, 2) == "%s" && next < arguments.size()) {
            out += arguments[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string Exception::DisplayMessage() const {
    std::vector<std::string> shown;
    shown.reserve(Arguments.size());
    for (const std::string& argument : Arguments)
        shown.push_back(DisplayOutsideText(argument));
    return Formatted(Format, shown);
}

std::int32_t StrToInt(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    // A prefix rules out decimal, so "0x" alone fails; a sign before it, as in "-$10", leads to
    // ParseDecimal, which fails at the '$'.
    const auto hexDigits = StripHexPrefix(rest);
    const auto value = hexDigits ? ParseHex(*hexDigits) : ParseDecimal(rest);
    if (!value)
        throw EConvertError("'%s' is not a valid integer value", {std::string(text)});
    return *value;
}

std::string IntToHex(std::int32_t value, int digits) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    char reversed[8];
    int count = 0;
    auto pattern = static_cast<std::uint32_t>(value);
    // Runs at least once, so zero still yields one digit; the unsigned pattern stops after eight
    // at most, filling reversed exactly for negative values.
    do {
        reversed[count++] = DIGITS[pattern & 0x0F];
        pattern >>= 4;
    } while (pattern != 0);
    // digits is a minimum width: 10 with 4 gives "000A", while longer results are not cut.
    std::string out(static_cast<std::size_t>(std::max(digits - count, 0)), '0');
    while (count > 0)
        out += reversed[--count];
    return out;
}
