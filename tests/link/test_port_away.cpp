// A port whose device goes away while open (an adapter pulled) and comes back at the same path: let go
// at once, away until closed, refusing commands, and open again by itself when the line is back.
#include "LineEscaping.h"
#include "PortLifeFixture.h"
#include "UucpLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes VERSION_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};

CommandFrame VersionFrame() {
    return BuildQueryFrame(0, 0, CMD_GET_VERSION);
}

// How the port is named: the stable path as typed, or COM2 mapped to it.
struct Naming {
    const char* Name;
    bool ThroughCom2;
};

void PrintTo(const Naming& naming, std::ostream* os) {
    *os << naming.Name;
}

class PortAway : public PortLife, public testing::WithParamInterface<Naming> {
protected:
    void SetUp() override {
        PortLife::SetUp();
        Name = GetParam().ThroughCom2 ? "com2" : Line.Path();
        ASSERT_TRUE(Open(Name));
    }

    bool PullAndPollUntilAway() {
        Line.Pull();
        return PollUntilAway();
    }

    std::string Name;
};

TEST_P(PortAway, AGoneDeviceIsLetGoAndSaidOnce) {
    const int oldLine = Line.Peer().SlaveFd();
    const std::string device = Line.Peer().Path();
    const std::string lockFile = std::string(UUCP_LOCK_FOLDER) + "/LCK.." + LockNamesOf(device).front();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PullAndPollUntilAway()) << "the port let the device go";
    for (int tick = 0; tick < 5; ++tick)
        PollPort(Port);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Port.PortHandle(), nullptr);
    EXPECT_TRUE(PortInUse(Port)) << "away is not closed";
    EXPECT_TRUE(Port.LooksForDevice());
    EXPECT_EQ(Occurrences(said, Line.Path() + " (" + device + ") has gone away"), 1u) << said;
    EXPECT_EQ(Occurrences(said, Name + " is away"), 1u) << said;
    EXPECT_EQ(Occurrences(said, "never went out"), 0u) << "nothing was waiting to go out: " << said;
    // Let go: flock and lock file. (A hung-up line answers no ioctl, so its exclusive mode cannot be
    // read; it goes with the descriptor.)
    EXPECT_EQ(flock(oldLine, LOCK_EX | LOCK_NB), 0) << "the port still holds the flock";
    struct stat st {};
    EXPECT_NE(lstat(lockFile.c_str(), &st), 0) << lockFile << " stayed";
    EXPECT_NE(said.find(": " + Port.NotOpenReason() + "\n"), std::string::npos)
        << "the reason is what standard error said: " << Port.NotOpenReason();
    EXPECT_EQ(Port.NotOpenKind(), ERROR_DEV_NOT_EXIST);
}

TEST_P(PortAway, WhileAwayAFrameIsNeitherWrittenNorLogged) {
    PullAndPollUntilAway();
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(Log.Text(), "");
    PtyPeer& back = Line.PlugIn();
    ASSERT_TRUE(LookUntilBack());
    EXPECT_TRUE(back.ReceiveAvailable().empty()) << "the refused frame went out later";
}

// A write is what finds the device gone, before any poll: the frame is not logged as sent, commands are
// refused from then on, and the next poll lets the device go.
TEST_P(PortAway, AWriteThatFindsTheDeviceGoneLogsNothing) {
    Line.Pull();
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(Log.Text(), "");
    EXPECT_EQ(Port.State(), PortState::Away);
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_TRUE(PollUntilAway());
    PollPort(Port);
    EXPECT_EQ(flock(Line.Peer().SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the port still holds the flock";
}

TEST_P(PortAway, ANewLineAtTheSamePathIsTakenAtTheNextLookAndCarriesFrames) {
    PullAndPollUntilAway();
    testing::internal::CaptureStderr();
    PtyPeer& back = Line.PlugIn();
    const auto plugged = Clock::now();
    // Ticks in real time: a look comes round within LOOK_INTERVAL.
    const bool taken = WaitUntil([&] {
        ReceiveTick(Port, Log);
        return Port.PortHandle() != nullptr;
    });
    const auto took = Clock::now() - plugged;
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(taken);
    EXPECT_LE(took, std::chrono::seconds(1));
    EXPECT_EQ(Port.State(), PortState::Open);
    EXPECT_EQ(Occurrences(said, Name + " is back"), 1u) << said;
    EXPECT_EQ(Port.NotOpenReason(), "");

    const termios line = back.LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B1200) << "opened again with the program's settings";
    EXPECT_TRUE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(back.Receive(VERSION_LINE.size()), VERSION_LINE);
    EXPECT_EQ(Log.Text(), "\r\n发：7E 7D 20 7D 20 F1 7D 20 7D 20 F1 ");
    back.Send(Bytes{0x7E, 0x42});
    EXPECT_TRUE(WaitUntil([&] {
        ReceiveTick(Port, Log);
        return Log.Text().ends_with("\r\n收：7E 42 ");
    }));
}

TEST_P(PortAway, OpeningWhileAwayTriesAtOnce) {
    PullAndPollUntilAway();
    EXPECT_FALSE(Open(Name)) << "nothing at the path yet";
    EXPECT_EQ(Port.State(), PortState::Away) << "a failed try leaves the port looking";
    Line.PlugIn();
    EXPECT_TRUE(Open(Name));
    EXPECT_NE(Port.PortHandle(), nullptr);
    EXPECT_EQ(Port.State(), PortState::Open);
}

// While away the port's looks say why the device cannot be had once, not at every look; an operator's
// own try says it every time.
TEST_P(PortAway, TheLooksSayARefusalOnceAndEachOfTheOperatorsTriesSaysIt) {
    PullAndPollUntilAway();
    // What an open of the missing path is refused with, as a port of its own says it.
    SerialPort other;
    EXPECT_FALSE(OpenAndWaitForResult(other, Line.Path()));
    ASSERT_EQ(other.NotOpenKind(), ERROR_DEV_NOT_EXIST);
    const std::string refusal = other.NotOpenReason();
    testing::internal::CaptureStderr();
    for (int look = 0; look < 3; ++look)
        LookNow();
    const std::string looksSaid = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Open(Name));
    EXPECT_FALSE(Open(Name));
    LookNow();
    const std::string triesSaid = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(looksSaid, refusal), 1u) << looksSaid;
    EXPECT_EQ(Occurrences(triesSaid, refusal), 2u) << triesSaid;
    EXPECT_EQ(Port.State(), PortState::Away);
    EXPECT_EQ(Port.NotOpenKind(), ERROR_DEV_NOT_EXIST) << "the operator's try is why it is not open";
    EXPECT_EQ(Port.NotOpenReason(), refusal);
}

TEST_P(PortAway, ClosingWhileAwayStopsTheWaiting) {
    PullAndPollUntilAway();
    ClosePort(Port);
    EXPECT_FALSE(PortInUse(Port));
    EXPECT_EQ(Port.NotOpenReason(), "");
    PtyPeer& back = Line.PlugIn();
    for (int look = 0; look < 3; ++look)
        LookNow();
    EXPECT_EQ(Port.PortHandle(), nullptr) << "a closed port opened the new line";
    EXPECT_EQ(flock(back.SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the new line was taken";
}

INSTANTIATE_TEST_SUITE_P(Names, PortAway,
                         testing::Values(Naming{"TypedPath", false}, Naming{"Com2MappedToThePath", true}),
                         [](const testing::TestParamInfo<Naming>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
