#include "WinComm.h"

#include "BoundedCall.h"
#include "CommPort.h"
#include "DevicePath.h"
#include "HandleRegistry.h"
#include "Notice.h"
#include "PortDevice.h"
#include "RepeatedLook.h"

#include <chrono>
#include <memory>
#include <string>

// The OVERLAPPED record is accepted and left alone: every call completes before it returns, so there
// is no operation for it to describe.

namespace {

// How long the path checks and the open may take before the path counts as one whose file system does
// not answer (a FUSE mount whose server is stuck, a network file system whose server is gone).
constexpr auto OPEN_LIMIT = std::chrono::seconds(2);

// A refusal said on standard error. During a repeated look, the same refusal again, with no port opened
// or closed since and within REPEAT_AFTER, is left out.
constexpr auto REPEAT_AFTER = std::chrono::minutes(1);

struct LastRefusal {
    std::string Text;
    std::chrono::steady_clock::time_point Said;
};

LastRefusal& Last() {
    static LastRefusal last;
    return last;
}

int RepeatedLooks = 0; // how many RepeatedLook live

void TellRefusal(const std::string& text) {
    LastRefusal& last = Last();
    const auto now = std::chrono::steady_clock::now();
    if (RepeatedLooks > 0 && text == last.Text && now - last.Said < REPEAT_AFTER)
        return;
    last = {text, now};
    TellStandardError(text);
}

struct OpenAttempt {
    PortDevice Device;
    CommResult Result;
};

// The path checks and the open, on a helper thread: the caller waits OPEN_LIMIT at most, answering
// signals and running the wait hook (WaitHook.h) meanwhile. An open that finishes after the caller
// gave up lets its device go again.
CommResult OpenWithinLimit(const std::string& path, PortDevice& device) {
    auto attempt = std::make_shared<OpenAttempt>();
    const BoundedOutcome outcome = RunBounded(
        path, OPEN_LIMIT, [attempt, path] { attempt->Result = OpenPortDevice(path, attempt->Device); },
        [attempt] { ClosePortDevice(attempt->Device); });
    switch (outcome) {
    case BoundedOutcome::Finished:
        device = std::move(attempt->Device);
        return attempt->Result;
    case BoundedOutcome::TimedOut:
        return CommResult::Failure("its file system did not answer within 2 s");
    case BoundedOutcome::Busy:
        break;
    }
    return CommResult::Failure("an earlier look at it still waits for its file system to answer");
}

} // namespace

RepeatedLook::RepeatedLook() {
    ++RepeatedLooks;
}

RepeatedLook::~RepeatedLook() {
    --RepeatedLooks;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD /*dwDesiredAccess*/, DWORD /*dwShareMode*/,
                   void* /*lpSecurityAttributes*/, DWORD /*dwCreationDisposition*/,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    // A port is always opened for reading and writing, exclusively, for overlapped use. The caller
    // learns only whether the open failed; whoever started the program from a terminal learns why.
    if (lpFileName == nullptr)
        return INVALID_HANDLE_VALUE;
    std::string path;
    if (const CommResult named = PortDevicePath(lpFileName, path); !named) {
        TellRefusal(std::string("cannot open \"") + lpFileName + "\": " + named.Why());
        return INVALID_HANDLE_VALUE;
    }
    PortDevice device;
    if (const CommResult opened = OpenWithinLimit(path, device); !opened) {
        TellRefusal("cannot open " + path + ": " + opened.Why());
        return INVALID_HANDLE_VALUE;
    }
    Last() = {};
    if (!device.Note.empty())
        TellStandardError(device.Path + ": " + device.Note);
    return RegisterPort(std::make_shared<CommPort>(std::move(device)));
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    const auto port = FindPort(hFile);
    return port && port->Setup(dwInQueue, dwOutQueue) ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE hFile, DCB* lpDCB) {
    const auto port = FindPort(hFile);
    return port && lpDCB != nullptr && port->GetState(*lpDCB) ? TRUE : FALSE;
}

BOOL SetCommState(HANDLE hFile, DCB* lpDCB) {
    const auto port = FindPort(hFile);
    return port && lpDCB != nullptr && port->SetState(*lpDCB) ? TRUE : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    const auto port = FindPort(hFile);
    return port && port->SetMask(dwEvtMask) ? TRUE : FALSE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat) {
    const auto port = FindPort(hFile);
    if (!port) {
        if (lpErrors != nullptr)
            *lpErrors = 0;
        if (lpStat != nullptr)
            *lpStat = COMSTAT{};
        return FALSE;
    }
    return port->ClearError(lpErrors, lpStat) ? TRUE : FALSE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* /*lpOverlapped*/) {
    DWORD bytesRead = 0;
    const auto port = FindPort(hFile);
    const bool ok = port && (lpBuffer != nullptr || nNumberOfBytesToRead == 0) &&
                    port->Read(lpBuffer, nNumberOfBytesToRead, bytesRead);
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = bytesRead;
    return ok ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* /*lpOverlapped*/) {
    DWORD bytesWritten = 0;
    const auto port = FindPort(hFile);
    const bool ok = port && (lpBuffer != nullptr || nNumberOfBytesToWrite == 0) &&
                    port->Write(lpBuffer, nNumberOfBytesToWrite, bytesWritten);
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = bytesWritten;
    return ok ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE hObject) {
    Last() = {};
    const auto port = UnregisterPort(hObject);
    return port && port->Close() ? TRUE : FALSE;
}
