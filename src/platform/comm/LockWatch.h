// Tells a port when one of the lock files it holds may have been taken from it, without a look at them
// at each poll: inotify watches each file held (through its descriptor, so it is the file taken and no
// other that is watched) for a change of its link count (another program removed it, or renamed its
// own over it) or a move, and the reading thread (LineReader) sets a flag when the watch has news.
// Where inotify cannot be had (no descriptor, no watch, no /proc to name the files by), Start fails
// and the port looks at its files on a timer instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class LockWatch {
public:
    LockWatch() = default;
    ~LockWatch() { Stop(); }
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    // Watches the files open at fds (what was watched before is let go). False when they cannot all be
    // watched: then none is.
    bool Start(const std::vector<int>& fds);
    void Stop();
    bool Watching() const { return Registration != 0; }

    // True when a file watched may have changed since the last call (and at the first call after Start,
    // for what happened before the watch was set). No system call.
    bool MayHaveChanged() { return Changed->exchange(false, std::memory_order_acq_rel); }

private:
    int Fd = -1;
    std::uint64_t Registration = 0;
    std::shared_ptr<std::atomic<bool>> Changed = std::make_shared<std::atomic<bool>>(false);
};

// Whether LockWatch::Start may use inotify (it may unless told otherwise): a test turns it off to see
// the timed look that stands in where inotify cannot be had.
void AllowLockWatch(bool allowed);
