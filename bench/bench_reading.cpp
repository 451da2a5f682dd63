// What reading a line as its bytes arrive costs. A line that hangs up loses what its driver still held, so
// the serial layer reads every byte as it comes (LineReader: one thread, epoll); this prices that against
// the least a thread can do for it (a blocking read in a loop), fed alike: one byte every 1/rate seconds on a
// pseudo-terminal by another process, as a controller at 1200 baud sends a byte at a time. The two take
// turns (A B A B), and each round gives the reading thread's CPU per arrival (the scheduler's count, every
// thread but the waiting main one), so both see the same machine. Each round also checks that every byte
// written was read. Usage: bench_reading [rounds] [seconds per round] [bytes per second]   (defaults 4, 5,
// 120)
#include "LineReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// CPU (ns) of every thread of this process but the calling one.
long long OtherThreadsCpu() {
    const long self = syscall(SYS_gettid);
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || std::atol(task->d_name) == self)
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/schedstat";
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            long long ns = 0;
            if (std::fscanf(file, "%lld", &ns) == 1)
                total += ns;
            std::fclose(file);
        }
    }
    closedir(tasks);
    return total;
}

struct Line {
    int Controller = -1, Port = -1;
    Line() {
        if (openpty(&Controller, &Port, nullptr, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        termios settings{};
        tcgetattr(Port, &settings);
        cfmakeraw(&settings);
        tcsetattr(Port, TCSANOW, &settings);
    }
    ~Line() {
        if (Controller >= 0)
            close(Controller);
        close(Port);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
};

struct Round {
    double MicrosecondsPerArrival = 0;
    long Written = 0, Read = 0;
};

// A controller process (as the line's peer is another program) writes one byte every 1/rate s for the
// span; gives this process's CPU per byte written (its main thread only waits meanwhile).
Round Feed(Line& line, double seconds, int rate) {
    Round round;
    round.Written = static_cast<long>(seconds * rate);
    const long long before = OtherThreadsCpu();
    const pid_t controller = fork();
    if (controller == 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto step = std::chrono::nanoseconds(1'000'000'000 / rate);
        for (long k = 0; k < round.Written; ++k) {
            const auto byte = static_cast<unsigned char>(k);
            if (write(line.Controller, &byte, 1) != 1)
                _exit(1);
            std::this_thread::sleep_until(start + step * (k + 1));
        }
        _exit(0);
    }
    int status = 0;
    if (controller < 0 || waitpid(controller, &status, 0) != controller || status != 0) {
        std::fprintf(stderr, "the controller process failed\n");
        std::exit(1);
    }
    round.MicrosecondsPerArrival = static_cast<double>(OtherThreadsCpu() - before) / 1e3 / round.Written;
    return round;
}

// The serial layer's own reading thread.
Round ThroughLineReader(double seconds, int rate) {
    Line line;
    fcntl(line.Port, F_SETFL, fcntl(line.Port, F_GETFL) | O_NONBLOCK);
    LineReader reader;
    int error = 0;
    if (!reader.Start(line.Port, error)) {
        std::fprintf(stderr, "no reading thread: %s\n", std::strerror(error));
        std::exit(1);
    }
    Round round = Feed(line, seconds, rate);
    // What was written is read by now or very soon: wait for it (bounded), then take it all.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(round.Written) + 1);
    for (int wait = 0; wait < 2000 && reader.Queued() < static_cast<std::size_t>(round.Written); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    round.Read = static_cast<long>(reader.Take(bytes.data(), bytes.size()));
    return round;
}

// The least: a thread that does nothing but a blocking read.
Round ThroughBlockingRead(double seconds, int rate) {
    Line line;
    long read = 0;
    std::thread reading([&] {
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(line.Port, chunk, sizeof chunk);
            if (n <= 0)
                return; // the controller's side closed
            read += n;
        }
    });
    Round round = Feed(line, seconds, rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(line.Controller);
    line.Controller = -1;
    reading.join();
    round.Read = read;
    return round;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 120;
    if (rounds < 1 || seconds <= 0 || rate < 1 || rate > 100'000) {
        std::fprintf(stderr, "usage: bench_reading [rounds] [seconds per round] [bytes per second]\n");
        return 2;
    }
    std::vector<double> layer, least;
    bool lost = false;
    for (int k = 1; k <= rounds; ++k) {
        for (const bool ours : {true, false}) {
            const Round round = ours ? ThroughLineReader(seconds, rate) : ThroughBlockingRead(seconds, rate);
            (ours ? layer : least).push_back(round.MicrosecondsPerArrival);
            lost = lost || round.Read != round.Written;
            std::printf(
                "round %d %-22s %6.1f us per arrival (%.3f %% of a core at %d arrivals/s), %ld of %ld "
                "bytes read\n",
                k, ours ? "LineReader" : "a blocking read", round.MicrosecondsPerArrival,
                round.MicrosecondsPerArrival * rate / 1e4, rate, round.Read, round.Written);
        }
    }
    std::vector<double> ratios;
    for (std::size_t k = 0; k < layer.size(); ++k)
        ratios.push_back(layer[k] / least[k]);
    std::printf(
        "median: LineReader %.1f us per arrival, a blocking read %.1f; LineReader / blocking read %.2fx "
        "[%.2fx-%.2fx]; load average: ",
        Median(layer), Median(least), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load))
            std::fputs(text, stdout);
        std::fclose(load);
    }
    if (lost)
        std::printf("BYTES WERE LOST: a round read fewer bytes than were written\n");
    return lost ? 1 : 0;
}
