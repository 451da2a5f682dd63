/*
 * Drives the main window through its own controls and checks what the operator would notice: the
 * message boxes, the log text and the bytes that arrive at a peer on the serial line. The first
 * tests run with no open port or try to open one, so their outcome is read from the recorded
 * messages. The later ones share a fixture that has already opened COM2 on a pseudo-terminal, and
 * compare complete frames byte for byte. Messages and peer bytes pile up within a test, so a loop
 * has to clear the messages and read each whole frame before its next round.
 */
#include "MainWindowFixture.h"
#include "PtyPeer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWheelEvent>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- commands while no port is open, and bad fields ----

TEST_F(MainWindowTest, ListChangeWithNoPortOpenAsksForThePortAndKeepsTheSelection) {
    // Text put in the log beforehand shows that the refused command neither adds to the log nor
    // clears it.
    Window->Memo1->AppendText("kept");
    PressInList(Window->ComboBox2, Qt::Key_Down);
    // The selection stays where the operator moved it, although nothing could be sent.
    EXPECT_EQ(Window->ComboBox2->ItemIndex(), 1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
    EXPECT_EQ(Messages.Shown[0].Caption, SUITE_TITLE);
    EXPECT_EQ(Messages.Shown[0].Icon, MessageIcon::None);
    EXPECT_EQ(Log(), "kept");
}

TEST_F(MainWindowTest, WheelOverAListIsTheOperatorsChangeButASelectionFromCodeIsNot) {
    // Moving the selection from code must stay silent; otherwise setting up the lists would
    // already send commands or raise boxes.
    Window->ComboBox4->SetItemIndex(3);
    EXPECT_TRUE(Messages.Shown.empty());
    QWidget* list = Window->ComboBox4->Widget();
    list->setFocus();
    const QPointF inside(10, 10);
    // An angle delta of -120 is one notch towards the user, which moves the selection one entry
    // down, from 3 to 4.
    QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    EXPECT_EQ(Window->ComboBox4->ItemIndex(), 4);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
}

// One bad or good field paired with one command. Pointers to members let the table name the
// controls without needing the window; each is resolved against it inside the loop.
struct FieldErrorCase {
    const char* Name;
    TEdit* TForm1::*Field;
    QString Text;
    TButton* TForm1::*Command;
    std::string Message; // empty: the fields are fine, so the command asks for the port
};

// No port is open here, so the box tells how far the command got: a complaint about an integer
// means it stopped at the fields, the request for a port means the fields it reads were accepted.
// The model field counts only for set state, so "abc" there still lets both queries reach the port
// check.
TEST_F(MainWindowTest, BadFieldsAreReportedBeforeThePortIsChecked) {
    const std::vector<FieldErrorCase> cases{
        {"letters in the host field", &TForm1::Edit1, "abc", &TForm1::Button1,
         "'abc' is not a valid integer value."},
        {"an empty controller field", &TForm1::Edit2, "", &TForm1::Button2,
         "'' is not a valid integer value."},
        {"a trailing blank", &TForm1::Edit1, "7 ", &TForm1::Button3, "'7 ' is not a valid integer value."},
        {"a bad model field stops set state", &TForm1::Edit3, "abc", &TForm1::Button1,
         "'abc' is not a valid integer value."},
        {"a bad model field does not hinder get settings", &TForm1::Edit3, "abc", &TForm1::Button2, ""},
        {"a bad model field does not hinder get version", &TForm1::Edit3, "abc", &TForm1::Button3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Shown.clear();
        // All cases share one window, so every field goes back to a valid number first; a bad
        // value left from the previous case could be the one reported instead.
        Window->Edit1->SetText("0");
        Window->Edit2->SetText("0");
        Window->Edit3->SetText("0");
        TypeInto(Window->*c.Field, c.Text);
        Click(Window->*c.Command);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        if (c.Message.empty()) {
            EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
            EXPECT_EQ(Messages.Shown[0].Icon, MessageIcon::None);
        } else {
            EXPECT_EQ(Messages.Shown[0].Text, c.Message);
            EXPECT_EQ(Messages.Shown[0].Icon, MessageIcon::Error);
        }
        EXPECT_EQ(Messages.Shown[0].Caption, SUITE_TITLE);
        EXPECT_EQ(Log(), "");
    }
}

TEST_F(MainWindowTest, OnlyTheFirstBadFieldIsReported) {
    // Both fields are bad, yet one click must give one box, about the host field.
    Window->Edit1->SetText("q1");
    Window->Edit2->SetText("y2");
    Click(Window->Button1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "'q1' is not a valid integer value.");
}

// ---- opening ----

TEST_F(MainWindowTest, FailedOpenIsReportedUnderTheWindowsCaption) {
    RouteCom2("/nonexistent/acprobe-test-port");
    ClickOpen();
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    // This box carries the window's own caption, while the request for a port and the field errors
    // appear under the application title.
    EXPECT_EQ(Messages.Shown[0].Caption, Window->Caption());
    EXPECT_EQ(Messages.Shown[0].Icon, MessageIcon::None);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_EQ(Window->PortHandle(), nullptr);
}

TEST_F(MainWindowTest, TypedTextThatNamesNoDeviceFailsAndAnEntryNameTypedInAnyCaseOpensIt) {
    PtyPeer peer;
    setenv("ACPROBE_COM1", peer.Path().c_str(), 1);
    auto* selector = static_cast<QComboBox*>(Window->ComboBox1->Widget());

    // Selecting everything first makes the typed text replace the current entry instead of adding
    // to it.
    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), "COM9");
    ClickOpen();
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    EXPECT_EQ(Window->PortHandle(), nullptr);

    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), "com1");
    ClickOpen();
    // The count is still 1 from the failed attempt, as the messages were not cleared: the second
    // open added no box.
    EXPECT_EQ(Messages.Shown.size(), 1u);
    EXPECT_NE(Window->PortHandle(), nullptr);
    EXPECT_FALSE(Window->ComboBox1->Enabled());
}

TEST_F(MainWindowTest, PortHeldByAnotherProgramCannotBeOpened) {
    PtyPeer peer;
    RouteCom2(peer.Path());
    // A flock belongs to the open file description, so this separate open conflicts with the
    // window's even though both are in the same process. O_NOCTTY keeps the terminal from becoming
    // the test's controlling one.
    const int other = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ClickOpen();
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
    // Closing the only descriptor releases the lock, so the same click now succeeds and the
    // message count stays at 1.
    close(other);
    ClickOpen();
    EXPECT_EQ(Messages.Shown.size(), 1u);
    EXPECT_NE(Window->PortHandle(), nullptr);
}

// ---- end to end with a peer on the line ----

class ConnectedWindowTest : public MainWindowTest {
protected:
    // The route must be set before the click that opens the port. A fatal failure here makes
    // GoogleTest skip the test body, so the tests below can rely on an open port and an empty
    // message list.
    void SetUp() override {
        MainWindowTest::SetUp();
        RouteCom2(Peer.Path());
        ClickOpen();
        ASSERT_NE(Window->PortHandle(), nullptr);
        ASSERT_TRUE(Messages.Shown.empty());
    }

    // Constructed with the fixture, before SetUp runs, so its path is ready for the route.
    PtyPeer Peer;
};

TEST_F(ConnectedWindowTest, OpeningGreysOutThePortSelectorAndClosingFreesIt) {
    EXPECT_FALSE(Window->ComboBox1->Enabled());
    ClickOpen(); // a second open changes nothing
    EXPECT_FALSE(Window->ComboBox1->Enabled());
    Click(Window->Button6);
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    Click(Window->Button6); // a second close does nothing
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(ConnectedWindowTest, TemperatureChangeSendsTheStateAndTheReplyIsLogged) {
    PressInList(Window->ComboBox4, Qt::Key_Down);
    ASSERT_EQ(Window->ComboBox4->Text(), "25（1001）");
    // After the flag 7E, a value below 20 hex travels as 7D followed by the value xor 20, so 7D 20
    // is a zero. The temperature code 1001 is the high half of 98, and the last byte is the sum of
    // the values: 0+0+0+98+0 = 98.
    const Bytes line{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x98, 0x7D, 0x20, 0x98};
    EXPECT_EQ(Peer.Receive(line.size()), line);
    // The log shows the bytes as they went out, escapes included.
    EXPECT_EQ(Log(), "\r\n发：7E 7D 20 7D 20 7D 20 98 7D 20 98 ");

    Peer.Send(Bytes{0x7E, 0x01, 0x02, 0x03});
    // The reply arrives asynchronously, so the log is waited for, not read at once.
    EXPECT_TRUE(WaitForLog("\r\n收：7E 01 02 03 ")) << Log();
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(ConnectedWindowTest, EveryListChangeAndTheButtonSendTheCurrentState) {
    struct Step {
        const char* Name;
        std::function<void()> Act;
        Bytes Line;
    };
    // The steps build on one another, so their order matters. Mode turns 88 into 89, and power off
    // clears the 08 bit, giving 81. Fan low makes the next value 01, with sum 82; angle 2 makes it
    // 11, sent as 7D 31, with sum 92.
    const std::vector<Step> steps{
        {"set state button",
         [&] { Click(Window->Button1); },
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88}},
        {"mode to dehumidifying",
         [&] { PressInList(Window->ComboBox2, Qt::Key_Down); },
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x89, 0x7D, 0x20, 0x89}},
        {"power off",
         [&] { PressInList(Window->ComboBox3, Qt::Key_Up); },
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x81, 0x7D, 0x20, 0x81}},
        {"fan low",
         [&] { PressInList(Window->ComboBox5, Qt::Key_Down); },
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x81, 0x7D, 0x21, 0x82}},
        {"angle 2",
         [&] { PressInList(Window->ComboBox6, Qt::Key_Down); },
         {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x81, 0x7D, 0x31, 0x92}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Act();
        EXPECT_EQ(Peer.Receive(step.Line.size()), step.Line);
    }
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(ConnectedWindowTest, QueriesCarryTheAddressesAndClearEmptiesTheLog) {
    TypeInto(Window->Edit1, "1");
    TypeInto(Window->Edit2, "2");
    Click(Window->Button2);
    // Host 1 and controller 2 are followed by F0 for settings, or F1 for the version, and two
    // zeros. The sums are 1+2+F0 = F3 and 1+2+F1 = F4.
    const Bytes settings{0x7E, 0x7D, 0x21, 0x7D, 0x22, 0xF0, 0x7D, 0x20, 0x7D, 0x20, 0xF3};
    EXPECT_EQ(Peer.Receive(settings.size()), settings);
    Click(Window->Button3);
    const Bytes version{0x7E, 0x7D, 0x21, 0x7D, 0x22, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF4};
    EXPECT_EQ(Peer.Receive(version.size()), version);
    EXPECT_EQ(Log(), "\r\n发：7E 7D 21 7D 22 F0 7D 20 7D 20 F3 \r\n发：7E 7D 21 7D 22 F1 7D 20 7D 20 F4 ");

    Click(Window->Button5);
    EXPECT_EQ(Log(), "");
    Click(Window->Button1);
    // Even in an empty log an entry begins with its own line break.
    EXPECT_TRUE(Log().starts_with("\r\n发：7E ")) << Log();
}

// The host field in each integer form it accepts, as the byte that goes on the line (set state with the
// other fields and lists at their defaults).
TEST_F(ConnectedWindowTest, TheHostFieldReachesTheLineAsItsLowByte) {
    struct HostCase {
        QString Field;
        Bytes Line;
    };
    // The value after the flag is the host's low byte: 256 becomes 0 and -1 becomes FF. FF needs
    // no escape, so that frame is one byte shorter, and its sum FF+88 = 187 keeps only 87. For
    // $1F, 1F xor 20 gives 3F and the sum is A7.
    const std::vector<HostCase> cases{
        {"$1F", {0x7E, 0x7D, 0x3F, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0xA7}},
        {"0x1F", {0x7E, 0x7D, 0x3F, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0xA7}},
        {"256", {0x7E, 0x7D, 0x20, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x88}},
        {" 7", {0x7E, 0x7D, 0x27, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x8F}},
        {"-1", {0x7E, 0xFF, 0x7D, 0x20, 0x7D, 0x20, 0x88, 0x7D, 0x20, 0x87}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field.toStdString());
        TypeInto(Window->Edit1, c.Field);
        Click(Window->Button1);
        EXPECT_EQ(Peer.Receive(c.Line.size()), c.Line);
    }
    EXPECT_TRUE(Messages.Shown.empty());
}

// A bad field stops the command even with a port open: nothing is logged and nothing reaches the line.
TEST_F(ConnectedWindowTest, ABadFieldSendsNothingWhileThePortIsOpen) {
    struct BadFieldCase {
        TEdit* TForm1::*Field;
        TButton* TForm1::*Command;
    };
    // The model field is paired only with set state, because the two queries do not read it.
    const std::vector<BadFieldCase> cases{
        {&TForm1::Edit1, &TForm1::Button1}, {&TForm1::Edit2, &TForm1::Button1},
        {&TForm1::Edit3, &TForm1::Button1}, {&TForm1::Edit1, &TForm1::Button2},
        {&TForm1::Edit2, &TForm1::Button2}, {&TForm1::Edit1, &TForm1::Button3},
        {&TForm1::Edit2, &TForm1::Button3},
    };
    for (const auto& c : cases) {
        TEdit* field = Window->*c.Field;
        TButton* command = Window->*c.Command;
        SCOPED_TRACE(field->Name() + " with " + command->Name());
        Messages.Shown.clear();
        TypeInto(field, "x");
        Click(command);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "'x' is not a valid integer value.");
        EXPECT_EQ(Log(), "");
        // Restored so that the next case has a single bad field and the final command a valid set.
        field->SetText("0");
    }
    // The first bytes the controller gets are those of the first good command.
    Click(Window->Button3);
    // Had a refused command sent anything, those bytes would be first in the peer's queue and this
    // comparison would fail.
    const Bytes version{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};
    EXPECT_EQ(Peer.Receive(version.size()), version);
}

// The operator ends a typed line with Enter; the next entry then leaves one empty line between.
TEST_F(ConnectedWindowTest, AnEntryAfterTheOperatorsEnterLeavesOneEmptyLine) {
    QWidget* memo = Window->Memo1->Widget();
    memo->setFocus();
    QTest::keyClicks(memo, "note");
    QTest::keyClick(memo, Qt::Key_Return);
    ASSERT_EQ(Log(), "note\r\n");
    Click(Window->Button1);
    // The operator's line break is followed by the one that starts the entry, which makes the
    // empty line.
    EXPECT_EQ(Log(), "note\r\n\r\n发：7E 7D 20 7D 20 7D 20 88 7D 20 88 ");
}

TEST_F(ConnectedWindowTest, ReceivedBytesStartALineAtEveryFlagAndContinueOtherwise) {
    // Five bytes sent together must still split into two entries, since 7E opens a new line
    // wherever it occurs.
    Peer.Send(Bytes{0x7E, 0x01, 0x02, 0x7E, 0x05});
    ASSERT_TRUE(WaitForLog("\r\n收：7E 01 02 \r\n收：7E 05 ")) << Log();
    Peer.Send(Bytes{0x06, 0x07});
    ASSERT_TRUE(WaitForLog("\r\n收：7E 05 06 07 ")) << Log();
    Click(Window->Button1);
    Peer.Send(Bytes{0xAA});
    // Without a flag, a received byte continues the last line even when that line is a sent frame:
    // AA lands right after its final 88.
    EXPECT_TRUE(WaitForLog("发：7E 7D 20 7D 20 7D 20 88 7D 20 88 AA ")) << Log();
}

TEST_F(ConnectedWindowTest, ThePeerGoingAwayLeavesTheWindowWorking) {
    Peer.Hangup();
    ASSERT_TRUE(WaitForTicks(4)); // a few ticks poll the dead line
    // Taken after the ticks, so the comparison covers only what the click does.
    const std::string before = Log();
    Click(Window->Button1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
    EXPECT_EQ(Log(), before) << "a frame that cannot go out is never logged as sent";
    Messages.Shown.clear();
    // Close must still work on the dead line, silently, and give the port selector back.
    Click(Window->Button6);
    EXPECT_EQ(Window->PortHandle(), nullptr);
    EXPECT_TRUE(Window->ComboBox1->Enabled());
    EXPECT_TRUE(Messages.Shown.empty());
}

} // namespace
