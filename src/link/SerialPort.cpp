#include "SerialPort.h"

#include "Notice.h"

// Shared by all ports: a poll reads into it from the start, and only as many bytes as Poll returns
// are new.
std::uint8_t RxBuffer[RX_BUFFER_SIZE];
DWORD BytesRead;
DWORD BytesWritten;
DWORD CommErrors;
DWORD RxQueued;

void SentLedger::Accept(DWORD count) {
    Accepted += count;
    FrameEnds.push_back(Accepted);
}

void SentLedger::StillQueued(DWORD queued) {
    const std::uint64_t taken = Accepted > queued ? Accepted - queued : 0;
    while (!FrameEnds.empty() && FrameEnds.front() <= taken)
        FrameEnds.pop_front();
}

std::uint64_t SentLedger::FramesAmongLast(DWORD neverSent) const {
    const std::uint64_t sentBefore = Accepted > neverSent ? Accepted - neverSent : 0;
    std::uint64_t frames = 0;
    for (const std::uint64_t end : FrameEnds)
        frames += end > sentBefore ? 1 : 0;
    return frames;
}

void SentLedger::Clear() {
    Accepted = 0;
    FrameEnds.clear();
}

SerialPort::~SerialPort() {
    AbandonOpen();
}

void SerialPort::Apply(const PortEvent& event, HANDLE opened) {
    PortStep step = Transition(Stage, event);
    Stage = std::move(step.Next);
    for (const std::string& line : step.Say)
        TellStandardError(line);
    switch (step.Do) {
    case PortAction::None:
        break;
    case PortAction::StartOpen:
        StartOpen(false);
        break;
    case PortAction::StartLook:
        StartOpen(true);
        break;
    case PortAction::TakeDevice:
        Handle = opened;
        opened = nullptr;
        Sent.Clear();
        break;
    case PortAction::LetGo:
        AbandonOpen();
        if (Handle != nullptr)
            CloseHandle(Handle);
        Handle = nullptr;
        Sent.Clear();
        break;
    }
    if (opened != nullptr) // an open nobody waits for any more
        CloseHandle(opened);
    if (step.TellWindow && OnOpenFinished)
        OnOpenFinished(Stage.State == PortState::Open);
}

void SerialPort::StartOpen(bool look) {
    OpenOutcome refused;
    Job = OpenJob::Start(
        LookedFor(Stage), look, [this] { TakeFinishedOpen(); }, refused);
    if (Job)
        return;
    PortEvent finished{PortEvent::Kind::OpenFinished};
    finished.Failure = refused.Kind;
    finished.Why = refused.Why;
    finished.Late = !WaitingInOpen;
    Apply(finished);
}

void SerialPort::TakeFinishedOpen() {
    OpenOutcome outcome;
    if (!Job)
        return;
    if (!Job->Take(outcome)) {
        // The open's one time limit: a file system that does not answer within it refuses the open.
        if (!Job->Overdue(std::chrono::steady_clock::now()))
            return;
        PortEvent given{PortEvent::Kind::OpenFinished};
        given.Failure = ERROR_SEM_TIMEOUT;
        given.Why = Job->GiveUp();
        given.Late = !WaitingInOpen;
        Job.reset();
        Apply(given);
        return;
    }
    Job.reset();
    PortEvent finished{PortEvent::Kind::OpenFinished};
    finished.Opened = outcome.Handle != nullptr;
    finished.Failure = outcome.Kind;
    finished.Why = outcome.Why;
    finished.Notes = std::move(outcome.Notes);
    finished.Identity = std::move(outcome.StableLink);
    finished.Late = !WaitingInOpen;
    Apply(finished, outcome.Handle);
}

void SerialPort::AbandonOpen() {
    if (!Job)
        return;
    Job->Abandon();
    Job.reset();
}

bool SerialPort::Open(std::string_view name) {
    TakeFinishedOpen();
    PortEvent asked{PortEvent::Kind::OpenAsked};
    asked.Name = name;
    // Everything after a NUL would be lost on the way to the device's name (the serial layer refuses every
    // other control character itself).
    if (name.find('\0') != std::string_view::npos) {
        asked.Why = "cannot open the typed port name: it holds a NUL character, and a device name holds no "
                    "control characters";
        asked.Failure = ERROR_BAD_DEVICE;
    }
    const PortStep step = Transition(Stage, asked);
    const bool waits = step.Do == PortAction::StartOpen;
    WaitingInOpen = true;
    Apply(asked);
    if (waits && Job && Job->WaitFor(OPEN_WAIT))
        TakeFinishedOpen();
    WaitingInOpen = false;
    return Stage.State == PortState::Open;
}

void SerialPort::Close() {
    Apply(PortEvent{PortEvent::Kind::CloseAsked});
}

bool SerialPort::Write(const std::uint8_t* bytes, DWORD count) {
    if (Stage.State != PortState::Open)
        return false;
    if (WriteFile(Handle, bytes, count, &BytesWritten, &PortOverlapped)) {
        Sent.Accept(count);
        return true;
    }
    if (const DWORD kind = GetLastError(); EndsTheDevice(kind)) {
        PortEvent gone{PortEvent::Kind::WriteFoundGone};
        gone.Failure = kind;
        Apply(gone);
    }
    return false;
}

DWORD SerialPort::Poll() {
    TakeFinishedOpen();
    if (Handle == nullptr)
        return 0;
    COMSTAT status{};
    if (!ClearCommError(Handle, &CommErrors, &status)) {
        if (const DWORD kind = GetLastError(); EndsTheDevice(kind)) {
            PortEvent ended{PortEvent::Kind::DeviceEnded};
            ended.Failure = kind;
            ended.Why = GetLastErrorText();
            ended.BytesNeverSent = status.cbOutQue;
            ended.FramesNeverSent = Sent.FramesAmongLast(status.cbOutQue);
            ended.Now = std::chrono::steady_clock::now();
            Apply(ended);
        }
        return 0;
    }
    if (const std::string note = GetLastCommNote(); !note.empty())
        TellStandardError(note);
    // What the driver has taken counts as sent.
    Sent.StillQueued(status.cbOutQue);
    RxQueued = status.cbInQue;
    const DWORD count = RxQueued < RX_BUFFER_SIZE ? RxQueued : RX_POLL_MAX;
    BytesRead = 0;
    // Nothing waits (the idle tick): a read would give nothing and cost the tick a second call.
    if (count > 0)
        ReadFile(Handle, RxBuffer, count, &BytesRead, &PortOverlapped);
    return BytesRead;
}

void SerialPort::LookForDevice(std::chrono::steady_clock::time_point now) {
    TakeFinishedOpen();
    if (Stage.State != PortState::Away || Stage.Away != AwayStep::Waiting || now < Stage.NextLook)
        return; // no look is due: the step would change nothing (every tick comes here)
    PortEvent due{PortEvent::Kind::LookDue};
    due.Now = now;
    Apply(due);
}

bool OpenSerialPort(SerialPort& port, std::string_view name) {
    return port.Open(name);
}

void ClosePort(SerialPort& port) {
    port.Close();
}

// Opening and Away count as in use, so the operator's close also ends a waiting open or a search.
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

void LookForDevice(SerialPort& port) {
    port.TakeFinishedOpen();
    // Only a port that is away has a look that may be due: the clock is read for it alone.
    if (port.State() == PortState::Away)
        port.LookForDevice(std::chrono::steady_clock::now());
}

void LookForDevice(SerialPort& port, std::chrono::steady_clock::time_point now) {
    port.LookForDevice(now);
}
