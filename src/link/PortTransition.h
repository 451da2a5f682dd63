// The port's life as one transition: from where the port is and what happened, to where it is now and
// what is said about it. Nothing here touches a device, a thread or a clock; the serial port (SerialPort)
// does what a step asks for (start an open, let a device go) and brings back what came of it as the
// next event.
//
//   closed ──asked──▶ opening ──opened──▶ open ──device gone──▶ away: reading ──read to its end──▶
//   away: waiting ──look due──▶ away: looking ──opened──▶ open (back)
//
// A look opens the port's name, or the by-id link that led to its device at the open (Identity): an
// adapter back under another number is found by its identity.
// Away, the port waits, looks, tries the operator's open, or (a pseudo-terminal opened by its number)
// is away for good; "closed" is reached from everywhere by the operator's close.
#pragma once

#include "WinComm.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// How often a port whose device has gone away looks for it again.
inline constexpr std::chrono::milliseconds LOOK_INTERVAL{500};
// A look's refusal of one kind is said at most this often while the port is away.
inline constexpr std::chrono::minutes SAY_AGAIN_AFTER{1};

enum class PortState {
    Closed,  // no port; after a failed open, the reason says why
    Opening, // an open the operator asked for still waits for its device (a path that is slow to answer)
    Open,    // the device is open
    Away     // its device went away: commands are refused, and it is looked for until the port is closed
};

// What an away port does.
enum class AwayStep {
    Reading, // the gone device is still read to its end (what it sent before it went is delivered)
    Waiting, // for the next look
    Looking, // a look's open runs
    Trying,  // an open the operator asked for runs
    ForGood  // not looked for: a pseudo-terminal's number names no device that returns
};

using PortClock = std::chrono::steady_clock;

// Where the port is, and each fact of its life in one place.
struct PortStage {
    PortState State = PortState::Closed;
    AwayStep Away = AwayStep::Waiting; // while away
    std::string Name;                  // the name it was opened by, while not closed
    // The by-id link that led to the device at its first open, or empty: what is opened while away, for
    // an adapter that comes back while its old node is still held gets another number.
    std::string Identity;
    std::string Reason; // why it is not open, as said; empty while open or closed by the operator
    DWORD ReasonKind = ERROR_SUCCESS; // and its kind, as the serial layer's (GetLastError)
    PortClock::time_point NextLook{}; // while away
    PortClock::time_point LookStarted{};
    std::map<DWORD, PortClock::time_point> LookSaid; // when a look's refusal of each kind was last said
};

struct PortEvent {
    enum class Kind {
        OpenAsked,      // the operator asks to open Name; Why non-empty: the name itself is refused (Failure)
        OpenFinished,   // the open or look that ran gave its result (Opened, or Failure and Why)
        LookDue,        // a tick while away, at Now
        WriteFoundGone, // a write found the device gone (or its line taken)
        DeviceEnded,    // the gone device is read to its end: Failure and Why, and what never went out
        CloseAsked      // the operator closes the port
    };
    PortEvent() = default;
    explicit PortEvent(Kind what) : What(what) {}

    Kind What = Kind::CloseAsked;
    std::string Name;
    DWORD Failure = ERROR_SUCCESS; // the serial layer's kind (GetLastError)
    std::string Why;
    bool Opened = false;
    bool Late = false;              // an open's result that came after the operator's open returned
    std::vector<std::string> Notes; // what to tell though it opened
    std::string Identity;           // the by-id link that led to the device that opened, if any
    std::uint64_t FramesNeverSent = 0;
    std::uint64_t BytesNeverSent = 0;
    PortClock::time_point Now{};
};

// What the port is to do for a step.
enum class PortAction {
    None,
    StartOpen,  // the operator's open of Next.Name (LookedFor), on a helper thread
    StartLook,  // a look at Next.Name (LookedFor): the cheap look at the name first, then the open
    TakeDevice, // the device that opened is the port's
    LetGo,      // the device and any open that runs are let go
};

struct PortStep {
    PortStage Next;
    std::vector<std::string> Say; // lines for standard error, in order
    PortAction Do = PortAction::None;
    bool TellWindow = false; // the operator's open finished after it returned: the window is told
};

// True for the kinds of failure that end the port's use of its device: gone, or its line taken.
bool EndsTheDevice(DWORD kind);

// What an open of the port opens: while away (a look, or the operator's open), the device's by-id link
// when one led to it at the open; else the port's name.
const std::string& LookedFor(const PortStage& stage);

PortStep Transition(const PortStage& now, const PortEvent& event);
