// Why a refusal happened, on screen: the box keeps its text exactly and shows under it, in its smaller
// second text, the one line standard error gets. A command refused with the port plainly closed needs
// no more words.
#include "MainWindowFixture.h"
#include "PtyPeer.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct RefusedOpen {
    const char* Name;
    std::function<std::string(const TempFolder&)> Device; // sets up what COM2 leads to
    const char* Why;                                      // part of the reason
};

TEST_F(MainWindowTest, AFailedOpensBoxSaysWhyAsStandardErrorDoes) {
    const PtyPeer held;
    const int holder = open(held.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0); // another program's lock, as picocom's
    const std::vector<RefusedOpen> cases{
        {"a device that is not there", [](const TempFolder& f) { return f / "ttyUSB9"; }, "ttyUSB9"},
        {"a plain file",
         [](const TempFolder& f) {
             std::ofstream(f / "plain") << "x";
             return f / "plain";
         },
         "serial"},
        {"a line another program holds", [&](const TempFolder&) { return held.Path(); }, "flock"},
    };
    for (const RefusedOpen& c : cases) {
        SCOPED_TRACE(c.Name);
        const TempFolder folder;
        RouteCom2(c.Device(folder));
        Messages.Shown.clear();
        testing::internal::CaptureStderr();
        ClickOpen();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(Messages.Shown.size(), 1u);
        const MessageRequest& box = Messages.Shown[0];
        EXPECT_EQ(box.Text, "打开串口失败!");
        EXPECT_NE(box.Detail.find(c.Why), std::string::npos) << box.Detail;
        EXPECT_NE(said.find(": " + box.Detail + "\n"), std::string::npos)
            << "standard error said: " << said << "the box: " << box.Detail;
        EXPECT_EQ(Window->PortHandle(), nullptr);
    }
    close(holder);
}

TEST_F(MainWindowTest, ACommandWithThePortClosedIsRefusedWithoutMoreWords) {
    Click(Window->Button2);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.");
    EXPECT_EQ(Messages.Shown[0].Detail, "");
}

} // namespace
