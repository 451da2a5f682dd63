#include "SerialPort.h"

#include "Notice.h"

std::uint8_t RxBuffer[RX_BUFFER_SIZE];
DWORD BytesRead;
DWORD BytesWritten;
DWORD CommErrors;
DWORD RxQueued;

namespace {

bool IsGone(DWORD kind) {
    return kind == ERROR_DEV_NOT_EXIST || kind == ERROR_DEVICE_REMOVED;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

SerialPort::~SerialPort() {
    AbandonOpen();
}

std::string SerialPort::NotOpenReason() const {
    switch (Now) {
    case PortState::Open:
        return {};
    case PortState::Opening:
        return "the open of " + PortName + " still waits for its device";
    case PortState::Away:
        return Looking
                   ? PortName + " is away: its device has gone away and is looked for every " +
                         std::to_string(LOOK_INTERVAL.count()) + " ms"
                   : PortName + " is away: its device has gone away, and a pseudo-terminal's number names "
                                "no device that returns, so it is not looked for";
    case PortState::Closed:
        break;
    }
    return LastRefusal;
}

bool SerialPort::Open(std::string_view name) {
    TakeFinishedOpen();
    if (Now == PortState::Open)
        return true;
    if (Pending) {
        Refuse("cannot open the port: an earlier open of it still waits for its device");
        return false;
    }
    if (name.find('\0') != std::string_view::npos) {
        // Everything after the NUL would be lost on the way to the device's name.
        Refuse("cannot open the typed port name: it holds a NUL character, and a device name holds no "
               "control characters");
        return false;
    }
    if (Handle != nullptr) { // away, its gone device not yet read to its end
        Refuse("cannot open " + PortName + ": its device has gone away and what it sent is still being read");
        return false;
    }
    if (!StartOpen(std::string(name), true)) {
        if (Now == PortState::Closed) {
            Now = PortState::Opening;
            PortName = name;
        }
        return false;
    }
    return Now == PortState::Open;
}

bool SerialPort::StartOpen(const std::string& name, bool asked) {
    OpenOutcome refused;
    auto job = OpenJob::Start(
        name, !asked, [this] { TakeFinishedOpen(); }, refused);
    PendingName = name;
    PendingAsked = asked;
    PendingWentLate = false;
    if (!job) {
        Finish(std::move(refused), false);
        return true;
    }
    Pending = std::move(job);
    if (Pending->WaitFor(OPEN_WAIT)) {
        TakeFinishedOpen();
        if (!Pending)
            return true;
    }
    PendingWentLate = true;
    return false;
}

void SerialPort::TakeFinishedOpen() {
    OpenOutcome outcome;
    if (!Pending || !Pending->Take(outcome))
        return;
    Pending.reset();
    Finish(std::move(outcome), PendingWentLate);
}

void SerialPort::Finish(OpenOutcome outcome, bool late) {
    const bool asked = PendingAsked;
    const bool wasAway = Now == PortState::Away;
    if (outcome.Handle != nullptr) {
        for (const std::string& note : outcome.Notes)
            TellStandardError(note);
        Handle = outcome.Handle;
        if (asked) {
            PortName = PendingName;
            StableLink = outcome.StableLink;
        }
        Now = PortState::Open;
        ForgetPastLife();
        if (wasAway)
            TellStandardError(PortName + " is back" +
                              (PendingName != PortName ? " (found by its link " + PendingName + ")" : "") +
                              ": its device is open again with the same settings");
    } else if (asked) {
        Refuse(outcome.Why);
        if (Now == PortState::Opening)
            Now = PortState::Closed;
    } else {
        TellLookRefusal(outcome.Kind, outcome.Why);
    }
    if (asked && late && OnOpenFinished)
        OnOpenFinished(Now == PortState::Open);
}

void SerialPort::Refuse(const std::string& why) {
    LastRefusal = why;
    TellStandardError(why);
}

void SerialPort::TellLookRefusal(DWORD kind, const std::string& why) {
    const auto now = LookStarted;
    const auto said = LookSaid.find(kind);
    if (said != LookSaid.end() && now - said->second < SAY_AGAIN_AFTER)
        return;
    LookSaid[kind] = now;
    TellStandardError(why);
}

void SerialPort::AbandonOpen() {
    if (!Pending)
        return;
    Pending->Abandon();
    Pending.reset();
}

void SerialPort::Close() {
    AbandonOpen();
    if (Handle != nullptr)
        CloseHandle(Handle);
    Handle = nullptr;
    Now = PortState::Closed;
    ForgetPastLife();
}

void SerialPort::ForgetPastLife() {
    LastRefusal.clear();
    LookSaid.clear();
    Accepted = 0;
    FrameEnds.clear();
}

bool SerialPort::Write(const std::uint8_t* bytes, DWORD count) {
    if (Now != PortState::Open)
        return false;
    if (WriteFile(Handle, bytes, count, &BytesWritten, &PortOverlapped)) {
        Accepted += count;
        FrameEnds.push_back(Accepted);
        return true;
    }
    if (IsGone(GetLastError()))
        DeviceGone();
    return false;
}

DWORD SerialPort::Poll() {
    TakeFinishedOpen();
    if (Handle == nullptr)
        return 0;
    COMSTAT status{};
    if (!ClearCommError(Handle, &CommErrors, &status)) {
        if (const DWORD kind = GetLastError(); IsGone(kind))
            LetGo(kind, GetLastErrorText(), status.cbOutQue);
        return 0;
    }
    if (const std::string note = GetLastErrorText(); !note.empty())
        TellStandardError(note);
    // What the driver has taken counts as sent.
    const std::uint64_t taken = Accepted > status.cbOutQue ? Accepted - status.cbOutQue : 0;
    while (!FrameEnds.empty() && FrameEnds.front() <= taken)
        FrameEnds.pop_front();
    RxQueued = status.cbInQue;
    const DWORD count = RxQueued < RX_BUFFER_SIZE ? RxQueued : RX_POLL_MAX;
    BytesRead = 0;
    ReadFile(Handle, RxBuffer, count, &BytesRead, &PortOverlapped);
    return BytesRead;
}

void SerialPort::DeviceGone() {
    Now = PortState::Away;
}

void SerialPort::LetGo(DWORD kind, const std::string& why, DWORD neverSent) {
    CloseHandle(Handle);
    Handle = nullptr;
    Now = PortState::Away;
    Looking = kind != ERROR_DEVICE_REMOVED;
    NextLook = std::chrono::steady_clock::now() + LOOK_INTERVAL;
    LookSaid.clear();
    std::string said = why + ": the port has let go of it and its locks";
    if (neverSent > 0) {
        const std::uint64_t sentBefore = Accepted > neverSent ? Accepted - neverSent : 0;
        std::uint64_t frames = 0;
        for (const std::uint64_t end : FrameEnds)
            frames += end > sentBefore ? 1 : 0;
        said +=
            "; " +
            (frames > 0 ? Plural(frames, "frame", "frames") + " (" + Plural(neverSent, "byte", "bytes") + ")"
                        : Plural(neverSent, "byte", "bytes")) +
            " accepted for sending never went out";
    }
    Accepted = 0;
    FrameEnds.clear();
    TellStandardError(said);
    TellStandardError(Looking ? PortName +
                                    " is away: commands are refused until its device is back (looked "
                                    "for every " +
                                    std::to_string(LOOK_INTERVAL.count()) + " ms) or the port is closed"
                              : PortName + " is away for good: a pseudo-terminal's number names no device "
                                           "that returns, so it is not looked for; commands are refused "
                                           "until the port is closed");
}

void SerialPort::LookForDevice(std::chrono::steady_clock::time_point now) {
    TakeFinishedOpen();
    if (Now != PortState::Away || !Looking || Handle != nullptr || Pending || now < NextLook)
        return;
    NextLook = now + LOOK_INTERVAL;
    LookStarted = now;
    // A device opened by a node that a by-id link named at the open is looked for by that link: an adapter
    // that comes back while its old node is still held gets another number.
    StartOpen(StableLink.empty() ? PortName : StableLink, false);
}

bool OpenSerialPort(SerialPort& port, std::string_view name) {
    return port.Open(name);
}

void ClosePort(SerialPort& port) {
    port.Close();
}

bool PortInUse(const SerialPort& port) {
    return port.State() != PortState::Closed;
}

bool PortOpening(const SerialPort& port) {
    return port.AskedOpenWaits();
}

bool WritePort(SerialPort& port, const std::uint8_t* bytes, DWORD count) {
    return port.Write(bytes, count);
}

DWORD PollPort(SerialPort& port) {
    return port.Poll();
}

void LookForDevice(SerialPort& port, std::chrono::steady_clock::time_point now) {
    port.LookForDevice(now);
}
