// The one fixture for a port on a pseudo-terminal, and test data that shows loss or reordering.
// PtyLineOnCom2 gives the line, routed as COM2 (COM1 leads to no device); PortOnPty has the program's
// port open on it.
#pragma once

#include "ProgramPort.h"
#include "PtyPeer.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

class PtyLineOnCom2 : public testing::Test {
protected:
    void SetUp() override {
        setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
        setenv("ACPROBE_COM2", Line.Path().c_str(), 1);
    }

    PtyPeer Line;
};

class PortOnPty : public PtyLineOnCom2 {
protected:
    void SetUp() override {
        PtyLineOnCom2::SetUp();
        ASSERT_TRUE(Port.Open("com2"));
    }

    ProgramPort Port;
};

// count bytes with no short period, so a lost, doubled or swapped stretch shows.
inline std::vector<std::uint8_t> Pattern(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    return bytes;
}

// Where two byte sequences first differ (the shorter one's end if one is a prefix of the other).
inline std::optional<std::size_t> FirstDifference(std::span<const std::uint8_t> a,
                                                  std::span<const std::uint8_t> b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return i;
    }
    return a.size() == b.size() ? std::nullopt : std::optional<std::size_t>(common);
}
