// The handles that stand for open ports. A handle is a number, never a pointer, and never given
// out twice: a closed, stale or made-up handle is simply not found, and nothing is dereferenced.
// Ports still registered when the process ends are closed then.
#pragma once

#include "CommPort.h"
#include "WinCommTypes.h"

#include <memory>

// Enters port and returns its new handle (never null or INVALID_HANDLE_VALUE).
HANDLE RegisterPort(std::shared_ptr<CommPort> port);

// The port behind handle, or null. The port stays valid for the holder even if the handle is closed
// meanwhile (its calls then fail).
std::shared_ptr<CommPort> FindPort(HANDLE handle);

// Removes handle and returns its port, or null if handle was not live.
std::shared_ptr<CommPort> UnregisterPort(HANDLE handle);
