// The controller end of the line goes away while the port is open.
#include "PortOnPty.h"

#include <cstdlib>

// With output waiting in the handle the loss shows first as a failed write; without, as the reading
// thread seeing the line hang up.
class PeerLoss : public testing::TestWithParam<bool> {};

TEST_P(PeerLoss, ThePortFailsCleanlyAndTheVanishedDeviceCannotBeOpenedAgain) {
    PtyPeer line;
    char directory[] = "/tmp/acprobe-comm-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string link = std::string(directory) + "/line";
    ASSERT_EQ(symlink(line.Path().c_str(), link.c_str()), 0);
    setenv("ACPROBE_COM1", link.c_str(), 1);
    setenv("ACPROBE_COM2", line.Path().c_str(), 1);

    ProgramPort port;
    ASSERT_TRUE(port.Open("com1"));
    DWORD written = 0;
    if (GetParam()) {
        const auto backlog = Pattern(64 * 1024);
        ASSERT_TRUE(port.Write(backlog, written));
    }
    line.Hangup();

    // The reading thread sees the hang-up as it happens; the calls after that fail.
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_TRUE(WaitUntil([&] { return !ClearCommError(port.Handle, &errors, &stat); }));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_NE(GetLastErrorText().find(link + " (" + line.Path() + ")"), std::string::npos)
        << "the failure says which device went: " << GetLastErrorText();
    EXPECT_EQ(port.Poll(), 0u);
    std::uint8_t buffer[16];
    OVERLAPPED overlapped{};
    DWORD bytesRead = 77;
    ReadFile(port.Handle, buffer, sizeof buffer, &bytesRead, &overlapped);
    EXPECT_EQ(bytesRead, 0u);
    written = 77;
    EXPECT_FALSE(WriteFile(port.Handle, buffer, sizeof buffer, &written, &overlapped));
    EXPECT_EQ(written, 0u);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(port.Handle, &dcb));

    const HANDLE closed = port.Handle;
    port.Close();
    EXPECT_FALSE(ClearCommError(closed, nullptr, nullptr)) << "the handle outlived its close";

    // The fixture still holds the slave open, so the pty's number is not reused meanwhile.
    for (const char* name : {"com1", "com2"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(port.Open(name));
    }
    unlink(link.c_str());
    rmdir(directory);
}

INSTANTIATE_TEST_SUITE_P(Output, PeerLoss, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "Waiting" : "None";
});
