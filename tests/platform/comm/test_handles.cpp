// Handles that are not an open port, and arguments a live port refuses.
#include "PortOnPty.h"

#include <cstdlib>

enum class BadHandle { Null, Invalid, Closed, MadeUp };

// The results also serve as test name suffixes, where GoogleTest takes only letters, digits and
// underscores. The return after the switch covers a value outside the enum.
const char* BadHandleName(BadHandle handle) {
    switch (handle) {
    case BadHandle::Null:
        return "Null";
    case BadHandle::Invalid:
        return "Invalid";
    case BadHandle::Closed:
        return "Closed";
    case BadHandle::MadeUp:
        return "MadeUp";
    }
    return "Unknown";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadHandle.
void PrintTo(BadHandle handle, std::ostream* os) {
    *os << BadHandleName(handle);
}

class BadHandles : public testing::TestWithParam<BadHandle> {
protected:
    // Gives the handle for the current parameter. Closed is the one case that opens a port: it
    // keeps the handle's value, closes the port, and returns a value that was valid a moment ago.
    HANDLE Make() {
        switch (GetParam()) {
        case BadHandle::Null:
            return nullptr;
        case BadHandle::Invalid:
            return INVALID_HANDLE_VALUE;
        case BadHandle::Closed: {
            // Opening "com1" reaches the pty through this variable, so it must be set before Open.
            setenv("ACPROBE_COM1", Line.Path().c_str(), 1);
            ProgramPort port;
            EXPECT_TRUE(port.Open("com1"));
            const HANDLE closed = port.Handle;
            port.Close();
            return closed;
        }
        case BadHandle::MadeUp:
            // Points at memory that is no port: it must never be looked at.
            return static_cast<HANDLE>(&Unrelated);
        }
        return nullptr;
    }

    PtyPeer Line;
    // A member rather than a local of Make, so that its address stays valid while the test uses it
    // as a handle.
    int Unrelated = 0;
};

TEST_P(BadHandles, EveryCallFailsAndReportsNothingDone) {
    const HANDLE handle = Make();
    DCB dcb{};
    ProgramPort::ApplyProgramSettings(dcb);
    EXPECT_FALSE(SetupComm(handle, 1024, 1024));
    EXPECT_FALSE(SetCommState(handle, &dcb));
    EXPECT_FALSE(GetCommState(handle, &dcb));
    EXPECT_FALSE(SetCommMask(handle, EV_RXCHAR));
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_FALSE(ClearCommError(handle, &errors, &stat));
    EXPECT_FALSE(ClearCommError(handle, nullptr, nullptr));

    std::uint8_t buffer[16] = {};
    OVERLAPPED overlapped{};
    // 77 is a marker: reading 0 afterwards proves that the failing call itself reset the count. It
    // is set again before WriteFile for the same reason.
    DWORD count = 77;
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &count, &overlapped));
    EXPECT_EQ(count, 0u);
    count = 77;
    EXPECT_FALSE(WriteFile(handle, buffer, sizeof buffer, &count, &overlapped));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(CloseHandle(handle));
    // A failed close must not change how the handle is seen, so a second one fails as well.
    EXPECT_FALSE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Handles, BadHandles,
                         testing::Values(BadHandle::Null, BadHandle::Invalid, BadHandle::Closed,
                                         BadHandle::MadeUp),
                         [](const testing::TestParamInfo<BadHandle>& info) {
                             return BadHandleName(info.param);
                         });

// The first port is closed before the second opens, which is when a reused handle value would show
// up. If the two were equal, the stale CloseHandle would close the second port.
TEST(HandleLifetime, AClosedHandleNeverStandsForALaterPort) {
    PtyPeer line;
    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    ProgramPort first;
    ASSERT_TRUE(first.Open("com1"));
    const HANDLE stale = first.Handle;
    first.Close();

    ProgramPort second;
    ASSERT_TRUE(second.Open("com1"));
    EXPECT_NE(second.Handle, stale);
    EXPECT_FALSE(ClearCommError(stale, nullptr, nullptr));
    EXPECT_FALSE(CloseHandle(stale));

    // The later port is untouched by what was done through the stale handle.
    const auto sent = Pattern(10);
    line.Send(sent);
    std::vector<std::uint8_t> received;
    // One poll may bring only part of the 10 bytes, so they are gathered over several.
    WaitUntil([&] {
        const auto bytes = second.Received(second.Poll());
        received.insert(received.end(), bytes.begin(), bytes.end());
        return received.size() >= sent.size();
    });
    EXPECT_EQ(FirstDifference(received, sent), std::nullopt);
}

using LivePort = PortOnPty;

TEST_F(LivePort, RefusesMissingRecordsAndBuffersAndStaysUsable) {
    OVERLAPPED overlapped{};
    EXPECT_FALSE(GetCommState(Port.Handle, nullptr));
    EXPECT_FALSE(SetCommState(Port.Handle, nullptr));
    DWORD count = 77;
    EXPECT_FALSE(ReadFile(Port.Handle, nullptr, 10, &count, &overlapped));
    EXPECT_EQ(count, 0u);
    count = 77;
    EXPECT_FALSE(WriteFile(Port.Handle, nullptr, 10, &count, &overlapped));
    EXPECT_EQ(count, 0u);

    // A real transfer after the refused calls shows that none of them left the port closed or
    // stuck.
    const auto sent = Pattern(5);
    ASSERT_TRUE(Port.Write(sent, count));
    EXPECT_EQ(FirstDifference(Line.Receive(sent.size()), sent), std::nullopt);
}
