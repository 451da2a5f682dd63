// The adapter behind COM2 is pulled while the port is open and comes back at the same path, and opens
// that wait for a file system that does not answer: what the operator sees in the window. The window's
// thread runs no nested event loop and is never held for the file system: what the operator does
// meanwhile is handled afterwards, in order.
#include "LineBehindLink.h"
#include "MainWindowFixture.h"
#include "StuckFileSystem.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>

#include <ctime>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// How each of the window's receive ticks goes: how long its handler held the thread at most, and
// whether any other event ran inside one (a nested event loop). A timer of the probe's own fires every
// 20 ms; without a nested loop it never fires during a tick.
class TickProbe : public QObject {
public:
    explicit TickProbe(QTimer* ticks) : Ticks(ticks) {
        Ticks->installEventFilter(this);
        QObject::connect(Ticks, &QTimer::timeout, this, [this] { // after the window's own handler
            if (InTick)
                Longest = std::max(Longest, Clock::now() - TickStart);
            InTick = false;
        });
        QObject::connect(&Other, &QTimer::timeout, [this] { FiresInsideTicks += InTick ? 1 : 0; });
        Other.start(20);
    }

    Clock::duration Longest{};
    int FiresInsideTicks = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Ticks && event->type() == QEvent::Timer) {
            InTick = true;
            TickStart = Clock::now();
        }
        return false;
    }

private:
    QTimer* Ticks;
    QTimer Other;
    bool InTick = false;
    Clock::time_point TickStart{};
};

const char* const NO_ANSWER = "its file system did not answer within 2 s";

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
        ClickOpen();
        ASSERT_NE(Window->PortHandle(), nullptr);
        Line.Pull();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->PortAway(); }, WAIT_MS));
    }

    QTimer* ReceiveTimer() const { return Window->Widget()->findChild<QTimer*>("Timer1"); }

    LineBehindLink Line;
};

TEST_F(DeviceAwayTest, CommandsAreRefusedAsWithNoPortOpenAndTheSelectorStaysGreyed) {
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_FALSE(Window->ComboBox1->Enabled()) << "the port is not closed: its selector stays greyed out";
    EXPECT_NE(Window->PortNotOpenReason().find("com2 is away"), std::string::npos)
        << Window->PortNotOpenReason();
    const std::string before = Log();
    for (TButton* command : {Window->Button1, Window->Button2, Window->Button3}) {
        SCOPED_TRACE(command->Widget()->objectName().toStdString());
        Click(command);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
        EXPECT_EQ(Messages.Shown[0].Detail, Window->PortNotOpenReason()) << "the box says why under its text";
        Messages.Shown.clear();
    }
    EXPECT_EQ(Log(), before);
}

// While away the window ticks as ever, looking for the device at most twice a second: the program's
// CPU time stays a small part of the time passing (a busy loop would take all of it).
TEST_F(DeviceAwayTest, WaitingTakesNoMoreThanIdleTicking) {
    const auto wall = Clock::now();
    const auto cpu = ProcessCpuTime();
    ASSERT_TRUE(WaitForTicks(40)); // two seconds
    const auto wallTaken = Clock::now() - wall;
    const auto cpuTaken = ProcessCpuTime() - cpu;
    EXPECT_LT(cpuTaken, wallTaken / 4)
        << "CPU " << cpuTaken.count() << " ns in " << wallTaken.count() << " ns";
    EXPECT_TRUE(Window->PortAway());
}

TEST_F(DeviceAwayTest, ALineBackAtThePathIsOpenedByItselfAndCarriesCommands) {
    PtyPeer& back = Line.PlugIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->PortHandle() != nullptr; }, WAIT_MS));
    EXPECT_FALSE(Window->PortAway());
    EXPECT_EQ(Window->PortNotOpenReason(), "");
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
    ClickOpen();
    ASSERT_EQ(Messages.Shown.size(), 1u) << "nothing at the path yet";
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    EXPECT_TRUE(Window->PortAway());
    Line.PlugIn();
    ClickOpen();
    EXPECT_NE(Window->PortHandle(), nullptr);
    EXPECT_EQ(Messages.Shown.size(), 1u);
}

// The adapter's path leads, once it is gone, into a file system that does not answer: the look at it
// waits on a helper, and the window's thread is never held for it (no tick lasts anywhere near the
// file system's 2 s, and nothing runs inside a tick); the look gives up after 2 s, says why, and the
// port stays away. An operator's try while that look still waits is refused at once, saying why.
TEST_F(DeviceAwayTest, ALookAtAPathThatHangsNeverHoldsTheWindow) {
    StuckFileSystem stuck;
    if (!stuck.Why().empty())
        GTEST_SKIP() << stuck.Why();
    ASSERT_EQ(symlink(stuck.Path("ttyUSB0").c_str(), Line.Path().c_str()), 0) << std::strerror(errno);
    TickProbe probe(ReceiveTimer());
    testing::internal::CaptureStderr();
    const bool lookWaited = QTest::qWaitFor([&] { return Window->PortObject().LookWaits(); }, WAIT_MS);
    if (lookWaited)
        Click(Window->Button4);
    const auto tried = Messages.Shown;
    Messages.Shown.clear();
    const bool gaveUp = QTest::qWaitFor([&] { return !Window->PortObject().LookWaits(); }, WAIT_MS);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lookWaited);
    ASSERT_TRUE(gaveUp);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].Text, "打开串口失败!");
    EXPECT_EQ(Occurrences(said, "cannot open the port: an earlier open of it still waits for its device"), 1u)
        << said;
    EXPECT_EQ(Occurrences(said, "cannot open " + Line.Path() + ": " + NO_ANSWER), 1u) << said;
    EXPECT_LT(probe.Longest, std::chrono::seconds(1)) << "a tick held the window";
    EXPECT_EQ(probe.FiresInsideTicks, 0) << "events ran inside a tick";
    EXPECT_TRUE(Window->PortAway());
    EXPECT_TRUE(Messages.Shown.empty()) << "a look shows nothing";
}

// ---- opens that wait ----

class SlowOpenTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!Stuck.Why().empty())
            GTEST_SKIP() << Stuck.Why();
        Path = Stuck.Path("ttyUSB0");
        static_cast<QComboBox*>(Window->ComboBox1->Widget())
            ->lineEdit()
            ->setText(QString::fromStdString(Path));
    }

    QTimer* ReceiveTimer() const { return Window->Widget()->findChild<QTimer*>("Timer1"); }

    StuckFileSystem Stuck;
    std::string Path;
};

// A typed path on a file system that does not answer: the click returns at once with the port opening
// (commands refused as with no port, nothing logged), the window goes on ticking and is never held; the
// refusal comes after 2 s with the operator's box and the reason on standard error, which the port
// gives as its reason afterwards. A try while the first look still waits is refused at once.
TEST_F(SlowOpenTest, NeverHoldsTheWindowAndIsRefusedWhenItsResultComes) {
    TickProbe probe(ReceiveTimer());
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    Click(Window->Button4);
    const auto clickTook = Clock::now() - start;
    const bool openingAfterClick = Window->PortOpening();
    const auto shownAfterClick = Messages.Shown.size();
    const std::string reasonWhileOpening = Window->PortNotOpenReason();
    const bool selectorGreyed = !Window->ComboBox1->Enabled();
    const std::string logBefore = Log();
    Click(Window->Button1);
    const auto refusedCommand = Messages.Shown;
    Messages.Shown.clear();
    const bool refused = QTest::qWaitFor([&] { return !Messages.Shown.empty(); }, WAIT_MS);
    const auto took = Clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_LT(clickTook, std::chrono::seconds(1)) << "the click held the window";
    EXPECT_TRUE(openingAfterClick);
    EXPECT_EQ(shownAfterClick, 0u);
    EXPECT_EQ(reasonWhileOpening, "the open of " + Path + " still waits for its device");
    EXPECT_TRUE(selectorGreyed);
    ASSERT_EQ(refusedCommand.size(), 1u);
    EXPECT_EQ(refusedCommand[0].Text, "请打开COM口.");
    EXPECT_EQ(refusedCommand[0].Detail, reasonWhileOpening);
    EXPECT_EQ(Log(), logBefore);
    ASSERT_TRUE(refused);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "refused before its file system had 2 s";
    const std::string reason = "cannot open " + Path + ": " + NO_ANSWER;
    EXPECT_EQ(Occurrences(said, reason), 1u) << said;
    EXPECT_EQ(Window->PortNotOpenReason(), reason);
    EXPECT_EQ(Messages.Shown[0].Detail, reason);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_LT(probe.Longest, std::chrono::seconds(1)) << "a tick held the window";
    EXPECT_EQ(probe.FiresInsideTicks, 0) << "events ran inside a tick";

    Messages.Shown.clear();
    testing::internal::CaptureStderr();
    ClickOpen();
    const std::string again = testing::internal::GetCapturedStderr();
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    const std::string stillWaits =
        "cannot open " + Path + ": an earlier look at it still waits for its file system to answer";
    EXPECT_EQ(Occurrences(again, stillWaits), 1u) << again;
    EXPECT_EQ(Messages.Shown[0].Detail, stillWaits);
}

// "关闭端口" abandons an open that waits: the port is closed at once and the selector free, and the
// open's result, when it comes, shows nothing and opens nothing; another device opens meanwhile.
TEST_F(SlowOpenTest, ClosingAbandonsItAndItsResultShowsNothing) {
    const PtyPeer line;
    Click(Window->Button4);
    ASSERT_TRUE(Window->PortOpening());
    Click(Window->Button6);
    EXPECT_FALSE(Window->PortOpening());
    EXPECT_FALSE(PortInUse(Window->PortObject()));
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_EQ(Window->PortNotOpenReason(), "");
    static_cast<QComboBox*>(Window->ComboBox1->Widget())
        ->lineEdit()
        ->setText(QString::fromStdString(line.Path()));
    ClickOpen();
    EXPECT_NE(Window->PortHandle(), nullptr) << "another device was held back";
    ASSERT_TRUE(WaitForTicks(60)); // past the abandoned open's 2 s
    EXPECT_TRUE(Messages.Shown.empty());
    EXPECT_NE(Window->PortHandle(), nullptr);
}

// A click, typing "77" into a field and closing the window, all made while an open waits, are each
// handled after the open's click, in the order made, before the open's late result; nothing is lost.
TEST_F(SlowOpenTest, InputMadeMeanwhileIsHandledAfterwardsInOrder) {
    QWidget* open = Window->Button4->Widget();
    QWidget* send = Window->Button1->Widget();
    QWidget* field = Window->Edit2->Widget();
    const auto post = [](QWidget* to, QEvent* event) { QCoreApplication::postEvent(to, event); };
    const auto postClick = [&](QWidget* button) {
        const QPointF at = QRectF(button->rect()).center();
        post(button, new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                                     Qt::LeftButton, Qt::NoModifier));
        post(button, new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                                     Qt::NoButton, Qt::NoModifier));
    };
    Window->Edit2->SetText("");
    postClick(open);
    for (const QChar digit : QString("77")) {
        post(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, digit));
        post(field, new QKeyEvent(QEvent::KeyRelease, Qt::Key_7, Qt::NoModifier, digit));
    }
    postClick(send);
    QCoreApplication::postEvent(Window->Widget()->windowHandle(),
                                new QCloseEvent); // as the window system asks
    ASSERT_TRUE(QTest::qWaitFor([&] { return Messages.Shown.size() >= 2; }, WAIT_MS));
    EXPECT_EQ(Window->Edit2->Text(), "77");
    EXPECT_FALSE(Window->Widget()->isVisible()) << "the close was lost";
    ASSERT_EQ(Messages.Shown.size(), 2u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.") << "the send, made while the open waited";
    EXPECT_EQ(Messages.Shown[1].Text, "打开串口失败!") << "the open's result, after";
}

} // namespace
