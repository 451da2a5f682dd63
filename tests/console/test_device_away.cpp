// The adapter behind COM2 is pulled while the port is open and comes back at the same path: what the
// operator sees in the window.
#include "LineBehindLink.h"
#include "MainWindowFixture.h"
#include "StuckFileSystem.h"

#include <QComboBox>
#include <QLineEdit>

#include <ctime>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Whether the window answers while something long runs on its thread: a timer of the test's own fires
// every 20 ms and asks the window to repaint; what happens while Running holds is counted: the fires,
// and the paints that follow a fire's request. (Without events processed during the long thing, both
// stay 0.)
class AnsweringProbe : public QObject {
public:
    explicit AnsweringProbe(QWidget* window) : Window(window) {
        Window->installEventFilter(this);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            if (!Running)
                return;
            ++Fires;
            PaintAsked = true;
            Window->update();
        });
        Timer.start(20);
    }
    ~AnsweringProbe() override { Window->removeEventFilter(this); }
    AnsweringProbe(const AnsweringProbe&) = delete;
    AnsweringProbe& operator=(const AnsweringProbe&) = delete;

    // From now on Running holds while a tick of timer runs (its handler included); LongestTick is the
    // most fires seen during one tick that has ended.
    void WatchTicks(QTimer* timer) {
        timer->installEventFilter(this);
        Ticks = timer;
        QObject::connect(timer, &QTimer::timeout, this, [this] { // after the window's own handler
            LongestTick = std::max(LongestTick, Fires - FiresAtTickStart);
            Running = false;
        });
    }

    bool Running = false;
    int Fires = 0;
    int Paints = 0;
    int LongestTick = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Window && event->type() == QEvent::Paint && Running && PaintAsked) {
            ++Paints;
            PaintAsked = false;
        }
        if (watched == Ticks && event->type() == QEvent::Timer) {
            Running = true;
            FiresAtTickStart = Fires;
        }
        return false;
    }

private:
    QWidget* Window;
    QTimer Timer;
    QObject* Ticks = nullptr;
    int FiresAtTickStart = 0;
    bool PaintAsked = false;
};

// What the look at a path whose file system does not answer says, and what a try while it is stuck says.
const char* const NO_ANSWER = "its file system did not answer within 2 s";
const char* const STILL_LOOKING = "an earlier look at it still waits for its file system to answer";

const Bytes VERSION_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::chrono::nanoseconds ProcessCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class DeviceAwayTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        RouteCom2(Line.Path());
        Click(Window->Button4);
        ASSERT_NE(Window->PortHandle(), nullptr);
        Line.Pull();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->PortAway(); }, WAIT_MS));
    }

    LineBehindLink Line;
};

TEST_F(DeviceAwayTest, CommandsAreRefusedAsWithNoPortOpenAndTheSelectorStaysGreyed) {
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_FALSE(Window->ComboBox1->Enabled()) << "the port is not closed: its selector stays greyed out";
    const std::string before = Log();
    for (TButton* command : {Window->Button1, Window->Button2, Window->Button3}) {
        SCOPED_TRACE(command->Widget()->objectName().toStdString());
        Click(command);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
        Messages.Shown.clear();
    }
    EXPECT_EQ(Log(), before);
}

// While away the window ticks as ever, looking for the device at most twice a second: the program's
// CPU time stays a small part of the time passing (a busy loop would take all of it).
TEST_F(DeviceAwayTest, WaitingTakesNoMoreThanIdleTicking) {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = ProcessCpuTime();
    ASSERT_TRUE(WaitForTicks(40)); // two seconds
    const auto wallTaken = std::chrono::steady_clock::now() - wall;
    const auto cpuTaken = ProcessCpuTime() - cpu;
    EXPECT_LT(cpuTaken, wallTaken / 4)
        << "CPU " << cpuTaken.count() << " ns in " << wallTaken.count() << " ns";
    EXPECT_TRUE(Window->PortAway());
}

TEST_F(DeviceAwayTest, ALineBackAtThePathIsOpenedByItselfAndCarriesCommands) {
    PtyPeer& back = Line.PlugIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->PortHandle() != nullptr; }, WAIT_MS));
    EXPECT_FALSE(Window->PortAway());
    Click(Window->Button3);
    EXPECT_EQ(back.Receive(VERSION_LINE.size()), VERSION_LINE);
    EXPECT_TRUE(Log().ends_with("\r\n发：7E 7D 20 7D 20 F1 7D 20 7D 20 F1 ")) << Log();
    back.Send(Bytes{0x7E, 0x10});
    EXPECT_TRUE(WaitForLog("\r\n收：7E 10 ")) << Log();
    EXPECT_TRUE(Messages.Shown.empty());
    Click(Window->Button6);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
}

TEST_F(DeviceAwayTest, ClosingStopsTheWaitingAndFreesTheSelector) {
    Click(Window->Button6);
    EXPECT_FALSE(Window->PortAway());
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    PtyPeer& back = Line.PlugIn();
    ASSERT_TRUE(WaitForTicks(30)); // three looks' time
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_EQ(flock(back.SlaveFd(), LOCK_EX | LOCK_NB), 0) << "the closed port took the new line";
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(DeviceAwayTest, OpeningWhileAwayTriesAtOnce) {
    Click(Window->Button4);
    ASSERT_EQ(Messages.Shown.size(), 1u) << "nothing at the path yet";
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    EXPECT_TRUE(Window->PortAway());
    Line.PlugIn();
    Click(Window->Button4);
    EXPECT_NE(Window->PortHandle(), nullptr);
    EXPECT_EQ(Messages.Shown.size(), 1u);
}

// The adapter's path leads, once it is gone, into a file system that does not answer: the look at it
// waits on the window's timer tick, and the window answers meanwhile (timers, repaints); the look gives
// up after its bounded wait and the port stays away. An operator's try while that look is still stuck
// is refused at once, each saying why.
TEST_F(DeviceAwayTest, ALookAtAPathThatHangsLeavesTheWindowAnswering) {
    StuckFileSystem stuck;
    if (!stuck.Why().empty())
        GTEST_SKIP() << stuck.Why();
    ASSERT_EQ(symlink(stuck.Path("ttyUSB0").c_str(), Line.Path().c_str()), 0) << std::strerror(errno);
    AnsweringProbe probe(Window->Widget());
    probe.WatchTicks(Window->Widget()->findChild<QTimer*>("Timer1"));
    testing::internal::CaptureStderr();
    const bool answered = QTest::qWaitFor([&] { return probe.LongestTick >= 3; }, WAIT_MS);
    const std::string looked = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered) << "the window's own timer never fired during a tick";
    EXPECT_GT(probe.Paints, 0) << "the window never repainted during a tick";
    EXPECT_NE(looked.find("cannot open " + Line.Path() + ": " + NO_ANSWER), std::string::npos) << looked;
    EXPECT_TRUE(Window->PortAway());
    EXPECT_TRUE(Messages.Shown.empty()) << "a look shows nothing";

    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Click(Window->Button4);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
        Messages.Shown.clear();
    }
    const std::string tried = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(tried, "cannot open " + Line.Path() + ": " + STILL_LOOKING), 2u) << tried;
    EXPECT_TRUE(Window->PortAway());
}

} // namespace

namespace {

// A typed path on a file system that does not answer: while the open waits, the window answers (its
// timers fire, it repaints, its own receive timer ticks); the open is refused after about 2 s with the
// operator's box and the reason on standard error. Tries while the first look still waits are refused
// at once, each saying why.
TEST_F(MainWindowTest, APathWhoseFileSystemDoesNotAnswerLeavesTheWindowAnswering) {
    StuckFileSystem stuck;
    if (!stuck.Why().empty())
        GTEST_SKIP() << stuck.Why();
    const std::string path = stuck.Path("ttyUSB0");
    auto* selector = static_cast<QComboBox*>(Window->ComboBox1->Widget());
    selector->lineEdit()->setText(QString::fromStdString(path));
    AnsweringProbe probe(Window->Widget());
    QSignalSpy ticks(Window->Widget()->findChild<QTimer*>("Timer1"), &QTimer::timeout);
    for (const char* expected : {NO_ANSWER, STILL_LOOKING, STILL_LOOKING}) {
        SCOPED_TRACE(expected);
        const int ticksBefore = static_cast<int>(ticks.count());
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        probe.Running = true;
        Click(Window->Button4);
        probe.Running = false;
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
        Messages.Shown.clear();
        EXPECT_EQ(Occurrences(said, "cannot open " + path + ": " + expected), 1u) << said;
        if (expected == NO_ANSWER) {
            EXPECT_GE(took, std::chrono::milliseconds(1500)) << "refused before its file system had 2 s";
            EXPECT_LT(took, WAIT_LIMIT);
            EXPECT_GE(probe.Fires, 3) << "the window's timers did not fire while the open waited";
            EXPECT_GT(probe.Paints, 0) << "the window did not repaint while the open waited";
            EXPECT_GT(ticks.count(), ticksBefore) << "the receive timer did not tick while the open waited";
        }
        EXPECT_TRUE(WaitForTicks(3)) << "the window stopped ticking";
        EXPECT_TRUE(Window->ComboBox1->Enabled());
    }
    Click(Window->Button1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
}

} // namespace
