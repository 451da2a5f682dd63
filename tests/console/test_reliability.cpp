#include "LineEscaping.h"
#include "LogReadBack.h"
#include "MainWindowFixture.h"
#include "PtyPeer.h"

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes what the line takes now; the rest waits for the next call, so the window keeps ticking.
class PacedSender {
public:
    PacedSender(const PtyPeer& peer, Bytes bytes) : Peer(peer), ToSend(std::move(bytes)) {}
    bool SendSome() {
        Sent += Peer.SendAvailable({ToSend.data() + Sent, ToSend.size() - Sent});
        return Sent == ToSend.size();
    }

private:
    const PtyPeer& Peer;
    Bytes ToSend;
    std::size_t Sent = 0;
};

TEST_F(MainWindowTest, EveryReceivedByteReachesTheLogOnceAndInOrder) {
    PtyPeer peer;
    RouteCom2(peer.Path());
    ClickOpen();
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

// The controller does not read for a while: the program goes on taking commands (no call waits for the
// line) while more frames than the line's buffer holds wait in the port's queue, and once the controller
// reads, every frame arrives whole and in order.
TEST_F(MainWindowTest, FramesTheControllerDoesNotTakeAtOnceArriveWholeAndInOrder) {
    PtyPeer peer;
    RouteCom2(peer.Path());
    ClickOpen();
    ASSERT_NE(Window->PortHandle(), nullptr);

    constexpr int FRAMES = 3000; // 33 KiB: about twice what a pseudo-terminal holds for a reader
    Bytes expected;
    for (int i = 0; i < FRAMES; ++i) {
        Window->Edit1->SetText(std::to_string(i % 256));
        Window->Edit2->SetText(std::to_string(i / 256));
        Window->Button2->Click();
        const auto line = EscapeFrame(BuildQueryFrame(i % 256, i / 256, CMD_GET_SETTINGS));
        expected.insert(expected.end(), line.View().begin(), line.View().end());
    }
    ASSERT_TRUE(WaitForTicks(2)) << "the window stopped ticking while output waited";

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

} // namespace
