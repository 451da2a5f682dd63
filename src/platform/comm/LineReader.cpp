#include "LineReader.h"

#include "BoundedCall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Received bytes kept at most per line: while this many wait, the driver keeps the rest.
constexpr std::size_t CAPACITY = 64 * 1024;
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
};

std::mutex StartLock;
Watcher* TheWatcher = nullptr;

bool StartWatching(Watcher& watcher, LineReader::Shared& line, std::uint64_t id) {
    epoll_event event{};
    event.events = EPOLLIN; // level-triggered: a line stays watched while it is read
    event.data.u64 = id;
    line.Watched = epoll_ctl(watcher.Epoll, EPOLL_CTL_ADD, line.Fd, &event) == 0;
    return line.Watched;
}

void StopWatching(Watcher& watcher, LineReader::Shared& line) {
    if (line.Watched)
        epoll_ctl(watcher.Epoll, EPOLL_CTL_DEL, line.Fd, nullptr);
    line.Watched = false;
}

// Reads what the line gives now; true when it goes on being read. A read that gets less than it asked
// for has taken all the line held (what comes after it wakes the wait again), so an arrival costs a
// wake-up and one read.
bool ReadLine(LineReader::Shared& line, std::uint32_t events) {
    const bool hungUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
    for (;;) {
        std::size_t room = 0;
        {
            const std::lock_guard guard(line.Lock);
            room = CAPACITY - (line.Bytes.size() - line.Head);
            if (room == 0) {
                line.Full = true;
                return false;
            }
        }
        std::uint8_t chunk[CHUNK];
        const std::size_t asked = std::min(room, sizeof chunk);
        const ssize_t n = read(line.Fd, chunk, asked);
        if (n > 0) {
            const std::lock_guard guard(line.Lock);
            line.Bytes.insert(line.Bytes.end(), chunk, chunk + n);
            if (static_cast<std::size_t>(n) < asked && !hungUp)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : 0;
        if (error == 0 && !hungUp)
            return true; // nothing more now
        {
            const std::lock_guard guard(line.Lock);
            line.Ended = true;
            line.Error = error;
        }
        line.Changed.notify_all();
        return false;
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
            const auto found = watcher->Lines.find(id);
            if (found == watcher->Lines.end())
                continue; // it left meanwhile
            LineReader::Shared& line = *found->second;
            if (!ReadLine(line, events[i].events))
                StopWatching(*watcher, line); // full until some is taken, or ended for good
        }
    }
}

// The process's watcher, started if need be; null when no thread can be started.
Watcher* RunningWatcher() {
    const std::lock_guard guard(StartLock);
    if (TheWatcher != nullptr && TheWatcher->Owner == getpid())
        return TheWatcher;
    auto* watcher = new Watcher;
    watcher->Owner = getpid();
    watcher->Epoll = epoll_create1(EPOLL_CLOEXEC);
    if (watcher->Epoll < 0) {
        delete watcher;
        return nullptr;
    }
    if (!StartHelper([watcher] { ReadLines(watcher); })) {
        close(watcher->Epoll);
        delete watcher;
        return nullptr;
    }
    TheWatcher = watcher; // one a fork's parent made is left as it is: its thread is not here
    return watcher;
}

} // namespace

bool LineReader::Start(int fd) {
    Watcher* watcher = RunningWatcher();
    if (watcher == nullptr)
        return false;
    const std::lock_guard guard(watcher->Lock);
    const std::uint64_t id = watcher->Next++;
    State->Fd = fd;
    if (!StartWatching(*watcher, *State, id))
        return false;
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
        taken = std::min(count, State->Bytes.size() - State->Head);
        if (taken == 0)
            return 0;
        std::memcpy(buffer, State->Bytes.data() + State->Head, taken);
        State->Head += taken;
        if (State->Head == State->Bytes.size()) {
            State->Bytes.clear();
            State->Head = 0;
        }
        rearm = RoomMade();
    }
    if (rearm)
        ReadAgain();
    return taken;
}

std::size_t LineReader::Queued() const {
    const std::lock_guard guard(State->Lock);
    return State->Bytes.size() - State->Head;
}

void LineReader::Discard() {
    bool rearm = false;
    {
        const std::lock_guard guard(State->Lock);
        State->Bytes.clear();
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
    if (!State->Watched)
        StartWatching(*TheWatcher, *State, Registration);
}

bool LineReader::Ended(int& error) const {
    const std::lock_guard guard(State->Lock);
    error = State->Error;
    return State->Ended;
}

bool LineReader::WaitUntilEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(State->Lock);
    return Registration == 0 || State->Changed.wait_for(lock, limit, [this] { return State->Ended; });
}
