// Any received bytes, in any split into ticks: the log shows every byte exactly once, in order, as two
// uppercase hex digits and a blank, with a new received line at every frame flag and nowhere else.
#include "MemoryLogText.h"
#include "TrafficPaths.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view LINE_BREAK = "\r\n";
constexpr std::string_view RX_PREFIX_TEXT = "收：";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Reads the log back into bytes, checking its shape on the way.
std::vector<std::uint8_t> ReadBack(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bool firstLine = true;
    while (!text.empty() || firstLine) {
        const auto end = text.find(LINE_BREAK);
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + LINE_BREAK.size());
        if (!firstLine) {
            Check(line.starts_with(RX_PREFIX_TEXT));
            line.remove_prefix(RX_PREFIX_TEXT.size());
            Check(line.starts_with("7E "));
        }
        Check(line.size() % 3 == 0);
        for (std::size_t i = 0; i < line.size(); i += 3) {
            const int high = HexValue(line[i]), low = HexValue(line[i + 1]);
            Check(high >= 0 && low >= 0 && line[i + 2] == ' ');
            const auto b = static_cast<std::uint8_t>(high << 4 | low);
            Check((b == 0x7E) == (i == 0 && !firstLine)); // a flag starts a line and only a flag does
            bytes.push_back(b);
        }
        firstLine = false;
        if (end == std::string_view::npos)
            break;
    }
    return bytes;
}

} // namespace

// The input is a series of ticks: a length byte, then that many received bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryLogText log;
    std::vector<std::uint8_t> received;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t declared = data[at++];
        const std::size_t length = std::min(declared, size - at);
        LogReceivedBytes(log, {data + at, length});
        received.insert(received.end(), data + at, data + at + length);
        at += length;
    }
    Check(ReadBack(log.Text()) == received);
    return 0;
}
