// The one serial port: opened by device name with fixed line settings, written without waiting and
// polled for what it received.
#pragma once

#include "OpenJob.h"
#include "WinComm.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// Indexed by the position chosen in the port selector. (Named as the window's design names it.)
// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr std::array<const char*, 2> PortNames{"com1", "com2"};

inline constexpr std::size_t RX_BUFFER_SIZE = 1000;
inline constexpr DWORD RX_POLL_MAX = 999; // one poll reads at most this many bytes

// One poll's bytes, from the start of the buffer, and the counters the serial calls fill.
extern std::uint8_t RxBuffer[RX_BUFFER_SIZE];
extern DWORD BytesRead;
extern DWORD BytesWritten;
extern DWORD CommErrors; // error flags cleared by the last poll
extern DWORD RxQueued;   // the driver's input count at the last poll

// How often a port whose device has gone away looks for it again.
inline constexpr std::chrono::milliseconds LOOK_INTERVAL{500};
// How long the program's thread waits for an open: one receive tick. Every normal open finishes well
// inside it; one that does not finishes later (the port is opening meanwhile).
inline constexpr std::chrono::milliseconds OPEN_WAIT{50};
// A look's refusal of one kind is said at most this often while the port is away.
inline constexpr std::chrono::minutes SAY_AGAIN_AFTER{1};

enum class PortState {
    Closed,  // no port; after a failed open, NotOpenReason says why
    Opening, // an open the operator asked for still waits for its device (a path that is slow to answer)
    Open,    // PortHandle is the open port
    Away     // its device went away: commands are refused, and it is looked for until the port is closed
};

// The port's whole life, owned by the main window. It alone changes the port's state, and it alone
// tells standard error what happened to the port: a line when the state or the reason changes, never
// one per look. The serial layer below prints nothing; the port decides from the kind of each failure
// (only a device gone makes the port away).
//
// Opens run on a helper thread (OpenJob); the program's thread waits OPEN_WAIT at most and runs nothing
// meanwhile. A later result comes through a posted call (ProgramThread.h) or, failing that, at the next
// poll. While opening, commands are refused as with no port open; Close abandons the open, and its
// result, if it comes, is undone.
//
// A device that goes away (at a poll or a write) is read to the end: what it sent before it went is
// delivered by the polls that follow, then the port lets it go (descriptor, locks) and says so, with
// the frames and bytes accepted for sending that never went out. Away, it is looked for at the same
// name every LOOK_INTERVAL at most: first cheaply (is anything at the name?), then with the full open.
// A pseudo-terminal opened by its number (/dev/pts/N, not through a link) is not looked for: its number
// names no device that returns.
class SerialPort {
public:
    SerialPort() = default;
    // An open still waiting is abandoned. The handle of an open port is left to the process's end.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    OVERLAPPED PortOverlapped{};

    PortState State() const { return Now; }
    // The open port's handle; null while no port is open (closed, opening or away).
    HANDLE PortHandle() const { return Now == PortState::Open ? Handle : nullptr; }
    // The name the port was opened by (as typed, or "com1"/"com2"), while opening, open or away.
    const std::string& Name() const { return PortName; }
    // True while an open the operator asked for still waits (opening, or trying while away).
    bool AskedOpenWaits() const { return Pending && PendingAsked; }
    // True while a look for the device (away) still waits for its result.
    bool LookWaits() const { return Pending && !PendingAsked; }
    // True while away and looking for the device.
    bool LooksForDevice() const { return Now == PortState::Away && Looking; }

    // One line of plain text saying why the port is not open now: after a failed open, that open's
    // reason exactly as standard error said it; while away, that the device went away (and whether it is
    // looked for); while opening, that the open still waits. Empty while open or closed by the operator.
    std::string NotOpenReason() const;

    // Runs when an open the operator asked for finishes after Open returned (the port was opening): with
    // true when the port is open now. Not for an open abandoned.
    std::function<void(bool opened)> OnOpenFinished;

    bool Open(std::string_view name);
    void Close();
    bool Write(const std::uint8_t* bytes, DWORD count);
    DWORD Poll();
    // now: the tick's time (a test may pass a later one, as if time had passed).
    void LookForDevice(std::chrono::steady_clock::time_point now);

    // Takes the result of an open that has finished since (the posted call, or the next poll).
    void TakeFinishedOpen();

private:
    // Starts an open of name on a helper thread and waits for it OPEN_WAIT at most; true when it has
    // finished (and its result has been taken).
    bool StartOpen(const std::string& name, bool asked);
    // What an open gave: opened, or refused (said, remembered).
    void Finish(OpenOutcome outcome, bool late);
    void Refuse(const std::string& why);
    // A call found the device gone: commands are refused from now on, and the polls read what is left.
    void DeviceGone();
    // Everything read: the device is let go, and what happened is said.
    void LetGo(DWORD kind, const std::string& why, DWORD neverSent);
    // A look's refusal, said unless one of its kind was said within SAY_AGAIN_AFTER of the look.
    void TellLookRefusal(DWORD kind, const std::string& why);
    void AbandonOpen();
    // A new start (the device opened, or the port closed): no refusal, no look said, no bytes in flight.
    void ForgetPastLife();

    PortState Now = PortState::Closed;
    HANDLE Handle = nullptr; // the open port, or, while away, the gone device until read to its end
    std::string PortName;
    bool Looking = false;
    std::string
        StableLink; // the by-id link that led to the device at its open: what is looked for while away
    std::chrono::steady_clock::time_point NextLook{};
    std::chrono::steady_clock::time_point LookStarted{}; // of the last look begun
    std::shared_ptr<OpenJob> Pending;                    // the open that waits, if any
    std::string PendingName;
    bool PendingAsked = false;                                       // the operator's open, as against a look
    bool PendingWentLate = false;                                    // Open returned before its result came
    std::string LastRefusal;                                         // the last failed open's reason, as said
    std::map<DWORD, std::chrono::steady_clock::time_point> LookSaid; // per kind, while away
    // Bytes accepted for sending since the open, and where each frame not known to be sent ends.
    std::uint64_t Accepted = 0;
    std::deque<std::uint64_t> FrameEnds;
};

// Opens name ("com1", "com2" or a typed device) at 1200 baud, 8 data bits, no parity, one stop bit. Returns
// true when a port is open afterwards; a port already open is left as it is. A port that is away is
// tried at once, and stays away if its device is still not to be had. Text holding a NUL names no
// device (the serial layer refuses every other control character itself). Refused while another open
// of this port still waits. False, with the port opening, when the open has not finished within
// OPEN_WAIT: its result comes later (OnOpenFinished).
bool OpenSerialPort(SerialPort& port, std::string_view name);

// Releases the handle if a port is open; a port that is away stops looking for its device, and an open
// that still waits is abandoned.
void ClosePort(SerialPort& port);

// True while a port is opening, open or away: until the operator closes it.
bool PortInUse(const SerialPort& port);

// True while an open the operator asked for still waits.
bool PortOpening(const SerialPort& port);

// Starts sending the bytes and returns at once. False when no port is open or the write found the
// device gone (the port is then away); the bytes did not go out.
bool WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count);

// Reads what the port received, at most RX_POLL_MAX bytes, into RxBuffer and gives the count; 0 when
// nothing arrived, the poll failed or no port is open. A poll that finds the device gone reads what it
// still delivers and then lets it go: the port is away. It only polls; looking for a device that is
// away is LookForDevice's.
DWORD PollPort(SerialPort& port);

// While away, looks for the device at most every LOOK_INTERVAL (the receive tick calls it, at now).
void LookForDevice(SerialPort& port,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
