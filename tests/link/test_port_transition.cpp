// The port's life as a transition, where a device's lasting identity decides what is opened while away:
// a USB adapter that comes back while its old node is still held gets another number and the same
// /dev/serial/by-id link. Pseudo-terminals have no such links, so the steps are checked on the transition.
#include "PortTransition.h"

#include <gtest/gtest.h>

namespace {

const std::string NODE = "/dev/ttyUSB0";
const std::string LINK = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";

PortStage AwayWaiting(const std::string& identity) {
    PortStage stage;
    stage.State = PortState::Away;
    stage.Away = AwayStep::Waiting;
    stage.Name = NODE;
    stage.Identity = identity;
    return stage;
}

PortEvent Opened(const std::string& identity) {
    PortEvent event{PortEvent::Kind::OpenFinished};
    event.Opened = true;
    event.Identity = identity;
    return event;
}

std::string Said(const PortStep& step) {
    std::string said;
    for (const std::string& line : step.Say)
        said += line + "\n";
    return said;
}

TEST(PortIdentity, AFirstOpenLearnsItAndACloseForgetsIt) {
    PortEvent asked{PortEvent::Kind::OpenAsked};
    asked.Name = NODE;
    const PortStep opening = Transition(PortStage{}, asked);
    ASSERT_EQ(opening.Do, PortAction::StartOpen);
    EXPECT_EQ(LookedFor(opening.Next), NODE) << "a first open opens the name asked for";

    const PortStep open = Transition(opening.Next, Opened(LINK));
    EXPECT_EQ(open.Next.State, PortState::Open);
    EXPECT_EQ(open.Next.Identity, LINK);
    EXPECT_EQ(open.Next.Name, NODE) << "the port keeps the name it was opened by";

    const PortStep closed = Transition(open.Next, PortEvent{PortEvent::Kind::CloseAsked});
    EXPECT_TRUE(closed.Next.Identity.empty());
}

TEST(PortIdentity, TheDeviceGoneKeepsItAndALookOpensIt) {
    PortStage open;
    open.State = PortState::Open;
    open.Name = NODE;
    open.Identity = LINK;
    PortEvent ended{PortEvent::Kind::DeviceEnded};
    ended.Failure = ERROR_DEV_NOT_EXIST;
    ended.Why = NODE + " has gone away";
    const PortStep away = Transition(open, ended);
    ASSERT_EQ(away.Next.State, PortState::Away);
    EXPECT_EQ(away.Next.Identity, LINK);

    PortEvent due{PortEvent::Kind::LookDue};
    due.Now = away.Next.NextLook;
    const PortStep look = Transition(away.Next, due);
    ASSERT_EQ(look.Do, PortAction::StartLook);
    EXPECT_EQ(LookedFor(look.Next), LINK) << "the look opens the link, wherever it leads now";
}

struct Back {
    const char* Case;
    AwayStep Step;     // a look, or the operator's open while away
    std::string Had;   // the identity while away
    std::string Found; // the identity the open that succeeded found
    std::string Kept;  // the identity afterwards
    bool SaysLink;     // "is back" names the link it was found by
};

void PrintTo(const Back& back, std::ostream* os) {
    *os << back.Case;
}

class PortBack : public testing::TestWithParam<Back> {};

TEST_P(PortBack, IsSaidWithTheLinkItWasFoundByAndKeepsItsIdentity) {
    const Back& back = GetParam();
    PortStage stage = AwayWaiting(back.Had);
    stage.Away = back.Step;
    // An open through the link finds no link of its own: the link is the name itself.
    const PortStep step = Transition(stage, Opened(back.Found));
    ASSERT_EQ(step.Next.State, PortState::Open);
    EXPECT_EQ(step.Next.Identity, back.Kept);
    EXPECT_EQ(step.Next.Name, NODE);
    const std::string said = Said(step);
    ASSERT_EQ(step.Say.size(), 1U) << "one line says the port is back: " << said;
    EXPECT_NE(said.find(NODE), std::string::npos) << said;
    EXPECT_EQ(said.find(LINK) != std::string::npos, back.SaysLink) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Away, PortBack,
    testing::Values(Back{"LookedForByItsLink", AwayStep::Looking, LINK, "", LINK, true},
                    Back{"TriedByTheOperatorByItsLink", AwayStep::Trying, LINK, "", LINK, true},
                    Back{"LookedForByNameLearnsALateLink", AwayStep::Looking, "", LINK, LINK, false},
                    Back{"LookedForByNameWithoutLink", AwayStep::Looking, "", "", "", false}),
    [](const testing::TestParamInfo<Back>& info) { return std::string(info.param.Case); });

} // namespace
