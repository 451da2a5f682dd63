#include "LineEscaping.h"
#include "MemoryLogText.h"
#include "PortOnPty.h"
#include "TrafficLog.h"
#include "TrafficPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/file.h>
#include <termios.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// DefaultStateFrame as it looks on the line: each zero byte travels as the pair 7D 20, so the
// frame takes 11 bytes.
const Bytes DEFAULT_STATE_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88};

// The fields not set here keep the defaults of StateSettings, so changing those defaults also
// changes the bytes expected in DEFAULT_STATE_LINE.
CommandFrame DefaultStateFrame() {
    StateSettings settings;
    settings.Power = 1;
    settings.Temperature = 8;
    return BuildStateFrame(settings);
}

// A port of the program on COM2, with a controller at the far end of the line.
class LinkTest : public PtyLineOnCom2 {
protected:
    // Runs after a failed assertion too, and closing a port that is already closed or was never
    // opened does no harm.
    void TearDown() override { ClosePort(Port); }

    // A failed ASSERT in a helper leaves the helper, not the test: the test's remaining lines
    // still run, with no port open.
    void Open() { ASSERT_TRUE(OpenAndWaitForResult(Port, "com2")); }

    // Polls as the ticks do until the log ends with tail.
    bool TickUntilLogEndsWith(const std::string& tail) {
        // One tick may find part of the bytes, or none yet, so ticks go on adding to the log until
        // the tail matches.
        return WaitUntil([&] {
            ReceiveTick(Port, Log);
            return Log.Text().ends_with(tail);
        });
    }

    PtyPeer& Peer = Line;
    SerialPort Port;
    MemoryLogText Log;
};

// ---- open and close ----

// The line settings the open gives are checked field by field in the serial layer's suite
// (ProgramSettings).

// A serial line starts as the kernel makes a terminal: IXON on, which would swallow received 0x11 and
// 0x13 and stop all output at a received 0x13. The open turns it off.
TEST_F(LinkTest, FlowControlBytesOnAFreshLineAreLoggedAndStopNothing) {
    PtyPeer fresh(PtyPeer::Start::AsTheKernelMakesIt);
    // Checks the premise: on a line without IXON the rest would pass even if the open never turned
    // it off.
    ASSERT_NE(fresh.LineSettings().c_iflag & IXON, 0u) << "a fresh line starts with IXON";
    // Replaces the fixture's mapping, so in this test the port is on fresh and Peer is not
    // involved.
    setenv("ACPROBE_COM2", fresh.Path().c_str(), 1);
    Open();
    fresh.Send(Bytes{0x7E, 0x11, 0x13, 0x7E, 0x05});
    EXPECT_TRUE(TickUntilLogEndsWith("\r\n收：7E 11 13 \r\n收：7E 05 ")) << Log.Text();
    // Sent after the 0x13 has been received, when IXON, if still on, would hold this output back.
    TransmitFrame(Port, Log, DefaultStateFrame());
    EXPECT_EQ(fresh.Receive(DEFAULT_STATE_LINE.size()), DEFAULT_STATE_LINE) << "output stopped by the 0x13";
}

TEST_F(LinkTest, OpenWhileOpenChangesNothing) {
    Open();
    const HANDLE first = Port.PortHandle();
    // 9600 serves as a mark: an open sets the program's own speed, 1200, so a second open that
    // configured the line again would wipe it out.
    termios changed = Peer.LineSettings();
    cfsetspeed(&changed, B9600);
    Peer.SetLineSettings(changed);
    EXPECT_TRUE(OpenSerialPort(Port, "com1")); // another name, and a device that does not exist
    EXPECT_EQ(Port.PortHandle(), first);
    const termios line = Peer.LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600) << "the second open touched the line";
}

TEST_F(LinkTest, FailedOpensLeaveThePortClosed) {
    // Each failure's reason is said on standard error, and the port gives the same line as why it is not
    // open, until it opens or is closed.
    struct OpenCase {
        const char* Name;
        const char* Device;
        DWORD Kind;       // of the failure, as the serial layer's
        std::string Path; // the device the reason names
    };
    const int holder = open(Peer.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    for (const auto& c :
         {OpenCase{"missing device", "com1", ERROR_DEV_NOT_EXIST, "/nonexistent/acprobe-com1"},
          OpenCase{"held by another program", "com2", ERROR_SHARING_VIOLATION, Peer.Path()},
          OpenCase{"not a port name", "com3", ERROR_DEV_NOT_EXIST, "/dev/com3"}}) {
        SCOPED_TRACE(c.Name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(OpenAndWaitForResult(Port, c.Device));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Port.PortHandle(), nullptr);
        EXPECT_EQ(Port.State(), PortState::Closed);
        EXPECT_EQ(Port.NotOpenKind(), c.Kind) << Port.NotOpenReason();
        EXPECT_NE(Port.NotOpenReason().find(c.Path), std::string::npos) << Port.NotOpenReason();
        // The reason is what standard error said, as one line.
        EXPECT_NE(said.find(": " + Port.NotOpenReason() + "\n"), std::string::npos) << said;
        EXPECT_EQ(PollPort(Port), 0u);
    }
    close(holder);
    Open();
    EXPECT_EQ(Port.NotOpenReason(), "");
    ClosePort(Port);
    EXPECT_EQ(Port.NotOpenReason(), "") << "closed by the operator";
}

TEST_F(LinkTest, ClosingTwiceIsHarmlessAndFreesTheDevice) {
    ClosePort(Port);
    Open();
    ClosePort(Port);
    EXPECT_EQ(Port.PortHandle(), nullptr);
    ClosePort(Port);
    // A second descriptor would be refused the flock if the port had kept its own, even within one
    // process.
    const int other = open(Peer.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the closed port still holds the device";
    close(other);
}

// ---- polling and the receive path ----

TEST_F(LinkTest, PollingWithNoPortOpenDeliversNothing) {
    EXPECT_EQ(PollPort(Port), 0u);
    ReceiveTick(Port, Log);
    EXPECT_EQ(Log.Text(), "");
}

TEST_F(LinkTest, APollTakesAtMost999Bytes) {
    Open();
    const Bytes sent = Pattern(1500);
    Peer.Send(sent);
    DWORD waiting = 0;
    // All 1500 bytes must be waiting before the first poll, or it could return fewer than 999 for
    // want of data.
    ASSERT_TRUE(WaitUntil([&] {
        COMSTAT status{};
        DWORD errors = 0;
        ClearCommError(Port.PortHandle(), &errors, &status);
        waiting = status.cbInQue;
        return waiting == 1500;
    })) << waiting;
    ASSERT_EQ(PollPort(Port), 999u);
    // RxQueued tells what was waiting before the read, not what was taken: 1500, of which this
    // poll took 999 and left 501.
    EXPECT_EQ(RxQueued, 1500u);
    // Copied out now because the next poll writes to the start of RxBuffer again.
    Bytes received(RxBuffer, RxBuffer + 999);
    ASSERT_EQ(PollPort(Port), 501u);
    received.insert(received.end(), RxBuffer, RxBuffer + 501);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(PollPort(Port), 0u);
}

TEST_F(LinkTest, ReceivedBytesAreLoggedAsTheyArrive) {
    struct Arrival {
        Bytes Sent;
        // The whole log after this arrival, with LogBefore and earlier arrivals included.
        std::string LogAfter;
    };
    struct ReceiveCase {
        const char* Name;
        std::string LogBefore;
        std::vector<Arrival> Arrivals;
    };
    const std::vector<ReceiveCase> cases{
        {"a flag starts each line",
         "",
         {{{0x7E, 0x01, 0x02, 0x7E, 0x05}, "\r\n收：7E 01 02 \r\n收：7E 05 "}}},
        {"a reply split over two ticks stays one line",
         "",
         {{{0x7E, 0x01}, "\r\n收：7E 01 "}, {{0x02, 0x03}, "\r\n收：7E 01 02 03 "}}},
        {"bytes before the first flag continue the last line",
         "\r\n发：7E 41 ",
         {{{0x01, 0x02}, "\r\n发：7E 41 01 02 "}}},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearLog(Log);
        Log.AppendText(c.LogBefore);
        for (const auto& arrival : c.Arrivals) {
            Peer.Send(arrival.Sent);
            // The next part is sent once this one is logged, which is what splits a reply over
            // separate ticks.
            EXPECT_TRUE(TickUntilLogEndsWith(arrival.LogAfter)) << Log.Text();
            // The wait compares the tail alone; this also catches anything extra ahead of it.
            EXPECT_EQ(Log.Text(), arrival.LogAfter);
        }
    }
}

// ---- the transmit path ----

TEST_F(LinkTest, TransmittingWithNoPortOpenChangesNothing) {
    // Text already in the log shows that a refused frame neither adds to it nor clears it.
    Log.AppendText("kept");
    TransmitFrame(Port, Log, DefaultStateFrame());
    EXPECT_EQ(Log.Text(), "kept");
    EXPECT_TRUE(Peer.ReceiveAvailable().empty());
}

TEST_F(LinkTest, SentFrameGoesOnTheLineEscapedAndIsLogged) {
    Open();
    TransmitFrame(Port, Log, DefaultStateFrame());
    EXPECT_EQ(Log.Text(), "\r\n发：7E 7D 20 7D 20 7D 20 88 7D 20 88 ");
    EXPECT_EQ(Peer.Receive(DEFAULT_STATE_LINE.size()), DEFAULT_STATE_LINE);
}

TEST_F(LinkTest, BurstThePeerDoesNotReadArrivesWholeAndInOrderWithoutBlocking) {
    Open();
    constexpr int FRAMES = 3000; // about 33 KiB on the line, twice what the driver takes
    Bytes expected;
    for (int i = 0; i < FRAMES; ++i) {
        // The arguments change through the burst, so a lost or swapped frame shows up in the
        // comparison.
        const CommandFrame frame = BuildQueryFrame(i, i >> 8, CMD_GET_SETTINGS);
        // The expected bytes come from EscapeFrame itself, so this test proves order and
        // completeness, not the escaping.
        const EscapedFrame line = EscapeFrame(frame);
        expected.insert(expected.end(), line.View().begin(), line.View().end());
        const auto started = std::chrono::steady_clock::now();
        TransmitFrame(Port, Log, frame);
        ASSERT_LT(std::chrono::steady_clock::now() - started, 1s) << "a send blocked";
    }
    Bytes received;
    // Reading and ticking have to alternate: the driver has room for more queued output once the
    // peer has read some.
    ASSERT_TRUE(WaitUntil([&] {
        ReceiveTick(Port, Log); // each tick gives queued output to the driver
        const auto more = Peer.ReceiveAvailable();
        received.insert(received.end(), more.begin(), more.end());
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);
}

TEST_F(LinkTest, PeerGoingAwayLeavesThePortAwayAndClosable) {
    Open();
    Peer.Hangup();
    EXPECT_EQ(PollPort(Port), 0u);
    ReceiveTick(Port, Log);
    EXPECT_FALSE(TransmitFrame(Port, Log, DefaultStateFrame()));
    EXPECT_EQ(Log.Text(), "") << "a frame that cannot go out is never logged as sent";
    // Away still counts as in use; it takes ClosePort to end that.
    EXPECT_TRUE(PortInUse(Port));
    ClosePort(Port);
    EXPECT_EQ(Port.PortHandle(), nullptr);
    EXPECT_FALSE(PortInUse(Port));
}

} // namespace
