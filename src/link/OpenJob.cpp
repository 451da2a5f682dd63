#include "OpenJob.h"

#include "BoundedCall.h"
#include "BoundedOpen.h"
#include "ProgramThread.h"
#include "StableLink.h"

#include <cerrno>
#include <cstring>

// Sets only the fields named here; the rest keep what dcb held, so the caller fills it with
// GetCommState first.
void ApplyLineSettings(DCB& dcb) {
    dcb.BaudRate = 1200;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 0;
    dcb.fErrorChar = 1;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0x00;
    dcb.EofChar = 0x00;
    dcb.EvtChar = 0x00;
}

namespace {

// To be called straight after the failure, before another call can replace the last error.
OpenOutcome Refusal() {
    OpenOutcome outcome;
    outcome.Kind = GetLastError();
    outcome.Why = GetLastErrorText();
    return outcome;
}

// The open's steps: the device, then its settings. A device that opens but refuses a setting still
// counts as open.
OpenOutcome OpenWithProgramSettings(const std::string& name, bool lookFirst) {
    if (lookFirst && GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Refusal();
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Refusal();
    OpenOutcome outcome;
    outcome.Handle = handle;
    if (std::string note = GetLastCommNote(); !note.empty())
        outcome.Notes.push_back(std::move(note));
    SetupComm(handle, 1024, 1024);
    DCB dcb{};
    GetCommState(handle, &dcb);
    ApplyLineSettings(dcb);
    if (!SetCommState(handle, &dcb))
        outcome.Notes.push_back(GetLastErrorText());
    SetCommMask(handle, EV_RXCHAR);
    outcome.StableLink = StableLinkOf(name);
    return outcome;
}

} // namespace

std::shared_ptr<OpenJob> OpenJob::Start(const std::string& name, bool lookFirst, Finished whenLate,
                                        OpenOutcome& outcome) {
    auto job = std::make_shared<OpenJob>();
    job->WhenLate = std::move(whenLate);
    job->Name = name;
    job->Started = std::chrono::steady_clock::now();
    if (StartBoundingHelper([job, name, lookFirst] { job->Run(name, lookFirst); }))
        return job;
    outcome = OpenOutcome{};
    outcome.Kind = ERROR_NO_SYSTEM_RESOURCES;
    outcome.Why = "cannot open " + name + ": no thread could be started to open it: " + std::strerror(EAGAIN);
    return nullptr;
}

void OpenJob::Run(const std::string& name, bool lookFirst) {
    {
        const std::lock_guard guard(Lock);
        Helper = std::this_thread::get_id();
    }
    OpenOutcome outcome = OpenWithProgramSettings(name, lookFirst);
    std::unique_lock lock(Lock);
    if (Abandoned) {
        lock.unlock();
        if (outcome.Handle != nullptr)
            CloseHandle(outcome.Handle);
        lock.lock();
        Over = true; // and undone
        Done.notify_all();
        return;
    }
    Result = std::move(outcome);
    Over = true;
    Done.notify_all();
    lock.unlock();
    // Whoever waits may have stopped waiting: the result goes to the program's thread as well. There,
    // the job is asked for it; a job already taken or abandoned gives nothing.
    PostToProgramThread([job = shared_from_this()] { job->Deliver(); });
}

void OpenJob::Deliver() {
    {
        const std::lock_guard guard(Lock);
        if (Abandoned || Taken || !WhenLate)
            return;
    }
    // Called with Lock free: the port's callback calls Take, which locks the same non-recursive
    // mutex.
    WhenLate();
}

bool OpenJob::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(Lock);
    return Done.wait_for(lock, limit, [this] { return Over; });
}

bool OpenJob::Take(OpenOutcome& outcome) {
    const std::lock_guard guard(Lock);
    if (!Over || Taken || Abandoned)
        return false;
    Taken = true;
    outcome = std::move(Result);
    return true;
}

bool OpenJob::Overdue(std::chrono::steady_clock::time_point now) {
    const std::lock_guard guard(Lock);
    return !Over && !Abandoned && now - Started >= OPEN_LIMIT;
}

std::string OpenJob::GiveUp() {
    std::thread::id helper;
    {
        const std::lock_guard guard(Lock);
        helper = Helper;
    }
    std::string why = GiveUpOpen(helper, Name);
    Abandon();
    return why;
}

// If Run has stored its result, the handle is closed here; if not, Run sees Abandoned and closes
// it. The lock makes it exactly one of the two.
void OpenJob::Abandon() {
    HANDLE opened = nullptr;
    {
        const std::lock_guard guard(Lock);
        if (Abandoned || Taken)
            return;
        Abandoned = true;
        if (Over)
            opened = Result.Handle;
    }
    if (opened != nullptr)
        CloseHandle(opened);
}
