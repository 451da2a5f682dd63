#include "LineReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::size_t CHUNK = 4096;

// A raw line (VMIN=0, VTIME=0) may read 0 bytes with nothing there: the next look waits this long at
// most, so that such a line cannot make the reader spin.
constexpr int EMPTY_READ_PAUSE_MS = 10;

} // namespace

bool LineReader::Start(int fd) {
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0)
        return false;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        Reader = std::thread(ReadUntilEnded, fd, WakeFd, State);
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        close(WakeFd);
        WakeFd = -1;
    }
    return started;
}

void LineReader::Stop() {
    if (!Reader.joinable())
        return;
    {
        const std::lock_guard guard(State->Lock);
        State->Stopping = true;
    }
    State->Room.notify_all();
    const std::uint64_t one = 1;
    static_cast<void>(write(WakeFd, &one, sizeof one));
    Reader.join();
    close(WakeFd);
    WakeFd = -1;
}

std::size_t LineReader::Take(void* buffer, std::size_t count) {
    const std::lock_guard guard(State->Lock);
    const std::size_t taken = std::min(count, State->Bytes.size() - State->Head);
    if (taken == 0)
        return 0;
    std::memcpy(buffer, State->Bytes.data() + State->Head, taken);
    State->Head += taken;
    if (State->Head == State->Bytes.size()) {
        State->Bytes.clear();
        State->Head = 0;
    }
    State->Room.notify_all();
    return taken;
}

std::size_t LineReader::Queued() const {
    const std::lock_guard guard(State->Lock);
    return State->Bytes.size() - State->Head;
}

void LineReader::Discard() {
    const std::lock_guard guard(State->Lock);
    State->Bytes.clear();
    State->Head = 0;
    State->Room.notify_all();
}

bool LineReader::Ended(int& error) const {
    const std::lock_guard guard(State->Lock);
    error = State->Error;
    return State->Ended;
}

bool LineReader::WaitUntilEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(State->Lock);
    return !Reader.joinable() || State->Room.wait_for(lock, limit, [this] { return State->Ended; });
}

void LineReader::ReadUntilEnded(int fd, int wake, const std::shared_ptr<Shared>& shared) {
    const auto end = [&](int error) {
        {
            const std::lock_guard guard(shared->Lock);
            shared->Ended = true;
            shared->Error = error;
        }
        shared->Room.notify_all();
    };
    std::uint8_t chunk[CHUNK];
    for (;;) {
        std::size_t room = 0;
        {
            std::unique_lock lock(shared->Lock);
            shared->Room.wait(
                lock, [&] { return shared->Stopping || shared->Bytes.size() - shared->Head < CAPACITY; });
            if (shared->Stopping)
                return;
            room = CAPACITY - (shared->Bytes.size() - shared->Head);
        }
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            end(errno);
            return;
        }
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLNVAL) != 0) {
            end(EBADF);
            return;
        }
        const bool hungUp = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
        const ssize_t n = read(fd, chunk, std::min(room, sizeof chunk));
        if (n > 0) {
            const std::lock_guard guard(shared->Lock);
            shared->Bytes.insert(shared->Bytes.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            end(errno);
            return;
        }
        if (hungUp) { // and nothing left to read
            end(0);
            return;
        }
        pollfd stop{wake, POLLIN, 0};
        if (poll(&stop, 1, EMPTY_READ_PAUSE_MS) > 0)
            return;
    }
}
