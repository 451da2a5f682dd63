// Any received bytes, in any split into ticks: the log shows every byte exactly once, in order, as two
// uppercase hex digits and a blank, with a new received line at every frame flag and nowhere else.
#include "LogReadBack.h"
#include "MemoryLogText.h"
#include "TrafficPaths.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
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
    const auto shown = ReadBackReceivedLog(log.Text());
    Check(shown && *shown == received);
    return 0;
}
