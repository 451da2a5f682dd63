// Text typed into the port selector: "COM1" and "COM2" keep meaning their entries, a path or a name
// under /dev opens that device, and anything else is a failed open. The selector's entries stay.
#include "MainWindowFixture.h"
#include "PtyPeer.h"
#include "TempFolder.h"

#include <QComboBox>
#include <QLineEdit>

#include <fstream>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 11 bytes a click on Button3 must put on the open line. The length also tells Receive how
// many bytes to ask for.
const Bytes VERSION_QUERY_LINE{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};

// Three separate pseudo-terminals, so a test can tell which one a frame went to, and a folder for
// the links and files a case makes.
struct Lines {
    PtyPeer Com1;
    PtyPeer Com2;
    PtyPeer Other;
    TempFolder Folder;
};

// The table of cases is built before any fixture exists, so a case cannot hold a path or a line.
// It holds a function that makes the text from the fixture's Lines, and a pointer to member that
// picks the expected line later.
struct TypedCase {
    const char* Name;
    std::function<std::string(const Lines&)> Text;
    PtyPeer Lines::*Opened; // null: the open fails
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.Name;
}

// Cuts the first five characters without checking them: "/dev/pts/7" gives "pts/7". The path must
// begin with "/dev/".
std::string UnderDev(const std::string& path) {
    return path.substr(std::string_view("/dev/").size());
}

// MainWindowTest already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring that base a second time.
class TypedDevice : public MainWindowTest, public testing::WithParamInterface<TypedCase> {
protected:
    // The base goes first, so nothing it sets can replace these two routes. Other gets no route:
    // only typed text can lead to it.
    void SetUp() override {
        MainWindowTest::SetUp();
        setenv("ACPROBE_COM1", Devices.Com1.Path().c_str(), 1);
        RouteCom2(Devices.Com2.Path());
    }

    // Goes through key events, as an operator's typing does. The Backspace matters for the empty
    // text: keyClicks then sends nothing, and the selected old text would stay.
    void TypeIntoSelector(const std::string& text) {
        auto* selector = static_cast<QComboBox*>(Window->ComboBox1->Widget());
        selector->lineEdit()->selectAll();
        QTest::keyClick(selector->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(selector->lineEdit(), QString::fromStdString(text));
    }

    Lines Devices;
};

TEST_P(TypedDevice, OpensTheDeviceItNamesOrFailsAsAnyOpenDoes) {
    const TypedCase& c = GetParam();
    const std::string text = c.Text(Devices);
    TypeIntoSelector(text);
    // Blanks must still be there at this point, or the cases with blanks would test a plain name.
    ASSERT_EQ(Window->ComboBox1->Text(), text);
    ClickOpen();

    if (c.Opened == nullptr) {
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
        EXPECT_EQ(Messages.Shown[0].Caption, Window->Caption());
        EXPECT_EQ(Window->PortHandle(), nullptr);
        EXPECT_TRUE(Window->ComboBox1->Enabled());
    } else {
        EXPECT_TRUE(Messages.Shown.empty());
        ASSERT_NE(Window->PortHandle(), nullptr);
        EXPECT_FALSE(Window->ComboBox1->Enabled());
        Click(Window->Button3);
        // An open handle does not tell which device is behind it; the frame's arrival does. It is
        // read here before the other two lines are checked, so the click's output is already out
        // by then.
        EXPECT_EQ((Devices.*c.Opened).Receive(VERSION_QUERY_LINE.size()), VERSION_QUERY_LINE);
        for (PtyPeer Lines::*line : {&Lines::Com1, &Lines::Com2, &Lines::Other}) {
            if (line != c.Opened) {
                EXPECT_TRUE((Devices.*line).ReceiveAvailable().empty()) << "a frame went to another line";
            }
        }
        Click(Window->Button6);
        EXPECT_TRUE(Window->ComboBox1->Enabled());
    }
    // What the window shows stays: the text as typed, the two entries.
    EXPECT_EQ(Window->ComboBox1->Text(), text);
    // Typed text must not become a third entry.
    EXPECT_EQ(Window->ComboBox1->Items(), (std::vector<std::string>{"COM1", "COM2"}));
}

// Names become part of the test names, so they must be unique and without blanks. PathOutOfDev
// turns "/dev/pts/7" into "../dev/pts/7", which taken from /dev would reach a real line, yet the
// open must fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedDevice,
    testing::Values(
        TypedCase{"EntryName", [](const Lines&) { return "COM1"; }, &Lines::Com1},
        TypedCase{"EntryNameInLowerCase", [](const Lines&) { return "com2"; }, &Lines::Com2},
        TypedCase{"EntryNameWithBlanks", [](const Lines&) { return " COM1 "; }, &Lines::Com1},
        TypedCase{"AbsolutePath", [](const Lines& l) { return l.Other.Path(); }, &Lines::Other},
        TypedCase{"NameUnderDev", [](const Lines& l) { return UnderDev(l.Other.Path()); }, &Lines::Other},
        TypedCase{"PathWithBlanks", [](const Lines& l) { return "  " + l.Other.Path() + " "; },
                  &Lines::Other},
        TypedCase{"LinkToALine",
                  [](const Lines& l) {
                      const std::string link = l.Folder / "ttyUSB0";
                      std::filesystem::create_symlink(l.Other.Path(), link);
                      return link;
                  },
                  &Lines::Other},
        TypedCase{"OtherPortName", [](const Lines&) { return "COM9"; }, nullptr},
        TypedCase{"Nothing", [](const Lines&) { return ""; }, nullptr},
        TypedCase{"Blanks", [](const Lines&) { return "   "; }, nullptr},
        TypedCase{"MissingDevice", [](const Lines&) { return "/dev/ttyUSB-acprobe-none"; }, nullptr},
        TypedCase{"PathOutOfDev", [](const Lines& l) { return "../" + l.Other.Path().substr(1); }, nullptr},
        TypedCase{"PseudoTerminalMultiplexer", [](const Lines&) { return "ptmx"; }, nullptr},
        TypedCase{"RegularFile",
                  [](const Lines& l) {
                      const std::string file = l.Folder / "file";
                      // The temporary stream closes at the end of this statement, so the file is
                      // complete before its path is used.
                      std::ofstream(file) << "not a line";
                      return file;
                  },
                  nullptr}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.Name); });

// Text pasted with a NUL or another control character in it names no device: never the device named by
// the text before it. The paste goes in as the operator's paste does (QLineEdit::insert).
TEST_F(MainWindowTest, PastedTextWithAControlCharacterOpensNothing) {
    // A line that really exists: if the text were cut at the control character, the open would
    // succeed and the test would notice.
    const PtyPeer line;
    struct Pasted {
        const char* Name;
        std::string Tail;
    };
    // The length 5 counts the NUL and the four letters; without it the string would end at the NUL
    // and be empty.
    for (const Pasted& c : {Pasted{"NUL", std::string("\0junk", 5)}, Pasted{"escape", "\x1b[2J"},
                            Pasted{"line break", "\njunk"}}) {
        SCOPED_TRACE(c.Name);
        auto* selector = static_cast<QComboBox*>(Window->ComboBox1->Widget());
        selector->lineEdit()->clear();
        const std::string text = line.Path() + c.Tail;
        selector->lineEdit()->insert(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        ASSERT_EQ(Window->ComboBox1->Text(), text);
        // The cases share one window, so earlier boxes must go for the count of one to hold.
        Messages.Shown.clear();
        testing::internal::CaptureStderr();
        ClickOpen();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, "打开串口失败!");
        EXPECT_EQ(Window->PortHandle(), nullptr);
        // Tells this refusal from that of a device that is merely missing, which shows the same
        // box text.
        EXPECT_NE(said.find("control character"), std::string::npos) << said;
    }
}

} // namespace
