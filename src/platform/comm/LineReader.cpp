#include "LineReader.h"

#include "BoundedCall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::size_t CAPACITY = INPUT_QUEUE_CAPACITY;
// Room kept beyond it for what a line still gives once it has hung up: read then, or lost.
constexpr std::size_t HANG_UP_ROOM = 64 * 1024;
constexpr std::size_t RING_SIZE = CAPACITY + HANG_UP_ROOM;
constexpr std::size_t CHUNK = 4096;
constexpr int EVENTS_AT_ONCE = 16;

// The reading thread and the lines it reads. A line is read only under Lock, and leaves under it: once
// it has left, its descriptor is never touched again. Made once per process (a child of a fork makes
// its own) and never destroyed: the thread runs until the process ends.
struct Watcher {
    std::mutex Lock;
    int Epoll = -1;
    pid_t Owner = 0;
    std::uint64_t Next = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<LineReader::Shared>> Lines;
    struct Notified {
        int Fd = -1;
        std::shared_ptr<std::atomic<bool>> Flag;
    };
    std::unordered_map<std::uint64_t, Notified> Notifying;
};

std::mutex StartLock;
Watcher* TheWatcher = nullptr;

// A line stays watched while it is read, woken by each arrival (edge-triggered: a read takes all the line
// holds, so the next wait need not look at the line again before something more comes). Without input, a
// line is woken only by a hang-up or an error (epoll always reports those). Watched for input again, a
// line that holds input then is woken at once.
bool Watch(Watcher& watcher, LineReader::Shared& line, std::uint64_t id, bool forInput) {
    epoll_event event{};
    event.events = forInput ? static_cast<std::uint32_t>(EPOLLIN | EPOLLET) : 0U;
    event.data.u64 = id;
    const int operation = line.Watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(watcher.Epoll, operation, line.Fd, &event) != 0)
        return false;
    line.Watched = true;
    line.WatchedForInput = forInput;
    return true;
}

void StopWatching(Watcher& watcher, LineReader::Shared& line) {
    if (line.Watched)
        epoll_ctl(watcher.Epoll, EPOLL_CTL_DEL, line.Fd, nullptr);
    line.Watched = false;
    line.WatchedForInput = false;
}

// Appends bytes at the ring's end (line.Lock held; the room was counted before).
void PutInRing(LineReader::Shared& line, const std::uint8_t* bytes, std::size_t count) {
    const std::size_t size = line.Ring.size();
    const std::size_t tail = (line.Head + line.Count) % size;
    const std::size_t first = std::min(count, size - tail);
    std::memcpy(line.Ring.data() + tail, bytes, first);
    std::memcpy(line.Ring.data(), bytes + first, count - first);
    line.Count += count;
}

// Moves up to count bytes from the ring's front (line.Lock held); gives how many.
std::size_t TakeFromRing(LineReader::Shared& line, std::uint8_t* out, std::size_t count) {
    const std::size_t size = line.Ring.size();
    const std::size_t taken = std::min(count, line.Count);
    const std::size_t first = std::min(taken, size - line.Head);
    std::memcpy(out, line.Ring.data() + line.Head, first);
    std::memcpy(out + first, line.Ring.data(), taken - first);
    line.Head = (line.Head + taken) % size;
    line.Count -= taken;
    if (line.Count == 0)
        line.Head = 0;
    return taken;
}

std::size_t DriverQueue(int fd) {
    int queued = 0;
    return ioctl(fd, TIOCINQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

enum class Reading {
    GoesOn, // everything the line gave now was taken
    Full,   // the ring is full: input waits in the driver until some is taken
    Ended   // hung up or failed for good: nothing more is read
};

// Reads what the line gives now. A read that gets less than it asked for has taken all the line held
// (what comes after it wakes the wait again), so an arrival costs a wake-up and one read. Once the line
// has hung up, what it still gives is read into the room kept for it.
Reading ReadLine(LineReader::Shared& line, std::uint32_t events) {
    const bool hungUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
    const std::size_t limit = hungUp ? RING_SIZE : CAPACITY;
    for (;;) {
        std::size_t room = 0;
        {
            const std::lock_guard guard(line.Lock);
            room = limit > line.Count ? limit - line.Count : 0;
            if (room == 0 && !hungUp) {
                line.Full = true;
                line.DriverHeld = DriverQueue(line.Fd);
                return Reading::Full;
            }
        }
        std::uint8_t chunk[CHUNK];
        const std::size_t asked = std::min(room, sizeof chunk);
        const ssize_t n = asked > 0 ? read(line.Fd, chunk, asked) : 0;
        if (n > 0) {
            const std::lock_guard guard(line.Lock);
            PutInRing(line, chunk, static_cast<std::size_t>(n));
            if (hungUp)
                line.GivenAtEnd += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < asked && !hungUp) {
                line.DriverHeld = 0;
                return Reading::GoesOn;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : 0;
        if (error == 0 && !hungUp) {
            const std::lock_guard guard(line.Lock);
            line.DriverHeld = 0;
            return Reading::GoesOn; // nothing more now
        }
        {
            const std::lock_guard guard(line.Lock);
            line.Ended = true;
            line.Error = error;
        }
        line.Changed.notify_all();
        return Reading::Ended;
    }
}

// Reads what a descriptor that only tells something happened gives, till it gives no more.
void Drain(int fd) {
    std::uint8_t chunk[CHUNK];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return;
    }
}

void ReadLines(Watcher* watcher) {
    epoll_event events[EVENTS_AT_ONCE];
    for (;;) {
        const int count = epoll_wait(watcher->Epoll, events, EVENTS_AT_ONCE, -1);
        for (int i = 0; i < count; ++i) {
            // epoll_event is packed: its data is copied out, as a reference to it could be misaligned.
            const std::uint64_t id = events[i].data.u64;
            const std::lock_guard guard(watcher->Lock);
            if (const auto notified = watcher->Notifying.find(id); notified != watcher->Notifying.end()) {
                Drain(notified->second.Fd);
                notified->second.Flag->store(true, std::memory_order_release);
                continue;
            }
            const auto found = watcher->Lines.find(id);
            if (found == watcher->Lines.end())
                continue; // it left meanwhile
            LineReader::Shared& line = *found->second;
            switch (ReadLine(line, events[i].events)) {
            case Reading::GoesOn:
                break;
            case Reading::Full: // watched for a hang-up only, until some is taken
                if (!Watch(*watcher, line, id, false))
                    StopWatching(*watcher, line);
                break;
            case Reading::Ended:
                StopWatching(*watcher, line);
                break;
            }
        }
    }
}

// The process's watcher, started if need be; null, with error set, when no descriptor or thread can be
// had for it.
Watcher* RunningWatcher(int& error) {
    const std::lock_guard guard(StartLock);
    if (TheWatcher != nullptr && TheWatcher->Owner == getpid())
        return TheWatcher;
    auto* watcher = new Watcher;
    watcher->Owner = getpid();
    watcher->Epoll = epoll_create1(EPOLL_CLOEXEC);
    if (watcher->Epoll < 0) {
        error = errno;
        delete watcher;
        return nullptr;
    }
    if (!StartHelper([watcher] { ReadLines(watcher); })) {
        error = EAGAIN;
        close(watcher->Epoll);
        delete watcher;
        return nullptr;
    }
    TheWatcher = watcher; // one a fork's parent made is left as it is: its thread is not here
    return watcher;
}

} // namespace

bool LineReader::Start(int fd, int& error) {
    Watcher* watcher = RunningWatcher(error);
    if (watcher == nullptr)
        return false;
    {
        const std::lock_guard guard(State->Lock);
        State->Ring.assign(RING_SIZE, 0);
    }
    const std::lock_guard guard(watcher->Lock);
    const std::uint64_t id = watcher->Next++;
    State->Fd = fd;
    if (!Watch(*watcher, *State, id, true)) {
        error = errno;
        return false;
    }
    watcher->Lines.emplace(id, State);
    Registration = id;
    return true;
}

void LineReader::Stop() {
    if (Registration == 0)
        return;
    Watcher* watcher = TheWatcher;
    const std::lock_guard guard(watcher->Lock);
    StopWatching(*watcher, *State);
    watcher->Lines.erase(Registration);
    Registration = 0;
}

std::size_t LineReader::Take(void* buffer, std::size_t count) {
    std::size_t taken = 0;
    bool rearm = false;
    {
        const std::lock_guard guard(State->Lock);
        taken = TakeFromRing(*State, static_cast<std::uint8_t*>(buffer), count);
        if (taken == 0)
            return 0;
        rearm = RoomMade();
    }
    if (rearm)
        ReadAgain();
    return taken;
}

std::size_t LineReader::Queued() const {
    const std::lock_guard guard(State->Lock);
    // While the ring is full the driver keeps what comes, and more may come after the reading thread
    // counted it: the count at each poll is the nearest to what a hang-up would throw away.
    if (State->Full && !State->Ended)
        State->DriverHeld = std::max(State->DriverHeld, DriverQueue(State->Fd));
    return State->Count;
}

void LineReader::Discard() {
    bool rearm = false;
    {
        const std::lock_guard guard(State->Lock);
        State->Count = 0;
        State->Head = 0;
        rearm = RoomMade();
    }
    if (rearm)
        ReadAgain();
}

bool LineReader::RoomMade() {
    const bool wasFull = State->Full && !State->Ended;
    State->Full = false;
    return wasFull;
}

void LineReader::ReadAgain() {
    if (Registration == 0)
        return;
    const std::lock_guard guard(TheWatcher->Lock);
    if (!State->WatchedForInput)
        Watch(*TheWatcher, *State, Registration, true);
}

bool LineReader::Ended(int& error) const {
    const std::lock_guard guard(State->Lock);
    error = State->Error;
    return State->Ended;
}

std::size_t LineReader::ThrownAway() const {
    const std::lock_guard guard(State->Lock);
    if (!State->Ended || State->Error != 0)
        return 0;
    return State->DriverHeld > State->GivenAtEnd ? State->DriverHeld - State->GivenAtEnd : 0;
}

bool LineReader::WaitUntilEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(State->Lock);
    return Registration == 0 || State->Changed.wait_for(lock, limit, [this] { return State->Ended; });
}

std::uint64_t NotifyWhenReadable(int fd, std::shared_ptr<std::atomic<bool>> flag, int& error) {
    Watcher* watcher = RunningWatcher(error);
    if (watcher == nullptr)
        return 0;
    const std::lock_guard guard(watcher->Lock);
    const std::uint64_t id = watcher->Next++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(watcher->Epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        error = errno;
        return 0;
    }
    watcher->Notifying.emplace(id, Watcher::Notified{fd, std::move(flag)});
    return id;
}

void StopNotifying(std::uint64_t id) {
    Watcher* watcher = TheWatcher;
    if (id == 0 || watcher == nullptr)
        return;
    const std::lock_guard guard(watcher->Lock);
    const auto found = watcher->Notifying.find(id);
    if (found == watcher->Notifying.end())
        return;
    epoll_ctl(watcher->Epoll, EPOLL_CTL_DEL, found->second.Fd, nullptr);
    watcher->Notifying.erase(found);
}
