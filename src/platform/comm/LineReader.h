// What a line receives, taken from the driver as it arrives, as a serial driver of Windows keeps it
// in its own input buffer. A line that hangs up (an adapter pulled) loses whatever its driver still
// held: what was read before is kept here and delivered all the same.
//
// One thread of the process's own reads every open line (epoll), so an open and a close only enter and
// leave it; the thread is started with the first line, with every signal blocked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class LineReader {
public:
    LineReader() = default;
    ~LineReader() { Stop(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Starts reading fd (non-blocking). False when no thread can be started to read.
    bool Start(int fd);

    // Ends the reading: when it returns, fd is read no more and may be closed. What was read stays to
    // be taken.
    void Stop();

    // Moves at most count received bytes, oldest first, into buffer; gives how many.
    std::size_t Take(void* buffer, std::size_t count);

    // How many received bytes wait to be taken.
    std::size_t Queued() const;

    // Forgets what waits to be taken.
    void Discard();

    // True once the line has hung up or failed for good; then error is the failure's errno, or 0 for a
    // hang-up. Nothing more is read then.
    bool Ended(int& error) const;

    // Waits until the reading has ended (the line hung up, so it ends at once), limit at most; true
    // when it has.
    bool WaitUntilEnded(std::chrono::milliseconds limit);

    // What the reading thread and the port share of one line.
    struct Shared {
        mutable std::mutex Lock;
        std::condition_variable Changed;
        int Fd = -1;
        std::vector<std::uint8_t> Bytes;
        std::size_t Head = 0;
        bool Ended = false;
        int Error = 0;
        bool Full = false;    // no more is read until some is taken
        bool Watched = false; // in the reading thread's epoll set; changed only under its lock
    };

private:
    // Some of the queue was taken (State->Lock held): true when it was full, so that the line is to be
    // read again (ReadAgain, once the lock is let go).
    bool RoomMade();
    // Room was made in a full queue: the line is read again.
    void ReadAgain();

    std::shared_ptr<Shared> State = std::make_shared<Shared>();
    std::uint64_t Registration = 0; // 0 while not reading
};
