// The calling thread's last error, as the platform keeps it: every serial call sets it when it ends.
#pragma once

#include "CommResult.h"

#include <string>

// Records what a call ends with: its kind (ERROR_SUCCESS when it did what was asked) and a text. A call
// that succeeds may still leave a text: something its caller should tell (a lock file that could not
// be written, received bytes discarded while DSR is low); else the text is empty.
void SetLastCommError(DWORD kind, std::string text);

// Records result as the last error and gives whether it succeeded.
bool KeepLastError(const CommResult& result);
