// Any text through the field conversion: it either gives the value an independent reading of the
// accepted forms gives, or raises the conversion error naming the text. Nothing else happens.
#include "SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace {

std::optional<std::int32_t> ReferenceValue(const std::string& text) {
    static const std::regex DECIMAL(R"(^ *([+-]?)([0-9]+)$)");
    static const std::regex HEXADECIMAL(R"(^ *(?:\$|0x|0X|x|X)([0-9A-Fa-f]{1,8})$)");
    std::smatch match;
    if (std::regex_match(text, match, HEXADECIMAL))
        return static_cast<std::int32_t>(std::stoul(match[1].str(), nullptr, 16));
    if (std::regex_match(text, match, DECIMAL)) {
        std::string digits = match[2].str();
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (digits.size() > 10)
            return std::nullopt;
        const long long magnitude = std::stoll(digits);
        const long long value = match[1].str() == "-" ? -magnitude : magnitude;
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0; // std::regex stops at nothing, but keep the reference simple
    const auto expected = ReferenceValue(text);
    try {
        const std::int32_t value = StrToInt(text);
        if (!expected || *expected != value)
            std::abort();
    } catch (const EConvertError& error) {
        if (expected || error.Message() != "'" + text + "' is not a valid integer value")
            std::abort();
    }
    return 0;
}
