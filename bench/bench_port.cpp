// The port's life at its edges, measured on pseudo-terminals as the window drives it (a receive tick every
// 50 ms), without the window:
//   idle   CPU of the process with a port open and nothing arriving, ticking every 50 ms, against the
//          same process ticking with no port (a bare 50 ms timer): the two take turns (A B A B), so both
//          see the same machine;
//   idle-ticks  the port open throughout, every other tick polling it: the CPU of a polled tick against
//          an unpolled one 50 ms from it, what the poll adds to a tick's wake-up;
//   flood  a peer that writes as fast as the line takes, faster than the 999 bytes a tick takes, for
//          minutes: the process's resident memory each minute, and every byte checked in order;
//   logged a flood through the receive path into the traffic log, commands sent meanwhile: every byte
//          logged in order;
//   back   a line behind a link pulled and plugged in again, round after round: the time from the plug
//          to the port open again (a look every 500 ms).
// Usage: bench_port idle [rounds] [seconds per round]   (defaults 12, 5)
//        bench_port idle-ticks [seconds]                (default 60)
//        bench_port flood [minutes]                     (default 15)
//        bench_port logged [seconds]                    (default 60)
//        bench_port back [rounds]                       (default 20)
#include "LineEscaping.h"
#include "MemoryLogText.h"
#include "SerialPort.h"
#include "TrafficLog.h"
#include "TrafficPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto TICK = std::chrono::milliseconds(50);
// How long an idle span ticks before its CPU is counted.
constexpr double SETTLE_SECONDS = 0.25;

// A pseudo-terminal: the port's end by its path, the peer's end here.
struct Line {
    int Master = -1;
    int Slave = -1;
    std::string Path;
    Line() {
        char name[128];
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        Path = name;
        termios tio{};
        tcgetattr(Master, &tio);
        cfmakeraw(&tio);
        tcsetattr(Master, TCSANOW, &tio);
    }
    ~Line() {
        if (Master >= 0)
            close(Master);
        close(Slave);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char row[256];
    long kib = -1;
    while (status != nullptr && std::fgets(row, sizeof row, status) != nullptr)
        if (std::sscanf(row, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib;
}

// A 50 ms timer, as the window's: tick() runs at each expiry until seconds have passed (or it gives
// false).
template <typename Tick> void Ticking(double seconds, Tick tick) {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec every{};
    every.it_interval.tv_nsec = std::chrono::nanoseconds(TICK).count();
    every.it_value = every.it_interval;
    timerfd_settime(timer, 0, &every, nullptr);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        std::uint64_t expiries = 0;
        if (read(timer, &expiries, sizeof expiries) != sizeof expiries)
            continue;
        if constexpr (std::is_same_v<decltype(tick()), bool>) {
            if (!tick())
                break;
        } else {
            tick();
        }
    }
    close(timer);
}

void Idle(int rounds, double seconds) {
    Line line;
    double withPort = 0;
    double bare = 0;
    std::vector<double> ratios; // of each round's pair, next to each other in time
    // Each span ticks a while before it is counted, so that what an open leaves to finish (its helper
    // thread ending) is not counted as idle, and the bare timer is given the same start.
    const auto bareSpan = [&] {
        Ticking(SETTLE_SECONDS, [] {});
        const double before = ProcessCpuSeconds();
        Ticking(seconds, [] {});
        return ProcessCpuSeconds() - before;
    };
    const auto portSpan = [&] {
        SerialPort port;
        if (!OpenSerialPort(port, line.Path)) {
            std::fprintf(stderr, "the open failed: %s\n", port.NotOpenReason().c_str());
            std::exit(1);
        }
        const auto tick = [&] {
            PollPort(port);
            LookForDevice(port);
        };
        Ticking(SETTLE_SECONDS, tick);
        const double before = ProcessCpuSeconds();
        Ticking(seconds, tick);
        const double spent = ProcessCpuSeconds() - before;
        ClosePort(port);
        return spent;
    };
    for (int round = 0; round < rounds; ++round) {
        // Every other round the bare timer goes first, so that neither always follows the other.
        double a = 0;
        double b = 0;
        if (round % 2 == 1) {
            b = bareSpan();
            a = portSpan();
        } else {
            a = portSpan();
            b = bareSpan();
        }
        withPort += a;
        bare += b;
        ratios.push_back(b > 0 ? a / b : 0);
        std::printf("round %d: port open %.3f ms CPU a second, bare timer %.3f: %.2fx\n", round + 1,
                    1000 * a / seconds, 1000 * b / seconds, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "idle: a port open and ticking costs %.3f ms CPU a second, a bare 50 ms timer %.3f: %.2fx over "
        "all rounds, %.2fx the median round\n",
        1000 * withPort / (rounds * seconds), 1000 * bare / (rounds * seconds), withPort / bare,
        ratios[ratios.size() / 2]);
}

// The port open throughout, its ticks in turns: every other tick polls it as the window does, the others
// do nothing, so each polled tick has an unpolled one 50 ms from it. The process's CPU from one tick to the
// next (the tick's work, going to sleep, waking for the next) is counted to the tick's kind.
void IdleTicks(double seconds) {
    Line line;
    SerialPort port;
    if (!OpenSerialPort(port, line.Path)) {
        std::fprintf(stderr, "the open failed: %s\n", port.NotOpenReason().c_str());
        std::exit(1);
    }
    const auto poll = [&] {
        PollPort(port);
        LookForDevice(port);
    };
    Ticking(SETTLE_SECONDS, poll);
    const auto cpuNow = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    double spent[2] = {0, 0}; // unpolled, polled
    long ticks[2] = {0, 0};
    int kind = -1; // of the tick before
    double last = 0;
    Ticking(seconds, [&] {
        const double now = cpuNow();
        if (kind >= 0) {
            spent[kind] += now - last;
            ++ticks[kind];
        }
        last = now;
        kind = kind == 1 ? 0 : 1;
        if (kind == 1)
            poll();
    });
    ClosePort(port);
    const double polled = spent[1] / static_cast<double>(ticks[1]);
    const double unpolled = spent[0] / static_cast<double>(ticks[0]);
    std::printf("idle-ticks: with a port open, a polled tick costs %.1f us of CPU, an unpolled one %.1f us "
                "(%ld and %ld ticks): %.2fx\n",
                1e6 * polled, 1e6 * unpolled, ticks[1], ticks[0], polled / unpolled);
}

std::uint8_t PatternByte(std::uint64_t at) {
    return static_cast<std::uint8_t>((at * 7 + at / 251) & 0xFF);
}

void Flood(int minutes) {
    Line line;
    SerialPort port;
    if (!OpenSerialPort(port, line.Path)) {
        std::fprintf(stderr, "the open failed: %s\n", port.NotOpenReason().c_str());
        std::exit(1);
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> written{0};
    // Non-blocking, so that the peer sees the end of the run while the line is full.
    fcntl(line.Master, F_SETFL, fcntl(line.Master, F_GETFL) | O_NONBLOCK);
    std::thread peer([&] {
        std::vector<std::uint8_t> chunk(4096);
        std::uint64_t at = 0;
        while (!stop) {
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = PatternByte(at + i);
            std::size_t done = 0;
            while (done < chunk.size() && !stop) {
                const ssize_t n = write(line.Master, chunk.data() + done, chunk.size() - done);
                if (n > 0)
                    done += static_cast<std::size_t>(n);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            at += done;
            written = at;
        }
    });
    std::uint64_t received = 0;
    std::uint64_t wrong = 0;
    const long startKiB = ResidentKiB();
    std::printf("flood: minute 0: resident %ld KiB\n", startKiB);
    std::fflush(stdout);
    for (int minute = 1; minute <= minutes; ++minute) {
        Ticking(60, [&] {
            const DWORD count = PollPort(port);
            for (DWORD i = 0; i < count; ++i)
                wrong += RxBuffer[i] != PatternByte(received + i) ? 1 : 0;
            received += count;
        });
        std::printf(
            "flood: minute %d: resident %ld KiB (%+ld since the start); %llu bytes received, %llu out "
            "of order or wrong\n",
            minute, ResidentKiB(), ResidentKiB() - startKiB, static_cast<unsigned long long>(received),
            static_cast<unsigned long long>(wrong));
        std::fflush(stdout);
    }
    stop = true;
    peer.join();
    ClosePort(port);
    std::printf(
        "flood: %llu bytes written by the peer, %llu received in %d min (%.0f a second), %llu wrong\n",
        static_cast<unsigned long long>(written.load()), static_cast<unsigned long long>(received), minutes,
        static_cast<double>(received) / (60.0 * minutes), static_cast<unsigned long long>(wrong));
}

// A flood of seconds through the receive path into the traffic log, with a command sent at every tick
// meanwhile (the peer reads them): the log checked against the flood's own bytes, in order, whole.
void Logged(double seconds) {
    Line line;
    SerialPort port;
    if (!OpenSerialPort(port, line.Path)) {
        std::fprintf(stderr, "the open failed: %s\n", port.NotOpenReason().c_str());
        std::exit(1);
    }
    fcntl(line.Master, F_SETFL, fcntl(line.Master, F_GETFL) | O_NONBLOCK);
    std::atomic<bool> flooding{true};
    std::atomic<std::uint64_t> written{0};
    std::thread peer([&] {
        std::vector<std::uint8_t> chunk(4096);
        std::uint8_t sink[4096];
        std::uint64_t at = 0;
        while (flooding) {
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = PatternByte(at + i);
            const ssize_t n = write(line.Master, chunk.data(), chunk.size());
            if (n > 0)
                at += static_cast<std::uint64_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (read(line.Master, sink, sizeof sink) > 0) {
            }
            written = at;
        }
    });
    MemoryLogText log;
    MemoryLogText expected;
    std::uint64_t received = 0;
    std::uint64_t commands = 0;
    const CommandFrame frame = BuildQueryFrame(1, 2, CMD_GET_VERSION);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    bool stopped = false;
    Ticking(seconds + 60, [&] {
        if (stopped && received == written)
            return false;
        if (!stopped && Clock::now() >= end) {
            flooding = false;
            peer.join();
            stopped = true;
        }
        const DWORD count = PollPort(port);
        LogReceivedBytes(log, {RxBuffer, count});
        std::vector<std::uint8_t> wanted(count);
        for (DWORD i = 0; i < count; ++i)
            wanted[i] = PatternByte(received + i);
        LogReceivedBytes(expected, wanted);
        received += count;
        if (!stopped && TransmitFrame(port, log, frame)) {
            ++commands;
            BeginLogEntry(expected, TX_PREFIX);
            for (const std::uint8_t b : EscapeFrame(frame).View())
                AppendLogByte(expected, b);
        }
        return true;
    });
    if (!stopped) {
        flooding = false;
        peer.join();
    }
    ClosePort(port);
    std::printf("logged: %.0f s of flood: %llu bytes written, %llu logged, %llu commands sent meanwhile; the "
                "log %s the flood's bytes in order (%zu characters)\n",
                seconds, static_cast<unsigned long long>(written.load()),
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(commands),
                log.Text() == expected.Text() && received == written ? "holds every one of" : "DIFFERS from",
                log.Text().size());
}

// A line at a link that is pulled (hang-up, link removed) and plugged in (a new line at the link).
void Back(int rounds) {
    char folder[] = "/tmp/bench-port-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string link = std::string(folder) + "/line";
    std::vector<std::unique_ptr<Line>> lines;
    lines.push_back(std::make_unique<Line>());
    if (symlink(lines.back()->Path.c_str(), link.c_str()) != 0) {
        std::perror("symlink");
        std::exit(1);
    }
    SerialPort port;
    if (!OpenSerialPort(port, link)) {
        std::fprintf(stderr, "the open failed: %s\n", port.NotOpenReason().c_str());
        std::exit(1);
    }
    std::vector<double> backs;
    for (int round = 0; round < rounds; ++round) {
        close(lines.back()->Master); // pulled
        lines.back()->Master = -1;
        unlink(link.c_str());
        while (port.State() != PortState::Away) {
            PollPort(port);
            std::this_thread::sleep_for(TICK);
        }
        // Away for a while (a different while each round, so that the plug falls anywhere between two
        // looks), then plugged in: a new line at the link.
        for (int tick = 0; tick < 3 + round % 11; ++tick) {
            PollPort(port);
            LookForDevice(port);
            std::this_thread::sleep_for(TICK);
        }
        lines.push_back(std::make_unique<Line>());
        const std::string fresh = link + ".new";
        if (symlink(lines.back()->Path.c_str(), fresh.c_str()) != 0) {
            std::perror("symlink");
            std::exit(1);
        }
        const auto plugged = Clock::now();
        rename(fresh.c_str(), link.c_str());
        while (port.PortHandle() == nullptr && Clock::now() - plugged < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(TICK);
            PollPort(port);
            LookForDevice(port);
        }
        backs.push_back(std::chrono::duration<double>(Clock::now() - plugged).count());
        if (port.PortHandle() == nullptr) {
            std::fprintf(stderr, "round %d: not back within 5 s\n", round + 1);
            std::exit(1);
        }
    }
    ClosePort(port);
    unlink(link.c_str());
    rmdir(folder);
    std::sort(backs.begin(), backs.end());
    std::printf("back: %d rounds, open again after the plug in a median %.3f s, at most %.3f s\n", rounds,
                backs[backs.size() / 2], backs.back());
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "idle";
    // What the port says goes to standard error; these figures to standard output.
    if (what == "idle")
        Idle(argc > 2 ? std::atoi(argv[2]) : 12, argc > 3 ? std::atof(argv[3]) : 5);
    else if (what == "idle-ticks")
        IdleTicks(argc > 2 ? std::atof(argv[2]) : 60);
    else if (what == "flood")
        Flood(argc > 2 ? std::atoi(argv[2]) : 15);
    else if (what == "logged")
        Logged(argc > 2 ? std::atof(argv[2]) : 60);
    else if (what == "back")
        Back(argc > 2 ? std::atoi(argv[2]) : 20);
    else {
        std::fprintf(stderr, "usage: bench_port idle|idle-ticks|flood|logged|back [count]\n");
        return 2;
    }
    return 0;
}
