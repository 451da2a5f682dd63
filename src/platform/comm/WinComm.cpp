#include "WinComm.h"

#include "BoundedOpen.h"
#include "CommPort.h"
#include "DevicePath.h"
#include "HandleRegistry.h"
#include "LastError.h"
#include "PortDevice.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

// The OVERLAPPED record is accepted and left alone: every call completes before it returns, so there
// is no operation for it to describe.

namespace {

BOOL Answer(const CommResult& result) {
    return KeepLastError(result) ? TRUE : FALSE;
}

std::shared_ptr<CommPort> PortOf(HANDLE handle) {
    auto port = FindPort(handle);
    if (!port)
        SetLastCommError(ERROR_INVALID_HANDLE, "the handle is no open port");
    return port;
}

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD /*dwDesiredAccess*/, DWORD /*dwShareMode*/,
                   void* /*lpSecurityAttributes*/, DWORD /*dwCreationDisposition*/,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    // A port is always opened for reading and writing, exclusively, for overlapped use.
    if (lpFileName == nullptr) {
        SetLastCommError(ERROR_BAD_DEVICE, "cannot open a port without a name");
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (const CommResult named = PortDevicePath(lpFileName, path); !named) {
        SetLastCommError(named.Code(), std::string("cannot open \"") + lpFileName + "\": " + named.Why());
        return INVALID_HANDLE_VALUE;
    }
    PortDevice device;
    if (const CommResult opened = OpenWithinLimit(path, device); !opened) {
        SetLastCommError(opened.Code(), "cannot open " + path + ": " + opened.Why());
        return INVALID_HANDLE_VALUE;
    }
    const std::string note = device.Note.empty() ? std::string() : device.Path + ": " + device.Note;
    auto port = std::make_shared<CommPort>(std::move(device));
    if (const CommResult reading = port->StartReading(); !reading) {
        static_cast<void>(port->Close());
        SetLastCommError(reading.Code(), "cannot open " + path + ": " + reading.Why());
        return INVALID_HANDLE_VALUE;
    }
    // Another program that judged a stale lock file as it was taken over may have removed ours since.
    if (const CommResult held = port->LocksStillHeld(); !held) {
        static_cast<void>(port->Close());
        SetLastCommError(held.Code(), "cannot open " + path + ": " + held.Why());
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = RegisterPort(std::move(port));
    SetLastCommError(ERROR_SUCCESS, {});
    SetLastCommNote(note);
    return handle;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    std::string path;
    if (lpFileName == nullptr) {
        SetLastCommError(ERROR_BAD_DEVICE, "cannot open a port without a name");
        return INVALID_FILE_ATTRIBUTES;
    }
    if (const CommResult named = PortDevicePath(lpFileName, path); !named) {
        SetLastCommError(named.Code(), std::string("cannot open \"") + lpFileName + "\": " + named.Why());
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        SetLastCommError(error == ENOENT || error == ENOTDIR ? ERROR_DEV_NOT_EXIST : ERROR_GEN_FAILURE,
                         "cannot open " + path + ": " + std::strerror(error));
        return INVALID_FILE_ATTRIBUTES;
    }
    SetLastCommError(ERROR_SUCCESS, {});
    return S_ISCHR(st.st_mode) ? FILE_ATTRIBUTE_DEVICE : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    const auto port = PortOf(hFile);
    return port ? Answer(port->Setup(dwInQueue, dwOutQueue)) : FALSE;
}

BOOL GetCommState(HANDLE hFile, DCB* lpDCB) {
    const auto port = PortOf(hFile);
    if (port && lpDCB == nullptr)
        return Answer(CommResult::Failure(ERROR_INVALID_PARAMETER, "no DCB to fill"));
    return port ? Answer(port->GetState(*lpDCB)) : FALSE;
}

BOOL SetCommState(HANDLE hFile, DCB* lpDCB) {
    const auto port = PortOf(hFile);
    if (port && lpDCB == nullptr)
        return Answer(CommResult::Failure(ERROR_INVALID_PARAMETER, "no DCB to set"));
    return port ? Answer(port->SetState(*lpDCB)) : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    const auto port = PortOf(hFile);
    return port ? Answer(port->SetMask(dwEvtMask)) : FALSE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat) {
    const auto port = PortOf(hFile);
    if (!port) {
        if (lpErrors != nullptr)
            *lpErrors = 0;
        if (lpStat != nullptr)
            *lpStat = COMSTAT{};
        return FALSE;
    }
    if (!Answer(port->ClearError(lpErrors, lpStat)))
        return FALSE;
    SetLastCommError(ERROR_SUCCESS, {});
    SetLastCommNote(port->Note());
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* /*lpOverlapped*/) {
    DWORD bytesRead = 0;
    const auto port = PortOf(hFile);
    BOOL ok = FALSE;
    if (port && lpBuffer == nullptr && nNumberOfBytesToRead > 0)
        ok = Answer(CommResult::Failure(ERROR_INVALID_PARAMETER, "no buffer to read into"));
    else if (port)
        ok = Answer(port->Read(lpBuffer, nNumberOfBytesToRead, bytesRead));
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = bytesRead;
    return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* /*lpOverlapped*/) {
    DWORD bytesWritten = 0;
    const auto port = PortOf(hFile);
    BOOL ok = FALSE;
    if (port && lpBuffer == nullptr && nNumberOfBytesToWrite > 0)
        ok = Answer(CommResult::Failure(ERROR_INVALID_PARAMETER, "no bytes to write"));
    else if (port)
        ok = Answer(port->Write(lpBuffer, nNumberOfBytesToWrite, bytesWritten));
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = bytesWritten;
    return ok;
}

BOOL CloseHandle(HANDLE hObject) {
    const auto port = UnregisterPort(hObject);
    if (!port) {
        SetLastCommError(ERROR_INVALID_HANDLE, "the handle is no open port");
        return FALSE;
    }
    return Answer(port->Close());
}
