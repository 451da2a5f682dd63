/*
 * Feeds a raw pseudo-terminal from a forked child and lets the parent work out how much the
 * program at the other end has read. The constructor must map the shared log before Start forks,
 * so that parent and child see the same counters. The child generates a block, writes it to Master
 * and adds what was accepted to Written; the parent subtracts what is still queued on Slave. Stop
 * ends the child, and the destructor calls it before releasing the descriptors and the mapping.
 */
#include "LineController.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now().time_since_epoch()).count();
}

const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::Replies:
        return "replies";
    case Shape::Random:
        return "random bytes";
    case Shape::Frames:
        return "11-byte frames";
    case Shape::EndlessLine:
        return "endless line";
    }
    return "";
}

void TrafficSource::Fill(std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t& b : bytes) {
        // Drawn even where a flag replaces it, so each byte uses one draw and the stream doesn't
        // depend on how calls split it.
        const auto value = static_cast<std::uint8_t>(Byte(Random));
        switch (Kind) {
        case Shape::Replies:
            // The remainder is at most 0x7D, so no flag appears between the placed ones: 0x7E
            // becomes 0 and 0xFF becomes 3.
            b = Position % 12 == 0 ? 0x7E : static_cast<std::uint8_t>(value % 0x7E);
            break;
        case Shape::Random:
            b = value;
            break;
        case Shape::Frames:
            b = Position % 11 == 0 ? 0x7E : (value == 0x7E ? 0x7D : value);
            break;
        case Shape::EndlessLine:
            b = value == 0x7E ? 0x7D : value;
            break;
        }
        ++Position;
    }
}

Controller::Controller() {
    char name[256] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    Path = name;
    termios raw{};
    tcgetattr(Slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(Slave, TCSANOW, &raw);
    void* shared = mmap(nullptr, sizeof *Log, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    Log = new (shared) WriterLog;
    Written = &Log->Written;
}

Controller::~Controller() {
    Stop();
    close(Master);
    close(Slave);
    munmap(Log, sizeof *Log);
}

std::uint64_t Controller::ReadByProgram() const {
    const std::uint64_t written = Written->load();
    int queued = 0;
    if (ioctl(Slave, TIOCINQ, &queued) != 0)
        queued = 0;
    // Bytes written after the load can make queued exceed written; with 100 written and 140
    // queued, the clamp gives 0 instead of wrapping.
    return written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(queued));
}

void Controller::Start(Shape shape, double bytesPerSecond) {
    Writer = fork();
    if (Writer != 0)
        return;
    TrafficSource source(shape);
    std::vector<std::uint8_t> block(4096);
    const auto t0 = BenchClock::now();
    for (;;) {
        std::size_t count = block.size();
        if (bytesPerSecond > 0) {
            // Every 5 ms, what is due by now.
            const double due = bytesPerSecond * std::chrono::duration<double>(BenchClock::now() - t0).count();
            // Counting from the start makes up for late wakes. At 16000 bytes a second, a 5 ms
            // sleep makes about 80 bytes due.
            count = std::min<std::size_t>(count, static_cast<std::size_t>(due) - Written->load());
            if (count == 0) {
                usleep(5000);
                continue;
            }
        }
        block.resize(count);
        source.Fill(block);
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t n = write(Master, block.data() + done, block.size() - done);
            if (n < 0 && errno != EINTR)
                _exit(0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                const std::uint64_t total = Written->fetch_add(static_cast<std::uint64_t>(n)) + n;
                if (const std::size_t k = Log->Count.load(); k < WriterLog::CAPACITY) {
                    Log->Writes[k] = WriteRecord{NowNs(), total};
                    // Stored after the record is filled, so a reader that sees the new count finds
                    // it complete. Once the log is full, only Written advances.
                    Log->Count.store(k + 1);
                }
            }
        }
        block.resize(4096);
    }
}

void Controller::Stop() {
    // Skips -1, from no child or a failed fork, which kill would take as every process it may
    // signal. Resetting Writer makes a repeated Stop harmless.
    if (Writer > 0) {
        kill(Writer, SIGKILL);
        waitpid(Writer, nullptr, 0);
        Writer = -1;
    }
}
