// Win32 serial-communications names on POSIX termios. Same signatures and records as the Win32 API,
// so that the real one could stand in on Windows; the behaviour is what the probe relies on.
//
// Device names: "com1" opens the path in ACPROBE_COM1 (default /dev/ttyS0), "com2" the path in
// ACPROBE_COM2 (default /dev/ttyS1); an absolute path opens that device, and another name the device
// of that name under /dev (DevicePath.h). Only a serial line is ever opened (PortDevice.h).
//
// Nothing here prints. Every call leaves its outcome as the calling thread's last error: a kind
// (GetLastError, the ERROR_ codes of WinCommTypes.h) and a text saying why (GetLastErrorText); a call
// that succeeded may leave a note instead (GetLastCommNote). The caller decides what a failure means
// and what to tell.
#pragma once

#include "WinCommTypes.h"

#include <string>

// NOLINTBEGIN(readability-identifier-naming): the platform's own names
// The path checks and the open take 2 s at most: a path whose file system does not answer by then is
// refused (ERROR_SEM_TIMEOUT), and so is every later open of the same device while that look still
// waits in the kernel. The wait holds the calling thread: a program that must go on answering opens
// on a thread of its own. After a successful open the last error's text, when not empty, is something
// to tell though the open went on (no lock file could be written).
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Whether anything is at the name, without opening, locking or following it (a link counts, wherever
// it leads): INVALID_FILE_ATTRIBUTES and ERROR_DEV_NOT_EXIST when nothing is. The cheap look before an
// open.
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
// Fails as gone (ERROR_DEV_NOT_EXIST, or ERROR_DEVICE_REMOVED for a pseudo-terminal opened by its
// number) once a device that went away has delivered everything read from it; lpStat->cbOutQue then
// counts the bytes accepted for sending that never went out. After a success the last error's text,
// when not empty, is something to tell (DSR is low and input is discarded).
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped);
BOOL CloseHandle(HANDLE hObject);

// The kind of the calling thread's last failure (ERROR_SUCCESS after a call that did what was asked).
DWORD GetLastError();
// NOLINTEND(readability-identifier-naming)

// Why the calling thread's last call failed; empty after a success.
std::string GetLastErrorText();

// What the calling thread's last call, having succeeded, still has to tell (an open without its lock
// file, received bytes discarded while DSR is low); else empty. Never a failure's reason.
std::string GetLastCommNote();
