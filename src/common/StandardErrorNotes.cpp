#include "StandardErrorNotes.h"

#include "OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a note reaches what standard error is now.
enum class Route {
    Direct,     // a file or another kind that does not hold its writer: written as it is
    OwnOpening, // a pipe or terminal, reopened apart with O_NONBLOCK (its own flags touch nobody else's)
    Socket,     // sent without waiting and without SIGPIPE
    Polled,     // a pipe or terminal that could not be reopened: written only when poll says there is room,
                // a pipe's atomic piece at a time
    Gone,       // a pipe without a reader, or no standard error at all: notes are dropped
};

struct Writer {
    std::mutex Lock;
    // What standard error is (descriptor 2 may be changed under the program, as a test's capture does).
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Known = false;
    Route Way = Route::Gone;
    int Fd = -1; // the reopened descriptor (OwnOpening)
    std::string Kept;
    std::size_t KeptNotes = 0;
    std::size_t Dropped = 0;
    std::size_t DroppedSaid = 0;
    std::function<void(int)> Watcher;
};

// Never destroyed: threads may write notes while the program ends.
Writer& TheWriter() {
    static auto* writer = new Writer;
    return *writer;
}

void Follow(Writer& writer) {
    struct stat now {};
    if (fstat(STDERR_FILENO, &now) != 0) {
        writer.Known = false;
        writer.Way = Route::Gone;
        return;
    }
    if (writer.Known && now.st_dev == writer.Device && now.st_ino == writer.Inode)
        return;
    if (writer.Fd >= 0)
        close(writer.Fd);
    writer.Fd = -1;
    writer.Known = true;
    writer.Device = now.st_dev;
    writer.Inode = now.st_ino;
    if (S_ISSOCK(now.st_mode)) {
        writer.Way = Route::Socket;
    } else if (S_ISFIFO(now.st_mode) || S_ISCHR(now.st_mode)) {
        writer.Fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (writer.Fd >= 0)
            writer.Way = Route::OwnOpening;
        else if (S_ISFIFO(now.st_mode) && errno == ENXIO)
            writer.Way = Route::Gone; // a named pipe nobody reads from any more
        else
            writer.Way = Route::Polled;
    } else {
        writer.Way = Route::Direct;
    }
}

int WatchedDescriptor(const Writer& writer) {
    return writer.Way == Route::OwnOpening ? writer.Fd : STDERR_FILENO;
}

// write(), without SIGPIPE even where the program has not ignored it: a pipe whose reader has gone answers
// EPIPE, and the signal it raises for this thread is taken back before it is let through.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const ssize_t written = write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// One write of what is kept; the bytes written, 0 when there is no room now, -1 when standard error cannot
// take notes at all.
ssize_t WriteSome(Writer& writer) {
    const std::string& kept = writer.Kept;
    ssize_t written = -1;
    switch (writer.Way) {
    case Route::Direct:
        written = WriteWithoutSigpipe(STDERR_FILENO, kept.data(), kept.size());
        break;
    case Route::OwnOpening:
        written = WriteWithoutSigpipe(writer.Fd, kept.data(), kept.size());
        break;
    case Route::Socket:
        written = send(STDERR_FILENO, kept.data(), kept.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
    case Route::Polled: {
        pollfd room{STDERR_FILENO, POLLOUT, 0};
        if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
            return (room.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 0;
        written =
            WriteWithoutSigpipe(STDERR_FILENO, kept.data(), std::min<std::size_t>(kept.size(), PIPE_BUF));
        break;
    }
    case Route::Gone:
        return -1;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return written;
}

void DropKept(Writer& writer) {
    writer.Dropped += writer.KeptNotes;
    writer.Kept.clear();
    writer.KeptNotes = 0;
}

std::string DroppedLine(std::size_t count) {
    return std::string(program_invocation_short_name) + ": " + std::to_string(count) +
           (count == 1 ? " note" : " notes") + " could not be written to standard error and were dropped\n";
}

// Returns whether something is still kept.
bool Flush(Writer& writer) {
    Follow(writer);
    for (;;) {
        while (!writer.Kept.empty()) {
            const ssize_t written = WriteSome(writer);
            if (written < 0) {
                // Standard error takes no notes (a reader gone, a device error): none are tried again until
                // it is something else.
                DropKept(writer);
                writer.Way = Route::Gone;
                return false;
            }
            if (written == 0)
                return true;
            const std::size_t done = static_cast<std::size_t>(written);
            writer.KeptNotes -= static_cast<std::size_t>(std::count(
                writer.Kept.begin(), writer.Kept.begin() + static_cast<std::ptrdiff_t>(done), '\n'));
            writer.Kept.erase(0, done);
        }
        // All out: say how many were lost since it was last said, if standard error takes notes at all.
        if (writer.Dropped == writer.DroppedSaid || writer.Way == Route::Gone)
            return false;
        const std::size_t lost = writer.Dropped - writer.DroppedSaid;
        writer.DroppedSaid = writer.Dropped;
        writer.Kept = DroppedLine(lost);
        writer.KeptNotes = 1;
    }
}

void Keep(Writer& writer, std::string line) {
    if (writer.Kept.size() + line.size() > NOTES_KEPT_BYTES) {
        ++writer.Dropped;
        return;
    }
    writer.Kept += line;
    ++writer.KeptNotes;
}

} // namespace

std::string TerminalLine(std::string_view text) {
    return TerminalText(DisplayOutsideText(text, NOTE_SHOWN_CHARACTERS));
}

void WriteStandardErrorNote(std::string_view text, std::string_view who) {
    std::string line = std::string(who.empty() ? std::string_view(program_invocation_short_name) : who) +
                       ": " + TerminalLine(text) + "\n";
    Writer& writer = TheWriter();
    std::function<void(int)> watcher;
    int watched = -1;
    {
        const std::lock_guard guard(writer.Lock);
        Keep(writer, std::move(line));
        if (!Flush(writer))
            return;
        watcher = writer.Watcher;
        watched = WatchedDescriptor(writer);
    }
    if (watcher)
        watcher(watched);
}

bool FlushStandardErrorNotes() {
    Writer& writer = TheWriter();
    const std::lock_guard guard(writer.Lock);
    return Flush(writer);
}

void FlushStandardErrorNotes(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Writer& writer = TheWriter();
    const std::lock_guard guard(writer.Lock);
    while (Flush(writer)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd room{WatchedDescriptor(writer), POLLOUT, 0};
        poll(&room, 1, static_cast<int>(left.count()));
    }
}

void SetKeptNotesWatcher(std::function<void(int)> watcher) {
    Writer& writer = TheWriter();
    const std::lock_guard guard(writer.Lock);
    writer.Watcher = std::move(watcher);
}

std::size_t DroppedStandardErrorNotes() {
    Writer& writer = TheWriter();
    const std::lock_guard guard(writer.Lock);
    return writer.Dropped;
}
