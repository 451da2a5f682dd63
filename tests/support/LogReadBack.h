// Reads a log of received bytes back into the bytes, checking its shape: the first line holds the
// bytes before the first flag; every further line is "收：", the flag 7E, and the bytes up to the next
// flag; every byte is two uppercase hex digits and a blank, and a flag appears only at a line's start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline std::optional<std::vector<std::uint8_t>> ReadBackReceivedLog(std::string_view text,
                                                                    std::string* why = nullptr) {
    const auto fail = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    constexpr std::string_view LINE_BREAK = "\r\n", PREFIX = "收：";
    std::vector<std::uint8_t> bytes;
    for (std::size_t lineNumber = 0;; ++lineNumber) {
        const auto end = text.find(LINE_BREAK);
        std::string_view line = text.substr(0, end);
        if (lineNumber > 0) {
            if (!line.starts_with(PREFIX))
                return fail("line " + std::to_string(lineNumber) + " lacks the received prefix");
            line.remove_prefix(PREFIX.size());
            if (!line.starts_with("7E "))
                return fail("line " + std::to_string(lineNumber) + " does not start with the flag");
        }
        if (line.size() % 3 != 0)
            return fail("line " + std::to_string(lineNumber) + " is not whole hex bytes");
        for (std::size_t i = 0; i < line.size(); i += 3) {
            const int high = hex(line[i]), low = hex(line[i + 1]);
            if (high < 0 || low < 0 || line[i + 2] != ' ')
                return fail("line " + std::to_string(lineNumber) + " has a malformed byte");
            const auto b = static_cast<std::uint8_t>(high << 4 | low);
            if ((b == 0x7E) != (i == 0 && lineNumber > 0))
                return fail("line " + std::to_string(lineNumber) + " has a flag inside it");
            bytes.push_back(b);
        }
        if (end == std::string_view::npos)
            return bytes;
        text.remove_prefix(end + LINE_BREAK.size());
    }
}
