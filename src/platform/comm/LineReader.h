// What a line receives, taken from the driver as it arrives, as a serial driver of Windows keeps it
// in its own input buffer: a ring of fixed size, so that its memory stays the same whatever the peer
// does. While the ring is full the line is not read (the driver keeps the rest and the peer is pushed
// back) but still watched for a hang-up. A line that hangs up (an adapter pulled) loses whatever its
// kernel driver still held: what was read before is kept here and delivered all the same, what the
// line still gives at its hang-up is taken even into a full ring (room kept for it), and what the
// driver was known to hold and never gave is counted (ThrownAway).
//
// One thread of the process's own reads every open line (epoll), so an open and a close only enter and
// leave it; the thread is started with the first line, with every signal blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Received bytes a line's queue keeps at most: while this many wait, the driver keeps the rest.
inline constexpr std::size_t INPUT_QUEUE_CAPACITY = 64 * 1024;

class LineReader {
public:
    LineReader() = default;
    ~LineReader() { Stop(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Starts reading fd (non-blocking). False when no thread or descriptor can be had to read it;
    // error is then the errno of what failed.
    bool Start(int fd, int& error);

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

    // Once ended: how many bytes the driver was known to hold (counted while the ring was full, by the
    // reading thread and at each Queued) that the line never gave, for the kernel threw them away at the
    // hang-up. A lower bound: more may have come since the count.
    std::size_t ThrownAway() const;

    // Waits until the reading has ended (the line hung up, so it ends at once), limit at most; true
    // when it has.
    bool WaitUntilEnded(std::chrono::milliseconds limit);

    // What the reading thread and the port share of one line.
    struct Shared {
        mutable std::mutex Lock;
        std::condition_variable Changed;
        int Fd = -1;
        std::vector<std::uint8_t> Ring; // made once, at the start of reading
        std::size_t Head = 0;           // the oldest byte
        std::size_t Count = 0;          // bytes waiting
        bool Ended = false;
        int Error = 0;
        bool Full = false;            // no more is read until some is taken (a hang-up is still seen)
        std::size_t DriverHeld = 0;   // what the driver held when the ring was last found full
        std::size_t GivenAtEnd = 0;   // read after the hang-up was seen
        bool Watched = false;         // in the reading thread's epoll set; changed only under its lock
        bool WatchedForInput = false; // and woken by input, not only by a hang-up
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

// Has the reading thread, whenever fd (non-blocking) is readable, read all it gives and throw it away,
// then set flag: a poll reads the flag instead of the descriptor. Gives the id to stop it with, or 0
// (error set) when it cannot.
std::uint64_t NotifyWhenReadable(int fd, std::shared_ptr<std::atomic<bool>> flag, int& error);
// When it returns, fd is read no more and may be closed.
void StopNotifying(std::uint64_t id);
