// A controller at the far end of a serial line: a pseudo-terminal whose writer child sends one shape of
// traffic, as fast as the line takes it or at a given rate, and notes in memory shared with the benchmark
// when each write reached the line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// Nanoseconds on the monotonic clock, which the writer child shares.
std::int64_t NowNs();

// What a controller sends.
enum class Shape {
    Replies,     // a flag every 12 bytes or so, as fast as the line takes it
    Random,      // uniformly random bytes: a flag about every 256 bytes
    Frames,      // escaped frames of 11 bytes: a flag and 10 bytes that are never a flag
    EndlessLine, // random bytes without a flag: one line that never ends
};

const char* ShapeName(Shape shape);

// Endless bytes of one shape; the same bytes every time.
class TrafficSource {
public:
    explicit TrafficSource(Shape shape) : Kind(shape), Random(7) {}

    void Fill(std::vector<std::uint8_t>& bytes);

private:
    Shape Kind;
    std::mt19937 Random;
    std::uniform_int_distribution<int> Byte{0, 255};
    std::uint64_t Position = 0;
};

// When a write put bytes on the line, and the bytes written by then.
struct WriteRecord {
    std::int64_t Ns = 0;
    std::uint64_t Total = 0;
};

// What the writer child shares with the benchmark: the bytes written so far and the first writes' times.
struct WriterLog {
    static constexpr std::size_t CAPACITY = 1 << 18;
    std::atomic<std::uint64_t> Written{0};
    std::atomic<std::size_t> Count{0};
    WriteRecord Writes[CAPACITY];
};

// The pseudo-terminal, raw; the program under measurement opens Path.
struct Controller {
    int Master = -1;
    int Slave = -1;
    std::string Path;
    pid_t Writer = -1;
    WriterLog* Log = nullptr;
    std::atomic<std::uint64_t>* Written = nullptr;

    Controller();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The bytes the program has read so far: those written less those still queued on its side. Read
    // in that order, a write between the two counts as not read yet.
    std::uint64_t ReadByProgram() const;

    // bytesPerSecond 0: as fast as the line takes it.
    void Start(Shape shape, double bytesPerSecond = 0);
    void Stop();
};
