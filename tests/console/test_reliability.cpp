#include "LineEscaping.h"
#include "LogReadBack.h"
#include "MainWindowFixture.h"
#include "PtyPeer.h"

#include <filesystem>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes what the line takes now; the rest waits for the next call, so the window keeps ticking.
class PacedSender {
public:
    PacedSender(const PtyPeer& peer, Bytes bytes) : peer_(peer), bytes_(std::move(bytes)) {}
    bool SendSome() {
        sent_ += peer_.SendAvailable({bytes_.data() + sent_, bytes_.size() - sent_});
        return sent_ == bytes_.size();
    }

private:
    const PtyPeer& peer_;
    Bytes bytes_;
    std::size_t sent_ = 0;
};

TEST_F(MainWindowTest, EveryReceivedByteReachesTheLogOnceAndInOrder) {
    PtyPeer peer;
    RouteCom2(peer.Path());
    Click(Window->Button4);
    ASSERT_NE(Window->PortHandle(), nullptr);

    Bytes sent(200000);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : sent)
        b = static_cast<std::uint8_t>(byte(random));
    PacedSender sender(peer, sent);
    const std::size_t expectedLength =
        sent.size() * 3 + std::ranges::count(sent, 0x7E) * std::string("\r\n收：").size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sender.SendSome() && Log().size() >= expectedLength; }, 120000))
        << "log holds " << Log().size() << " of " << expectedLength << " characters";

    std::string why;
    const auto shown = ReadBackReceivedLog(Log(), &why);
    ASSERT_TRUE(shown) << why;
    EXPECT_EQ(shown->size(), sent.size());
    EXPECT_TRUE(*shown == sent) << "the log's bytes differ from the bytes sent";
}

// Output held back by the line: 500 frames wait in the port's queue and all reach the controller,
// whole and in order, once the line goes on. The open leaves software flow control off; it is turned
// on afterwards (as stty would) only so that the controller can hold the line with XOFF.
TEST_F(MainWindowTest, FramesHeldBackByTheControllerArriveWholeAndInOrder) {
    PtyPeer peer;
    RouteCom2(peer.Path());
    Click(Window->Button4);
    ASSERT_NE(Window->PortHandle(), nullptr);
    termios line = peer.LineSettings();
    line.c_iflag |= IXON;
    peer.SetLineSettings(line);

    // XOFF, then a marker byte: once the marker reaches the log, the XOFF before it has taken effect.
    peer.Send(Bytes{0x13, 0x00});
    ASSERT_TRUE(WaitForLog("00 ")) << Log();
    constexpr int FRAMES = 500;
    Bytes expected;
    for (int i = 0; i < FRAMES; ++i) {
        TypeInto(Window->Edit1, QString::number(i));
        Click(Window->Button2);
    }
    for (int i = 0; i < FRAMES; ++i) {
        const auto line = EscapeFrame(BuildQueryFrame(i, 0, CMD_GET_SETTINGS));
        expected.insert(expected.end(), line.View().begin(), line.View().end());
    }
    EXPECT_TRUE(peer.ReceiveAvailable().empty()) << "output went out while stopped";

    peer.Send(Bytes{0x11}); // XON
    Bytes received;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto more = peer.ReceiveAvailable();
            received.insert(received.end(), more.begin(), more.end());
            return received.size() >= expected.size();
        },
        60000))
        << received.size() << " of " << expected.size();
    EXPECT_TRUE(received == expected);
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, ControllerReplacedAtTheSamePathIsReachedAfterReopening) {
    const auto folder = std::filesystem::temp_directory_path() / ("acprobe-line-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto link = folder / "com2";
    RouteCom2(link.string());

    auto first = std::make_unique<PtyPeer>();
    std::filesystem::create_symlink(first->Path(), link);
    Click(Window->Button4);
    ASSERT_NE(Window->PortHandle(), nullptr);

    first->Hangup();
    // The window goes on ticking over the dead line and answering the operator.
    Click(Window->Button1);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Log().ends_with("发：7E 7D 20 7D 20 7D 20 88 7D 20 88 "); }, WAIT_MS));
    Click(Window->Button6);
    EXPECT_EQ(Window->PortHandle(), nullptr);

    PtyPeer second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.Path(), link);
    Click(Window->Button4);
    ASSERT_NE(Window->PortHandle(), nullptr);
    Click(Window->Button3);
    const Bytes version{0x7E, 0x7D, 0x20, 0x7D, 0x20, 0xF1, 0x7D, 0x20, 0x7D, 0x20, 0xF1};
    EXPECT_EQ(second.Receive(version.size()), version);
    second.Send(Bytes{0x7E, 0x10});
    EXPECT_TRUE(WaitForLog("\r\n收：7E 10 ")) << Log();
    EXPECT_TRUE(Messages.Shown.empty());
    Click(Window->Button6);
    std::filesystem::remove_all(folder);
}

} // namespace
