// The open of a serial device within a time limit: the path checks and the open run on a helper thread
// (a path on a file system that does not answer blocks in the kernel), and the caller waits
// OPEN_LIMIT at most. A device or lock folder whose file system does not answer holds one helper at most:
// a later open of the same name, or any open while the lock folder is stuck, is refused at once and
// says what does not answer.
#pragma once

#include "CommResult.h"
#include "PortDevice.h"

#include <chrono>
#include <string>
#include <thread>

// How long the path checks and the open may take before the path counts as one whose file system does
// not answer (a FUSE mount whose server is stuck, a network file system whose server is gone).
inline constexpr std::chrono::seconds OPEN_LIMIT{2};

// Opens path as OpenPortDevice does, within OPEN_LIMIT. An open that finishes after the caller gave up
// lets its device go again. On a bounding helper (BoundedCall.h) the open runs right there, and the
// helper's starter keeps the limit (GiveUpOpen).
CommResult OpenWithinLimit(const std::string& path, PortDevice& device,
                           const std::string& lockFolder = UUCP_LOCK_FOLDER);

// For the starter of a bounding helper that opens the port name (CreateFileA's name) and has not
// finished within OPEN_LIMIT: why, as CreateFileA would say it ("cannot open <path>: its file system
// did not answer within 2 s", or that the lock folder did not). A lock folder it is stuck in refuses
// later opens at once until that look ends.
std::string GiveUpOpen(std::thread::id helper, const std::string& name);
