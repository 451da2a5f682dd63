// Win32 serial-communications names on POSIX termios. Same signatures and records as the Win32 API,
// so that the real one could stand in on Windows; the behaviour is what the probe relies on.
//
// Device names: "com1" opens the path in ACPROBE_COM1 (default /dev/ttyS0), "com2" the path in
// ACPROBE_COM2 (default /dev/ttyS1); an absolute path opens that device, and another name the device
// of that name under /dev (DevicePath.h). Only a serial line is ever opened (PortDevice.h).
#pragma once

#include "WinCommTypes.h"

// NOLINTBEGIN(readability-identifier-naming): the platform's own names
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
// NOLINTEND(readability-identifier-naming)
