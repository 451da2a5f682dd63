// A port whose device goes away while open (an adapter pulled) and comes back at the same path: let go
// at once, away until closed, refusing commands, and open again by itself when the line is back.
#include "ChildInNamespaces.h"
#include "LineBehindLink.h"
#include "LineEscaping.h"
#include "MemoryLogText.h"
#include "StuckFileSystem.h"
#include "TrafficPaths.h"
#include "UucpLock.h"
#include "WaitHook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes VERSION_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};

CommandFrame VersionFrame() {
    return BuildQueryFrame(0, 0, CMD_GET_VERSION);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// How the port is named: the stable path as typed, or COM2 mapped to it.
struct Naming {
    const char* Name;
    bool ThroughCom2;
};

void PrintTo(const Naming& naming, std::ostream* os) {
    *os << naming.Name;
}

class PortAway : public testing::TestWithParam<Naming> {
protected:
    void SetUp() override {
        setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
        setenv("ACPROBE_COM2", Line.Path().c_str(), 1);
        Name = GetParam().ThroughCom2 ? "com2" : Line.Path();
        ASSERT_TRUE(OpenSerialPort(Port, Name));
    }
    void TearDown() override { ClosePort(Port); }

    // Pulls the adapter and polls as the ticks do until the port is away; gives how many polls it took.
    int PullAndPollUntilAway() {
        Line.Pull();
        int polls = 0;
        while (polls < 10 && !Port.Away) {
            PollPort(Port);
            ++polls;
        }
        return polls;
    }

    // Polls as the ticks do until the port is open again, or limit passes.
    bool PollUntilBack(std::chrono::milliseconds limit) {
        return WaitUntil(
            [&] {
                PollPort(Port);
                return Port.PortHandle != nullptr;
            },
            limit);
    }

    LineBehindLink Line;
    std::string Name;
    SerialPort Port;
    MemoryLogText Log;
};

TEST_P(PortAway, AGoneDeviceIsLetGoAtTheFirstPollAndSaidOnce) {
    const int oldLine = Line.Peer().SlaveFd();
    const std::string device = Line.Peer().Path();
    const std::string lockFile = std::string(UUCP_LOCK_FOLDER) + "/LCK.." + LockNamesOf(device).front();
    testing::internal::CaptureStderr();
    EXPECT_LE(PullAndPollUntilAway(), 2) << "polls until the port let the device go";
    for (int tick = 0; tick < 5; ++tick)
        PollPort(Port);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Port.PortHandle, nullptr);
    EXPECT_TRUE(PortInUse(Port)) << "away is not closed";
    EXPECT_EQ(Occurrences(said, Line.Path() + " (" + device + ") has gone away"), 1u) << said;
    EXPECT_EQ(Occurrences(said, Name + " is away"), 1u) << said;
    // Let go: flock and lock file. (A hung-up line answers no ioctl, so its exclusive mode cannot be
    // read; it goes with the descriptor.)
    EXPECT_EQ(flock(oldLine, LOCK_EX | LOCK_NB), 0) << "the port still holds the flock";
    struct stat st {};
    EXPECT_NE(lstat(lockFile.c_str(), &st), 0) << lockFile << " stayed";
}

TEST_P(PortAway, WhileAwayAFrameIsNeitherWrittenNorLogged) {
    PullAndPollUntilAway();
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(Log.Text(), "");
    PtyPeer& back = Line.PlugIn();
    ASSERT_TRUE(PollUntilBack(WAIT_LIMIT));
    EXPECT_TRUE(back.ReceiveAvailable().empty()) << "the refused frame went out later";
}

// A write is what finds the device gone, before any poll: the frame is not logged as sent.
TEST_P(PortAway, AWriteThatFindsTheDeviceGoneLogsNothing) {
    Line.Pull();
    EXPECT_FALSE(TransmitFrame(Port, Log, VersionFrame()));
    EXPECT_EQ(Log.Text(), "");
    EXPECT_TRUE(Port.Away);
}

TEST_P(PortAway, ANewLineAtTheSamePathIsTakenWithinASecondAndCarriesFrames) {
    PullAndPollUntilAway();
    testing::internal::CaptureStderr();
    PtyPeer& back = Line.PlugIn();
    const auto plugged = Clock::now();
    const bool taken = PollUntilBack(WAIT_LIMIT);
    const auto took = Clock::now() - plugged;
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(taken);
    EXPECT_LE(took, std::chrono::seconds(1));
    EXPECT_FALSE(Port.Away);
    EXPECT_EQ(Occurrences(said, Name + " is back"), 1u) << said;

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
    EXPECT_FALSE(OpenSerialPort(Port, Name)) << "nothing at the path yet";
    EXPECT_TRUE(Port.Away) << "a failed try leaves the port looking";
    Line.PlugIn();
    EXPECT_TRUE(OpenSerialPort(Port, Name));
    EXPECT_NE(Port.PortHandle, nullptr);
    EXPECT_FALSE(Port.Away);
}

// While away the port's looks say why the device cannot be had once, not at every look; an operator's
// own try says it every time.
TEST_P(PortAway, TheLooksSayARefusalOnceAndEachOfTheOperatorsTriesSaysIt) {
    PullAndPollUntilAway();
    const std::string refusal = "cannot open " + Line.Path() + ": No such file or directory";
    testing::internal::CaptureStderr();
    for (int look = 0; look < 3; ++look) {
        Port.NextLook = {}; // the next poll looks
        PollPort(Port);
    }
    const std::string looksSaid = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenSerialPort(Port, Name));
    EXPECT_FALSE(OpenSerialPort(Port, Name));
    Port.NextLook = {};
    PollPort(Port);
    const std::string triesSaid = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(looksSaid, refusal), 1u) << looksSaid;
    EXPECT_EQ(Occurrences(triesSaid, refusal), 2u) << triesSaid;
    EXPECT_TRUE(Port.Away);
}

// While a look waits for a path whose file system does not answer, the window's events go on (the wait
// hook) and may poll or open the same port: the poll does nothing, the open is refused at once and
// says why, and the look ends after its bounded wait with the port still away. (In a child with a
// mount namespace of its own, entered through a user namespace without root.)
TEST_P(PortAway, APollOrOpenWhileALookWaitsNeitherWaitsNorDisturbsIt) {
    enum : int {
        UNDISTURBED = 0,
        NO_FILE_SYSTEM = 1,
        HOOK_NEVER_RAN = 2,
        NESTED_WAITED = 3,
        NESTED_OPENED = 4,
        NOT_AWAY = 5,
        NOT_SAID = 6
    };
    PullAndPollUntilAway();
    TempFolder folder;
    const std::string said = folder / "stderr";
    const auto outcome = RunInNamespaces(CLONE_NEWNS, [&]() -> int {
        const StuckFileSystem stuck(StuckFileSystem::Namespace::AlreadyOwn);
        if (!stuck.Why().empty() || symlink(stuck.Path("ttyUSB0").c_str(), Line.Path().c_str()) != 0)
            return NO_FILE_SYSTEM;
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        int hookRuns = 0;
        int outcome = UNDISTURBED;
        SetWaitHook([&] {
            if (++hookRuns != 1)
                return;
            const auto start = Clock::now();
            PollPort(Port);
            Port.NextLook = {};
            PollPort(Port);
            if (OpenSerialPort(Port, Name))
                outcome = NESTED_OPENED;
            else if (Clock::now() - start > std::chrono::seconds(1))
                outcome = NESTED_WAITED;
        });
        Port.NextLook = {};
        PollPort(Port);
        SetWaitHook(nullptr);
        std::ifstream text(said);
        const std::string all((std::istreambuf_iterator<char>(text)), {});
        if (hookRuns == 0)
            return HOOK_NEVER_RAN;
        if (outcome != UNDISTURBED)
            return outcome;
        if (!Port.Away || Port.PortHandle != nullptr)
            return NOT_AWAY;
        if (all.find("cannot open the port: an earlier open of it still waits for its device") ==
                std::string::npos ||
            all.find("cannot open " + Line.Path() + ": its file system did not answer within 2 s") ==
                std::string::npos)
            return NOT_SAID;
        return UNDISTURBED;
    });
    if (!outcome || *outcome == NO_FILE_SYSTEM)
        GTEST_SKIP() << StuckFileSystem::WhyNoneInANamespace();
    std::ifstream text(said);
    EXPECT_EQ(*outcome, UNDISTURBED) << std::string((std::istreambuf_iterator<char>(text)), {});
}

TEST_P(PortAway, ClosingWhileAwayStopsTheWaiting) {
    PullAndPollUntilAway();
    ClosePort(Port);
    EXPECT_FALSE(PortInUse(Port));
    PtyPeer& back = Line.PlugIn();
    // Three times as long as a look takes to come round.
    EXPECT_FALSE(PollUntilBack(3 * LOOK_INTERVAL)) << "a closed port opened the new line";
    EXPECT_EQ(flock(back.SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the new line was taken";
}

INSTANTIATE_TEST_SUITE_P(Names, PortAway,
                         testing::Values(Naming{"TypedPath", false}, Naming{"Com2MappedToThePath", true}),
                         [](const testing::TestParamInfo<Naming>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
