// The loopback line: a pseudo-terminal whose master end sends every byte it receives straight back.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace loopback {

struct Options {
    std::string Link;    // where the symbolic link to the line goes
    bool Quiet = false;  // no start and stop lines
    pid_t ParentPid = 0; // stop once this process is gone; 0 for no such watch
};

// Bytes read from the master and not yet written back are held up to this much; past it the tool
// stops reading, so the writer on the line waits instead of anything being dropped.
constexpr std::size_t PENDING_HIGH_WATER = 256 * 1024;

// Exit codes: 0 after a stop signal or the watched parent's end, 1 on a failure, 2 for a bad command line.
constexpr int EXIT_STOPPED = 0;
constexpr int EXIT_FAILURE_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;

// Runs the line until a stop signal (SIGINT, SIGTERM, SIGHUP) or the parent's end; returns the exit code.
int Run(const Options& options);

// Whether an existing symbolic link at a place the tool is told to use may be replaced: one whose target
// is gone, or one of this user's that names a pseudo-terminal slave, as a stopped run leaves behind.
bool IsReplaceableLink(const std::string& link, std::string& why);

} // namespace loopback
