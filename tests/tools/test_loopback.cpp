// acprobe-loopback as the program meets it: a child process, a link to open the way the program opens a
// port, and every byte coming back whole and in order.
#include "ChildProcess.h"
#include "HoldingChild.h"
#include "PortDevice.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamped at zero because poll takes a negative timeout as "wait forever". The cast truncates, so
// 0.9 ms left gives 0, a poll that returns at once.
int RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// A missing path, or one that is no symbolic link, gives an empty string instead of an exception,
// so callers can poll this before the tool has made its link.
std::string ReadLinkText(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// lstat looks at the link itself. With stat, a link left behind to a terminal that has gone would
// count as removed, and the tests for cleaning up would pass wrongly.
bool Exists(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The tool as a child process, with its output on pipes.
class LoopbackProcess : public ChildProcess {
public:
    explicit LoopbackProcess(std::vector<std::string> args)
        : ChildProcess(ACPROBE_LOOPBACK, std::move(args)) {}

    // The first line on standard output, once it is there.
    std::string StartLine() {
        WaitForOutput("\n");
        const std::string out = Output();
        // Without a newline find gives npos and substr returns all there is, so a tool that
        // printed nothing yields an empty string.
        return out.substr(0, out.find('\n'));
    }
};

// The line opened by the program's own open (the serial layer's: the checks, flock, lock file,
// TIOCEXCL, raw binary with XON/XOFF off), or as any program would, changing nothing, to see the line
// as the tool left it.
class Line {
public:
    enum class Open { AsTheProgramDoes, ChangingNothing };

    // Either way Descriptor ends up as the one the other methods use, while Plain or Device owns
    // it. A failed open throws, so a test never goes on with a Line that has no descriptor.
    explicit Line(const fs::path& path, Open how = Open::AsTheProgramDoes) {
        if (how == Open::ChangingNothing) {
            // O_NOCTTY keeps the line from becoming the test's controlling terminal, and
            // O_NONBLOCK keeps a read or write from hanging past the deadlines below.
            Plain = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (Plain < 0)
                throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
            Descriptor = Plain;
            return;
        }
        if (const CommResult opened = OpenPortDevice(path.string(), Device); !opened)
            throw std::runtime_error("cannot open " + path.string() + ": " + opened.Why());
        Descriptor = Device.Fd;
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        // This runs after a plain open too, so ClosePortDevice has to accept a Device that was
        // never opened.
        ClosePortDevice(Device);
        if (Plain >= 0)
            close(Plain);
    }

    int Fd() const { return Descriptor; }

    termios Settings() const {
        termios tio{};
        tcgetattr(Descriptor, &tio);
        return tio;
    }

    // Writes the bytes while reading what comes back, until as many came back as went out or the deadline
    // passed; returns what came back.
    Bytes Exchange(const Bytes& out) {
        Received.clear();
        std::size_t written = 0;
        const auto end = Clock::now() + WAIT_LIMIT;
        while (Received.size() < out.size() && Clock::now() < end) {
            // POLLOUT is asked for only while bytes are left to write. Asked for after that, a
            // writable line would make poll return at once, again and again, until the echo is in.
            pollfd p{Descriptor, static_cast<short>(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, RemainingMs(end)) <= 0)
                break;
            if ((p.revents & POLLOUT) != 0) {
                // At most 4096 bytes go out per turn, so reading keeps pace with writing: 64 KiB
                // takes at least 16 writes with a chance to read after each. A write that takes
                // nothing leaves written as it is, and the same bytes are offered again.
                const ssize_t n = write(Descriptor, out.data() + written,
                                        std::min<std::size_t>(out.size() - written, 4096));
                if (n > 0)
                    written += static_cast<std::size_t>(n);
            }
            if ((p.revents & POLLIN) != 0)
                ReadSome();
        }
        // Surplus bytes that arrived with the last read are returned as well, so a doubled block
        // shows up as a wrong length. A short result means that the deadline passed or poll
        // failed.
        return Received;
    }

    // Writes without reading until the line takes nothing more for a while (or everything is out), then
    // reads back what went out: a reader that lags far behind its writer. Returns what came back; written
    // tells how much went out.
    Bytes ExchangeLagging(const Bytes& out, std::size_t& written) {
        Received.clear();
        written = 0;
        while (written < out.size()) {
            pollfd p{Descriptor, POLLOUT, 0};
            // A line that stays unwritable for 300 ms counts as full. Nothing is read in this
            // loop, so room can appear only while the tool still moves bytes along.
            if (poll(&p, 1, 300) <= 0)
                break; // the line holds all it can: everything on the way is held, nothing is dropped
            const ssize_t n = write(Descriptor, out.data() + written, out.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
        }
        const auto end = Clock::now() + WAIT_LIMIT;
        // The goal is written, not out.size(): only what the line took can come back, and waiting
        // for the rest would use up the whole deadline.
        while (Received.size() < written && Clock::now() < end) {
            pollfd p{Descriptor, POLLIN, 0};
            if (poll(&p, 1, RemainingMs(end)) <= 0)
                break;
            ReadSome();
        }
        return Received;
    }

private:
    // Does one read and appends what it got. An error or an end of file adds nothing, and the
    // caller's loop decides whether to try again.
    void ReadSome() {
        std::uint8_t buffer[65536];
        const ssize_t n = read(Descriptor, buffer, sizeof buffer);
        if (n > 0)
            Received.insert(Received.end(), buffer, buffer + n);
    }

    PortDevice Device;
    int Plain = -1;
    // Borrowed from Plain or Device, so the destructor does not close it separately.
    int Descriptor = -1;
    Bytes Received;
};

Bytes EveryByteValue() {
    Bytes bytes(256);
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
    // would not end.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// A long run in which no short stretch repeats, so a lost, doubled or reordered block shows.
Bytes Burst(std::size_t size) {
    Bytes bytes(size);
    // A fixed start makes each run send the same bytes, so a reported position can be reproduced.
    // It must not be zero: the shifts and XORs below would then give zero for every byte.
    std::uint32_t state = 0x2545F491u;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

// Where two byte runs first differ, for a message that says more than "not equal".
std::string FirstDifference(const Bytes& expected, const Bytes& actual) {
    // The shared length is compared first, so a wrong byte is reported before a wrong count. With
    // 4 bytes expected and the first 3 back, the loop finds nothing and the text is "3 bytes came
    // back of 4". Positions count from 0.
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i])
            return "first difference at byte " + std::to_string(i) + " of " + std::to_string(expected.size());
    }
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " bytes came back of " + std::to_string(expected.size());
    return "none";
}

// A running tool with its link in a private folder.
class LoopbackTest : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--link", Link().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Ready once the link names a line; a link already there is one the tool is to replace.
        const std::string before = ReadLinkText(Link());
        Tool.emplace(args);
        // The wait also ends when the tool has exited: waitpid with WNOHANG gives 0 while the
        // child runs and something else once it has ended. A failed start is then reported at once
        // with the tool's errors, not after the full limit.
        ASSERT_TRUE(WaitUntil([&] {
            const std::string now = ReadLinkText(Link());
            return (!now.empty() && now != before) || waitpid(Tool->ProcessId(), nullptr, WNOHANG) != 0;
        }));
        ASSERT_TRUE(Exists(Link())) << Tool->Errors();
    }

    fs::path Link() const { return Dir.Path() / "com2"; }

    void ExpectEcho(Line& line, const Bytes& bytes) {
        const Bytes back = line.Exchange(bytes);
        // Compared inside EXPECT_TRUE so that a failure prints one position; EXPECT_EQ would try
        // to print both byte runs.
        EXPECT_TRUE(back == bytes) << FirstDifference(bytes, back);
    }

    // Members are destroyed in reverse order, so Tool goes before the folder that holds its link.
    // Tool stays empty until Start, which lets a test put something at the link path first.
    TempFolder Dir;
    std::optional<LoopbackProcess> Tool;
};

// ---- start ----

TEST_F(LoopbackTest, StartLineNamesTheLinkAndTheLineItPointsAt) {
    Start();
    const std::string line = Tool->StartLine();
    const std::string target = ReadLinkText(Link());
    EXPECT_TRUE(target.starts_with("/dev/pts/")) << target;
    EXPECT_NE(line.find(Link().string()), std::string::npos) << line;
    EXPECT_NE(line.find(target), std::string::npos) << line;
}

TEST_F(LoopbackTest, QuietPrintsNothingAndStillEchoes) {
    Start({"--quiet"});
    {
        Line line(Link());
        ExpectEcho(line, {0x7E, 0x01, 0x7E});
    }
    // The line was closed by the end of the block above. Output is checked after the exit, when
    // the tool can print nothing more.
    Tool->Signal(SIGTERM);
    EXPECT_TRUE(Tool->ExitedWith(0));
    EXPECT_EQ(Tool->StartLine(), "");
    EXPECT_EQ(Tool->Errors(), "");
    EXPECT_FALSE(Exists(Link()));
}

TEST_F(LoopbackTest, LineIsRawBeforeAnyoneSetsIt) {
    Start();
    // The program's own open would make the line raw itself and hide what the tool had set.
    Line line(Link(), Line::Open::ChangingNothing);
    const termios tio = line.Settings();
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // CSIZE covers several bits that together hold one value, so the field is compared with CS8;
    // testing for a nonzero result would accept other sizes too.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    // XON, XOFF, CR, LF, interrupt, end of file, erase, suspend, quit: the bytes a cooked line would eat.
    ExpectEcho(line, {0x11, 0x13, 0x0D, 0x0A, 0x03, 0x04, 0x7F, 0x1A, 0x1C, 0x15, 0x17, 0x16, 0x12, 0x0F});
}

// ---- echo ----

struct EchoCase {
    const char* Name;
    Bytes Payload;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct. The other case types below have one for the same reason.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopbackEchoTest : public LoopbackTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(LoopbackEchoTest, EverythingComesBackWholeAndInOrder) {
    Start();
    Line line(Link());
    ExpectEcho(line, GetParam().Payload);
}

// The short payloads aim at particular byte values, the bursts at volume: both are larger than one
// 4096-byte write in Exchange, so they go out in many pieces. The names become part of the test
// names and so hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Payloads, LoopbackEchoTest,
    ::testing::Values(EchoCase{"FlowControlBytes", {0x11, 0x13, 0x11, 0x13}},
                      EchoCase{"FrameDelimiterAndEscapes", {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7E}},
                      EchoCase{"NulCrLf", {0x00, 0x0D, 0x0A, 0x0D, 0x00, 0x0A}},
                      EchoCase{"DefaultStateSettingLine",
                               {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88}},
                      EchoCase{"EveryByteValue", EveryByteValue()}, EchoCase{"Burst64KiB", Burst(64 * 1024)},
                      EchoCase{"Burst4MiB", Burst(4 * 1024 * 1024)}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return info.param.Name; });

TEST_F(LoopbackTest, ReaderThatLagsBehindLosesNothing) {
    Start();
    Line line(Link());
    const Bytes bytes = Burst(4 * 1024 * 1024);
    std::size_t written = 0;
    const Bytes back = line.ExchangeLagging(bytes, written);
    // Without this check a line that took nothing would pass, since an empty result equals an
    // empty expectation.
    ASSERT_GT(written, 0u);
    // Cut to what the line took: had it accepted 100000 of the 4194304 bytes, the first 100000
    // would be expected back.
    const Bytes sent(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
    EXPECT_TRUE(back == sent) << FirstDifference(sent, back);
    // And the line goes on after the jam.
    ExpectEcho(line, EveryByteValue());
}

TEST_F(LoopbackTest, ClosingAndOpeningAgainKeepsTheLine) {
    Start();
    const std::string target = ReadLinkText(Link());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("opening number " + std::to_string(round + 1));
        {
            // Each round closes the test's descriptor at the end of this block. On Linux the
            // master side of a pseudo-terminal sees a hang-up when the last descriptor of the
            // other side closes, which is what the rounds try to provoke.
            Line line(Link());
            ExpectEcho(line, EveryByteValue());
        }
        EXPECT_EQ(ReadLinkText(Link()), target);
    }
    // The line never went through a last close: the tool saw no hang-up and nothing stopped it.
    EXPECT_EQ(Tool->Errors().find("hung up"), std::string::npos) << Tool->Errors();
    // Zero means that the child is still running; an exited one would give its process id.
    EXPECT_EQ(waitpid(Tool->ProcessId(), nullptr, WNOHANG), 0);
}

TEST_F(LoopbackTest, OpeningTwiceAtOnceIsRefusedByTheFirstOpenersLock) {
    Start();
    Line first(Link());
    // TIOCEXCL refuses a second open by a program without root; root gets past it and meets the lock.
    const int second = open(Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (geteuid() == 0) {
        ASSERT_GE(second, 0) << std::strerror(errno);
        // flock locks belong to the open file description, so a second open conflicts with the
        // first even within one process.
        EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);
        close(second);
    } else {
        EXPECT_LT(second, 0);
        EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
    }
    // The refused attempt must not have disturbed the first opener's line.
    ExpectEcho(first, {0x7E, 0x11, 0x13, 0x7E});
}

// ---- stop ----

struct StopCase {
    const char* Name;
    int Signal;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopbackStopTest : public LoopbackTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LoopbackStopTest, SignalEndsTheRunAndRemovesTheLink) {
    Start();
    {
        Line line(Link());
        ExpectEcho(line, {0x7E, 0x00, 0x7E});
    }
    Tool->Signal(GetParam().Signal);
    const auto status = Tool->WaitForExit();
    // Exit code 0 shows that the tool handled the signal and left by itself, as a process killed
    // by a signal has no exit code. In the message, -1 stands for a missing status.
    EXPECT_TRUE(Tool->ExitedWith(0)) << "status " << status.value_or(-1) << "\n" << Tool->Errors();
    EXPECT_FALSE(Exists(Link()));
    EXPECT_NE(Tool->Errors().find("removed " + Link().string()), std::string::npos);
}

// The descriptor stays open across the signal, so the tool must not wait for its user to close the
// line before it ends.
TEST_P(LoopbackStopTest, SignalWhileTheLineIsOpenEndsTheRunToo) {
    Start();
    Line line(Link());
    ExpectEcho(line, {0x7E, 0x00, 0x7E});
    Tool->Signal(GetParam().Signal);
    EXPECT_TRUE(Tool->ExitedWith(0));
    EXPECT_FALSE(Exists(Link()));
}

// By default each of these signals ends a process on the spot, without any cleanup, so a removed
// link proves that the tool caught it.
INSTANTIATE_TEST_SUITE_P(Signals, LoopbackStopTest,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Interrupt", SIGINT},
                                           StopCase{"Hangup", SIGHUP}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.Name; });

TEST_F(LoopbackTest, LinkSomeoneElsePutInItsPlaceStays) {
    Start();
    const fs::path other = Dir.Path() / "other";
    fs::create_symlink("/dev/null", other);
    // The rename swaps the new link in as one step, so the tool can at no moment find the path
    // empty. When it ends it may remove the link only if that still names its own line.
    fs::rename(other, Link());
    Tool->Signal(SIGTERM);
    EXPECT_TRUE(Tool->ExitedWith(0));
    EXPECT_EQ(ReadLinkText(Link()), "/dev/null");
}

TEST_F(LoopbackTest, EndsWhenTheWatchedProcessEnds) {
    // The watched process is not the tool's parent here: the test starts both. The option has to
    // work for any process id it is given.
    HoldingChild watched([] { return true; });
    Start({"--parent-pid", std::to_string(watched.ProcessId())});
    {
        Line line(Link());
        ExpectEcho(line, {0x7E, 0x13, 0x7E});
    }
    watched.Release();
    EXPECT_TRUE(Tool->ExitedWith(0)) << Tool->Errors();
    EXPECT_FALSE(Exists(Link()));
}

TEST_F(LoopbackTest, EndsWhenItsParentIsKilled) {
    // A go-between starts the tool as its own child, watching itself, and then is killed outright: no
    // trap of any shell runs, and the tool still goes and takes its link along.
    int report[2];
    // O_CLOEXEC keeps the tool from inheriting the write end, which would hold the pipe open after
    // the go-between has gone.
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::string link = Link().string();
    const pid_t between = fork();
    if (between == 0) {
        close(report[0]);
        // Taken after the fork, so the tool watches the go-between and not the test process.
        const std::string self = std::to_string(getpid());
        const char* argv[] = {ACPROBE_LOOPBACK, "--quiet",    "--link", link.c_str(),
                              "--parent-pid",   self.c_str(), nullptr};
        pid_t tool = -1;
        // A failure leaves through _exit, which skips the exit handlers and the buffered output
        // that the fork copied from the test process.
        if (posix_spawn(&tool, ACPROBE_LOOPBACK, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            _exit(1);
        if (write(report[1], &tool, sizeof tool) != static_cast<ssize_t>(sizeof tool))
            _exit(1);
        // pause returns after a handled signal, so the loop keeps the go-between alive until it is
        // killed.
        for (;;)
            pause();
    }
    // With the parent's copy closed, a go-between that fails early leaves no writer. poll then
    // reports the hang-up at once, and the read below gets 0 bytes and fails the test without
    // waiting out the limit.
    close(report[1]);
    pid_t tool = -1;
    pollfd p{report[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, static_cast<int>(WAIT_LIMIT.count())), 1);
    ASSERT_EQ(read(report[0], &tool, sizeof tool), static_cast<ssize_t>(sizeof tool));
    close(report[0]);
    ASSERT_TRUE(WaitUntil([&] { return Exists(Link()); }));
    {
        Line line(Link());
        ExpectEcho(line, {0x7E, 0x11, 0x7E});
    }
    kill(between, SIGKILL);
    // Until it is waited for, the killed process stays a zombie that still holds its process id.
    waitpid(between, nullptr, 0);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(Link()); })) << "the link outlived the tool's parent";
    // The tool is not the test's child, so waitpid cannot tell when it ends, and /proc is read
    // instead. The third field of stat is the state: "4711 (tool) S" means still running. A file
    // that cannot be read means gone, and Z means ended but not yet reaped.
    EXPECT_TRUE(WaitUntil([&] {
        std::ifstream stat("/proc/" + std::to_string(tool) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    })) << "the tool outlived its parent";
}

// ---- what it refuses ----

struct StaleLinkCase {
    const char* Name;
    const char* Target; // relative: inside the test's folder
};

void PrintTo(const StaleLinkCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopbackStaleLinkTest : public LoopbackTest, public ::testing::WithParamInterface<StaleLinkCase> {};

TEST_P(LoopbackStaleLinkTest, ReplacesWhatAnEarlierRunLeft) {
    // "gone" becomes a path inside the test's folder where nothing exists, so that link dangles;
    // "/dev/pts/ptmx" is absolute and used as it stands.
    const fs::path target = fs::path(GetParam().Target).is_absolute() ? fs::path(GetParam().Target)
                                                                      : Dir.Path() / GetParam().Target;
    fs::create_symlink(target, Link());
    Start();
    const std::string now = ReadLinkText(Link());
    // The prefix alone would not do, as one of the stale targets also begins with /dev/pts/. The
    // link must have changed as well.
    EXPECT_TRUE(now.starts_with("/dev/pts/") && now != target.string()) << now;
    Line line(Link());
    ExpectEcho(line, {0x7E, 0x7D, 0x7E});
    // The link is the one entry allowed. A helper file or a second link left over from the
    // replacement would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1)
        << "something besides the link was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(StaleLinks, LoopbackStaleLinkTest,
                         ::testing::Values(StaleLinkCase{"LinkToNothing", "gone"},
                                           StaleLinkCase{"LinkToAPseudoTerminal", "/dev/pts/ptmx"}),
                         [](const ::testing::TestParamInfo<StaleLinkCase>& info) { return info.param.Name; });

// Make sets up what stands at the link path before the tool starts, and Unchanged checks it
// afterwards. Both are plain function pointers, so the lambdas can capture nothing and get the
// paths as arguments.
struct OccupiedCase {
    const char* Name;
    void (*Make)(const fs::path& link, const fs::path& dir);
    bool (*Unchanged)(const fs::path& link, const fs::path& dir);
};

void PrintTo(const OccupiedCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopbackOccupiedTest : public LoopbackTest, public ::testing::WithParamInterface<OccupiedCase> {};

TEST_P(LoopbackOccupiedTest, LeavesWhatIsThereAndStops) {
    GetParam().Make(Link(), Dir.Path());
    // Started directly, because Start waits for the link to change and here it must stay as it is.
    LoopbackProcess tool({"--link", Link().string()});
    const auto status = tool.WaitForExit();
    EXPECT_TRUE(tool.ExitedWith(1)) << "status " << status.value_or(-1);
    EXPECT_NE(tool.Errors().find("not replacing " + Link().string()), std::string::npos) << tool.Errors();
    EXPECT_TRUE(GetParam().Unchanged(Link(), Dir.Path()));
}

// A file that cannot be opened reads as an empty string, so a deleted file fails the comparison
// with "keep me".
std::string FileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two links here lead to things that exist and are no pseudo-terminals. That sets them apart
// from the stale links above, which the tool does replace.
INSTANTIATE_TEST_SUITE_P(
    Occupants, LoopbackOccupiedTest,
    ::testing::Values(
        OccupiedCase{"RegularFile",
                     [](const fs::path& link, const fs::path&) { std::ofstream(link) << "keep me"; },
                     [](const fs::path& link, const fs::path&) {
                         // symlink_status does not follow links, so a link put in the file's place
                         // would not pass for the file.
                         return fs::is_regular_file(fs::symlink_status(link)) && FileText(link) == "keep me";
                     }},
        OccupiedCase{
            "Folder",
            [](const fs::path& link, const fs::path&) {
                fs::create_directory(link);
                std::ofstream(link / "inside") << "keep me";
            },
            [](const fs::path& link, const fs::path&) { return FileText(link / "inside") == "keep me"; }},
        OccupiedCase{"LinkToAFile",
                     [](const fs::path& link, const fs::path& dir) {
                         std::ofstream(dir / "real") << "keep me";
                         fs::create_symlink(dir / "real", link);
                     },
                     [](const fs::path& link, const fs::path& dir) {
                         // Both halves matter: the link must still point at the file, and the file
                         // must not have been written through the link.
                         return ReadLinkText(link) == (dir / "real").string() &&
                                FileText(dir / "real") == "keep me";
                     }},
        OccupiedCase{
            "LinkToADevice",
            [](const fs::path& link, const fs::path&) { fs::create_symlink("/dev/null", link); },
            [](const fs::path& link, const fs::path&) { return ReadLinkText(link) == "/dev/null"; }}),
    [](const ::testing::TestParamInfo<OccupiedCase>& info) { return info.param.Name; });

struct CommandLineCase {
    const char* Name;
    std::vector<std::string> Args; // "LINK" stands for the link path
    int ExitCode;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopbackCommandLineTest : public LoopbackTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(LoopbackCommandLineTest, BadStartMakesNoLink) {
    std::vector<std::string> args = GetParam().Args;
    for (std::string& arg : args) {
        // The folder is made anew for each test, while the parameters are fixed beforehand, so the
        // real path goes in here. Only whole arguments match: "--link=" stays as it is.
        if (arg == "LINK")
            arg = Link().string();
        else if (arg == "MISSING/LINK")
            arg = (Dir.Path() / "missing" / "com2").string();
    }
    LoopbackProcess tool(args);
    const auto status = tool.WaitForExit();
    EXPECT_TRUE(tool.ExitedWith(GetParam().ExitCode)) << "status " << status.value_or(-1) << "\n"
                                                      << tool.Errors();
    EXPECT_FALSE(tool.Errors().empty());
    // The whole folder must be empty, which also rules out that the tool created the missing
    // folder to make room for its link.
    EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

// Exit code 2 goes with a command line that is wrong in itself, 1 with a well-formed one whose
// link cannot be made.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LoopbackCommandLineTest,
    ::testing::Values(CommandLineCase{"Nothing", {}, 2}, CommandLineCase{"LinkWithoutPath", {"--link"}, 2},
                      CommandLineCase{"EmptyLink", {"--link="}, 2},
                      CommandLineCase{"UnknownOption", {"--link", "LINK", "--baud", "1200"}, 2},
                      CommandLineCase{"ParentPidNotANumber", {"--link", "LINK", "--parent-pid", "abc"}, 2},
                      CommandLineCase{"ParentPidZero", {"--link", "LINK", "--parent-pid", "0"}, 2},
                      CommandLineCase{"LinkInAMissingFolder", {"--link", "MISSING/LINK"}, 1}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.Name; });

TEST_F(LoopbackTest, WatchingAProcessThatHasEndedIsAFailedStart) {
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    // Waiting reaps the child, so its process id no longer names even a zombie when the tool looks
    // for it.
    waitpid(ended, nullptr, 0);
    LoopbackProcess tool({"--link", Link().string(), "--parent-pid", std::to_string(ended)});
    EXPECT_TRUE(tool.ExitedWith(1)) << tool.Errors();
    EXPECT_FALSE(Exists(Link()));
}

} // namespace
