#include "PortTransition.h"

namespace {

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Every() {
    return std::to_string(LOOK_INTERVAL.count()) + " ms";
}

// Why an away port is not open while its gone device is still read (nothing is said yet: the next poll
// lets the device go and says so).
std::string ReadingReason(const PortStage& stage) {
    return stage.Name + " is away: its device has gone away and what it sent is still being read";
}

// Why an away port is not open, as said.
std::string AwayLine(const PortStage& stage, DWORD failure) {
    if (stage.Away == AwayStep::ForGood)
        return stage.Name + " is away for good: a pseudo-terminal's number names no device that returns, so "
                            "it is not looked for; commands are refused until the port is closed";
    if (failure == ERROR_SHARING_VIOLATION)
        return stage.Name + " is away: commands are refused until its line is free again (looked for every " +
               Every() + ") or the port is closed";
    return stage.Name + " is away: commands are refused until its device is back (looked for every " +
           Every() + ") or the port is closed";
}

std::string LetGoLine(const PortEvent& event) {
    std::string said = event.Why + ": the port has let go of it and its locks";
    if (event.BytesNeverSent > 0)
        said += "; " +
                (event.FramesNeverSent > 0 ? Plural(event.FramesNeverSent, "frame", "frames") + " (" +
                                                 Plural(event.BytesNeverSent, "byte", "bytes") + ")"
                                           : Plural(event.BytesNeverSent, "byte", "bytes")) +
                " accepted for sending never went out";
    return said;
}

// A fresh start: nothing refused, no look said.
PortStage Fresh(PortState state, const std::string& name) {
    PortStage stage;
    stage.State = state;
    stage.Name = name;
    return stage;
}

PortStep Asked(const PortStage& now, const PortEvent& event) {
    PortStep step{now, {}, PortAction::None, false};
    const auto refuse = [&](const std::string& why, DWORD kind) {
        step.Next.Reason = why;
        step.Next.ReasonKind = kind;
        step.Say.push_back(why);
        return step;
    };
    if (now.State == PortState::Open)
        return step;
    if (!event.Why.empty())
        return refuse(event.Why, event.Failure);
    if (now.State == PortState::Opening ||
        (now.State == PortState::Away && (now.Away == AwayStep::Trying || now.Away == AwayStep::Looking)))
        return refuse("cannot open the port: an earlier open of it still waits for its device",
                      ERROR_SEM_TIMEOUT);
    if (now.State == PortState::Away && now.Away == AwayStep::Reading)
        return refuse("cannot open " + now.Name +
                          ": its device has gone away and what it sent is still being read",
                      ERROR_DEV_NOT_EXIST);
    if (now.State == PortState::Away) {
        step.Next.Away = AwayStep::Trying;
        step.Do = PortAction::StartOpen;
        return step;
    }
    step.Next = Fresh(PortState::Opening, event.Name);
    step.Next.Reason = "the open of " + event.Name + " still waits for its device";
    step.Next.ReasonKind = ERROR_SEM_TIMEOUT;
    step.Do = PortAction::StartOpen;
    return step;
}

PortStep Finished(const PortStage& now, const PortEvent& event) {
    PortStep step{now, {}, PortAction::None, false};
    const bool asked =
        now.State == PortState::Opening || (now.State == PortState::Away && now.Away == AwayStep::Trying);
    const bool looked = now.State == PortState::Away && now.Away == AwayStep::Looking;
    if (!asked && !looked)
        return step; // nobody waits for it: what opened is let go (the port does so)
    step.TellWindow = asked && event.Late;
    if (event.Opened) {
        step.Next = Fresh(PortState::Open, now.Name);
        // A first open learns the device's identity; away, the port was looked for by the one it had.
        step.Next.Identity =
            now.State == PortState::Away && !now.Identity.empty() ? now.Identity : event.Identity;
        step.Say = event.Notes;
        if (now.State == PortState::Away)
            step.Say.push_back(
                now.Name + " is back" +
                (now.Identity.empty() ? std::string() : " (found by its link " + now.Identity + ")") +
                ": its device is open again with the same settings");
        step.Do = PortAction::TakeDevice;
        return step;
    }
    if (now.State == PortState::Opening) {
        step.Next = Fresh(PortState::Closed, {});
        step.Next.Reason = event.Why;
        step.Next.ReasonKind = event.Failure;
        step.Say.push_back(event.Why);
        return step;
    }
    step.Next.Away = AwayStep::Waiting;
    if (asked) {
        step.Next.Reason = event.Why;
        step.Next.ReasonKind = event.Failure;
        step.Say.push_back(event.Why);
        return step;
    }
    // A look's refusal: said unless one of its kind was said within SAY_AGAIN_AFTER of the look.
    const auto said = now.LookSaid.find(event.Failure);
    if (said == now.LookSaid.end() || now.LookStarted - said->second >= SAY_AGAIN_AFTER) {
        step.Next.LookSaid[event.Failure] = now.LookStarted;
        step.Say.push_back(event.Why);
    }
    return step;
}

PortStep Ended(const PortStage& now, const PortEvent& event) {
    PortStep step{now, {}, PortAction::None, false};
    if (now.State != PortState::Open && !(now.State == PortState::Away && now.Away == AwayStep::Reading))
        return step;
    step.Next.State = PortState::Away;
    step.Next.Away = event.Failure == ERROR_DEVICE_REMOVED ? AwayStep::ForGood : AwayStep::Waiting;
    step.Next.NextLook = event.Now + LOOK_INTERVAL;
    step.Next.LookSaid.clear();
    step.Next.Reason = AwayLine(step.Next, event.Failure);
    step.Next.ReasonKind = event.Failure;
    step.Say.push_back(LetGoLine(event));
    step.Say.push_back(step.Next.Reason);
    step.Do = PortAction::LetGo;
    return step;
}

} // namespace

const std::string& LookedFor(const PortStage& stage) {
    return stage.Identity.empty() ? stage.Name : stage.Identity;
}

bool EndsTheDevice(DWORD kind) {
    return kind == ERROR_DEV_NOT_EXIST || kind == ERROR_DEVICE_REMOVED || kind == ERROR_SHARING_VIOLATION;
}

PortStep Transition(const PortStage& now, const PortEvent& event) {
    switch (event.What) {
    case PortEvent::Kind::OpenAsked:
        return Asked(now, event);
    case PortEvent::Kind::OpenFinished:
        return Finished(now, event);
    case PortEvent::Kind::LookDue: {
        PortStep step{now, {}, PortAction::None, false};
        if (now.State == PortState::Away && now.Away == AwayStep::Waiting && event.Now >= now.NextLook) {
            step.Next.Away = AwayStep::Looking;
            step.Next.NextLook = event.Now + LOOK_INTERVAL;
            step.Next.LookStarted = event.Now;
            step.Do = PortAction::StartLook;
        }
        return step;
    }
    case PortEvent::Kind::WriteFoundGone: {
        PortStep step{now, {}, PortAction::None, false};
        if (now.State == PortState::Open) {
            step.Next.State = PortState::Away;
            step.Next.Away = AwayStep::Reading;
            step.Next.Reason = ReadingReason(step.Next);
            step.Next.ReasonKind = event.Failure;
        }
        return step;
    }
    case PortEvent::Kind::DeviceEnded:
        return Ended(now, event);
    case PortEvent::Kind::CloseAsked:
        break;
    }
    return PortStep{Fresh(PortState::Closed, {}), {}, PortAction::LetGo, false};
}
