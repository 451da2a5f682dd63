#include "WinComm.h"

#include "CommPort.h"
#include "DevicePath.h"
#include "HandleRegistry.h"
#include "Notice.h"
#include "PortDevice.h"

#include <memory>

// The OVERLAPPED record is accepted and left alone: every call completes before it returns, so there
// is no operation for it to describe.

HANDLE CreateFileA(LPCSTR lpFileName, DWORD /*dwDesiredAccess*/, DWORD /*dwShareMode*/,
                   void* /*lpSecurityAttributes*/, DWORD /*dwCreationDisposition*/,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    // A port is always opened for reading and writing, exclusively, for overlapped use.
    if (lpFileName == nullptr)
        return INVALID_HANDLE_VALUE;
    const auto path = PortDevicePath(lpFileName);
    if (!path)
        return INVALID_HANDLE_VALUE;
    PortDevice device;
    std::string why;
    if (!OpenPortDevice(*path, device, why)) {
        // The caller learns only that the open failed; whoever started the program from a terminal
        // learns why.
        TellStandardError("cannot open " + *path + ": " + why);
        return INVALID_HANDLE_VALUE;
    }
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
    const auto port = UnregisterPort(hObject);
    return port && port->Close() ? TRUE : FALSE;
}
