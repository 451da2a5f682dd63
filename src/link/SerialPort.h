// The one serial port: opened by device name with fixed line settings, written without waiting and
// polled for what it received.
#pragma once

#include "OpenJob.h"
#include "PortTransition.h"
#include "WinComm.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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

// How long the program's thread waits for an open: one receive tick. Every normal open finishes well
// inside it; one that does not finishes later (the port is opening meanwhile).
inline constexpr std::chrono::milliseconds OPEN_WAIT{50};

// Bytes accepted for sending since the open, and where each frame not known to be sent ends: what never
// went out when the device goes.
class SentLedger {
public:
    void Accept(DWORD count);
    // The driver and the serial layer still hold queued bytes: the rest counts as sent.
    void StillQueued(DWORD queued);
    // Of the frames accepted, how many had bytes among the last neverSent.
    std::uint64_t FramesAmongLast(DWORD neverSent) const;
    void Clear();

private:
    std::uint64_t Accepted = 0;
    std::deque<std::uint64_t> FrameEnds;
};

// The port's whole life, owned by the main window. Every change of it is one step of the transition
// (PortTransition.h), which alone changes the port's state and alone says what happened on standard
// error: a line when the state or the reason changes, a look's repeated reason at most once a minute,
// never one per look. The serial layer below prints nothing; the port decides from the kind of each
// failure (a device gone or its line taken ends the port's use of it).
//
// Each open runs on one helper thread (OpenJob) with one time limit, 2 s for a file system that does not
// answer, which the port keeps at its polls; the program's thread waits OPEN_WAIT at most and runs
// nothing meanwhile. A later result comes through the program's event loop, by the dispatch point
// (ProgramThread.h), or, failing that, at the next poll. While opening, commands are refused as with no
// port open; Close abandons the open (one way: the job undoes its result if it comes).
//
// The reading thread of the serial layer sees a device go away (a hang-up, EIO): the poll after that
// delivers what the device sent before it went, then the port lets it go (descriptor, locks) and says
// so, with the frames and bytes accepted for sending that never went out. Away, it is looked for at the
// same name every LOOK_INTERVAL at most: first cheaply (is anything at the name?), then with the full
// open. A device that a /dev/serial/by-id link led to at the open is looked for by that link instead:
// an adapter that comes back while its old node is still held gets another number, the same link. A
// pseudo-terminal opened by its number (/dev/pts/N, not through a link) is not looked for: its number names
// no device that returns. A line whose lock file another program took is let go the same way, and looked for
// until it is free again.
class SerialPort {
public:
    SerialPort() = default;
    // An open still waiting is abandoned. The handle of an open port is left to the process's end.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    OVERLAPPED PortOverlapped{};

    PortState State() const { return Stage.State; }
    // The open port's handle; null while no port is open (closed, opening or away).
    HANDLE PortHandle() const { return Stage.State == PortState::Open ? Handle : nullptr; }
    // The name the port was opened by (as typed, or "com1"/"com2"), while opening, open or away.
    const std::string& Name() const { return Stage.Name; }
    // True while an open the operator asked for still waits (opening, or trying while away).
    bool AskedOpenWaits() const {
        return Stage.State == PortState::Opening ||
               (Stage.State == PortState::Away && Stage.Away == AwayStep::Trying);
    }
    // True while a look for the device (away) still waits for its result.
    bool LookWaits() const { return Stage.State == PortState::Away && Stage.Away == AwayStep::Looking; }
    // True while away and looking for the device.
    bool LooksForDevice() const {
        return Stage.State == PortState::Away && Stage.Away != AwayStep::ForGood &&
               Stage.Away != AwayStep::Reading;
    }

    // One line of plain text saying why the port is not open now, exactly as standard error said it:
    // after a failed open, that open's reason; while away, that the device went away (and whether it is
    // looked for); while opening, that the open still waits. Empty while open or closed by the operator.
    const std::string& NotOpenReason() const { return Stage.Reason; }
    // The kind of that reason, as the serial layer's failures (GetLastError); ERROR_SUCCESS when there is
    // none. Opening: ERROR_SEM_TIMEOUT (no answer yet).
    DWORD NotOpenKind() const { return Stage.ReasonKind; }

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
    // One step of the port's life: the new stage, what it says, and what it asks for done.
    void Apply(const PortEvent& event, HANDLE opened = nullptr);
    void StartOpen(bool look);
    void AbandonOpen();

    PortStage Stage;
    HANDLE Handle = nullptr;      // the open port, or, while away, the gone device until read to its end
    std::shared_ptr<OpenJob> Job; // the open that runs, if any
    bool WaitingInOpen = false;   // Open waits for the job now: its result is not late
    SentLedger Sent;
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

// While away, looks for the device at most every LOOK_INTERVAL (the receive tick calls it). The clock is
// read only while the port is away; a test may give the time instead (now), as if time had passed.
void LookForDevice(SerialPort& port);
void LookForDevice(SerialPort& port, std::chrono::steady_clock::time_point now);
