// The adapter behind COM2 is pulled while the port is open and comes back at the same path: what the
// operator sees in the window.
#include "LineBehindLink.h"
#include "MainWindowFixture.h"
#include "StuckFileSystem.h"

#include <QComboBox>
#include <QLineEdit>

#include <ctime>
#include <sys/file.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes VERSION_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};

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

} // namespace

namespace {

// A typed path on a file system that does not answer: the open is refused after its bounded wait and
// the window answers again (ticks, clicks); a second try while the first look still waits is refused
// at once.
TEST_F(MainWindowTest, APathWhoseFileSystemDoesNotAnswerLeavesTheWindowAnswering) {
    StuckFileSystem stuck;
    if (!stuck.Why().empty())
        GTEST_SKIP() << stuck.Why();
    auto* selector = static_cast<QComboBox*>(Window->ComboBox1->Widget());
    selector->lineEdit()->setText(QString::fromStdString(stuck.Path("ttyUSB0")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        Click(Window->Button4);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
        Messages.Shown.clear();
        EXPECT_TRUE(WaitForTicks(3)) << "the window stopped ticking";
        EXPECT_TRUE(Window->ComboBox1->Enabled());
    }
    Click(Window->Button1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
}

} // namespace
