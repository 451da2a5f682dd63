// The calling thread's last error, as the platform keeps it: every serial call sets it when it ends.
#pragma once

#include "CommResult.h"

#include <string>

// Records what a call ends with: its kind (ERROR_SUCCESS when it did what was asked) and why it failed
// (empty on success). The note is cleared.
void SetLastCommError(DWORD kind, std::string text);

// After a call that succeeded: something its caller should tell all the same (a lock file that could
// not be written, received bytes discarded while DSR is low).
void SetLastCommNote(std::string note);

// Records result as the last error and gives whether it succeeded.
bool KeepLastError(const CommResult& result);
