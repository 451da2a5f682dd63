// Receiving through the probe's 50 ms poll and sending more than the line holds: nothing blocks,
// nothing is lost or reordered.
#include "PortOnPty.h"

#include <algorithm>

// The receive poll's 999 bytes per tick are the link's (tests/link, APollTakesAtMost999Bytes).

// Whether or not the program's settings follow the open: the open itself leaves the line raw with
// VMIN 0 (the fixture's raw mode had VMIN 1, where a read would wait for a byte).
class IdleLine : public testing::TestWithParam<bool> {};

TEST_P(IdleLine, GivesNothingAndSucceeds) {
    PtyPeer line;
    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    ProgramPort port;
    if (GetParam()) {
        ASSERT_TRUE(port.Open("com1"));
    } else {
        port.Handle = CreateFileA("com1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(port.Handle, INVALID_HANDLE_VALUE);
        ASSERT_EQ(line.LineSettings().c_cc[VMIN], 0);
    }

    DWORD errors = 77;
    COMSTAT stat{};
    stat.cbInQue = 77;
    stat.cbOutQue = 77;
    EXPECT_TRUE(ClearCommError(port.Handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_EQ(stat.cbOutQue, 0u);
    EXPECT_TRUE(ClearCommError(port.Handle, nullptr, nullptr));

    std::uint8_t buffer[1000];
    OVERLAPPED overlapped{};
    for (const DWORD count : {0u, 1u, 999u}) {
        SCOPED_TRACE(count);
        DWORD bytesRead = 77;
        EXPECT_TRUE(ReadFile(port.Handle, buffer, count, &bytesRead, &overlapped));
        EXPECT_EQ(bytesRead, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, IdleLine, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "AfterTheProbesSettings" : "AsOpened";
});

// The call that keeps a backlog moving: each of them first hands the driver what it takes.
enum class Driver { ClearCommError, ReadFile, EmptyWriteFile };

const char* DriverName(Driver driver) {
    switch (driver) {
    case Driver::ClearCommError:
        return "ClearCommError";
    case Driver::ReadFile:
        return "ReadFile";
    case Driver::EmptyWriteFile:
        return "EmptyWriteFile";
    }
    return "Unknown";
}

void PrintTo(Driver driver, std::ostream* os) {
    *os << DriverName(driver);
}

class SendBacklog : public PortOnPty, public testing::WithParamInterface<Driver> {
protected:
    void Drive() {
        OVERLAPPED overlapped{};
        DWORD count = 0;
        std::uint8_t buffer[16];
        switch (GetParam()) {
        case Driver::ClearCommError:
            ClearCommError(Port.Handle, nullptr, nullptr);
            break;
        case Driver::ReadFile:
            ReadFile(Port.Handle, buffer, sizeof buffer, &count, &overlapped);
            break;
        case Driver::EmptyWriteFile:
            WriteFile(Port.Handle, buffer, 0, &count, &overlapped);
            break;
        }
    }
};

TEST_P(SendBacklog, NeverBlocksAndArrivesWholeAndInOrder) {
    // Four times what a pty takes before the writer would block, in frame-sized writes.
    const auto sent = Pattern(64 * 1024);
    constexpr std::size_t FRAME_SIZES[] = {13, 7, 1, 40};
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < sent.size(); ++i) {
        const std::size_t size = std::min(FRAME_SIZES[i % std::size(FRAME_SIZES)], sent.size() - offset);
        DWORD written = 0;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Port.Write(std::span(sent).subspan(offset, size), written));
        ASSERT_LT(std::chrono::steady_clock::now() - start, 1s) << "WriteFile hung at byte " << offset;
        ASSERT_EQ(written, size);
        offset += size;
    }

    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(Port.Handle, nullptr, &stat));
    EXPECT_GT(stat.cbOutQue, 0u) << "the peer has read nothing, so some output must still be waiting";
    EXPECT_LE(stat.cbOutQue, sent.size());

    std::vector<std::uint8_t> received;
    WaitUntil(
        [&] {
            Drive();
            const auto more = Line.ReceiveAvailable();
            received.insert(received.end(), more.begin(), more.end());
            return received.size() >= sent.size();
        },
        30s);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(FirstDifference(received, sent), std::nullopt);

    ASSERT_TRUE(ClearCommError(Port.Handle, nullptr, &stat));
    EXPECT_EQ(stat.cbOutQue, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SendBacklog,
                         testing::Values(Driver::ClearCommError, Driver::ReadFile, Driver::EmptyWriteFile),
                         [](const testing::TestParamInfo<Driver>& info) { return DriverName(info.param); });

// A port closed with output still waiting: what the line has not carried is dropped, as a platform
// close cancels pending writes, so that the close never waits for a held line to drain. (A serial
// driver would wait up to its closing delay; a pty never waits, so only the dropping shows here.)
using ClosingPort = PortOnPty;

TEST_F(ClosingPort, DropsOutputTheLineHasNotCarried) {
    const auto sent = Pattern(64 * 1024);
    DWORD written = 0;
    ASSERT_TRUE(Port.Write(sent, written));
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(Port.Handle, nullptr, &stat));
    ASSERT_GT(stat.cbOutQue, 0u) << "the peer has read nothing, so some output must still be waiting";
    const std::size_t takenByTheLine = sent.size() - stat.cbOutQue;

    Port.Close();
    // The peer's own read buffer holds what it received before the close; the rest is gone.
    const auto received = Line.ReceiveAvailable();
    EXPECT_EQ(FirstDifference(received, std::span(sent).first(received.size())), std::nullopt);
    EXPECT_LT(received.size(), takenByTheLine) << "output on its way still came out after the close";
}

// More arriving than the port keeps for the poll (64 KiB): once its queue is full the rest waits in the
// line, and is read again as the poll makes room. Nothing is lost, doubled or reordered on the way.
using ReceiveBacklog = PortOnPty;

TEST_F(ReceiveBacklog, MoreThanThePortKeepsArrivesWholeAndInOrder) {
    const auto sent = Pattern(200 * 1024);
    std::size_t offset = 0;
    const auto sendWhatTheLineTakes = [&] { offset += Line.SendAvailable(std::span(sent).subspan(offset)); };
    COMSTAT stat{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            sendWhatTheLineTakes();
            return ClearCommError(Port.Handle, nullptr, &stat) && stat.cbInQue >= 64 * 1024;
        },
        30s))
        << "the port's queue never filled: " << stat.cbInQue << " bytes, " << offset << " sent";
    EXPECT_LT(offset, sent.size()) << "the line took everything while the port's queue was full";

    std::vector<std::uint8_t> received;
    WaitUntil(
        [&] {
            sendWhatTheLineTakes();
            std::uint8_t buffer[999];
            DWORD count = 0;
            OVERLAPPED overlapped{};
            if (ReadFile(Port.Handle, buffer, sizeof buffer, &count, &overlapped))
                received.insert(received.end(), buffer, buffer + count);
            return received.size() >= sent.size();
        },
        60s);
    EXPECT_EQ(offset, sent.size());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(FirstDifference(received, sent), std::nullopt);
}
