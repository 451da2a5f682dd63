// The cost of opening a port among many processes: the check that the line is no session's controlling
// terminal, alone and as part of the whole open and close (the serial layer's, and the port's as the
// window makes it, on its helper thread), with 0 and 10,000 sleeping processes on the machine. For
// comparison, reading every process's /proc/<pid>/stat, which is what that check cost when it looked
// for the terminal among the processes.
#include "LineCheck.h"
#include "SerialPort.h"
#include "WinComm.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sleeping processes that share this one's memory (CLONE_VM), so that 10,000 of them cost the kernel's
// bookkeeping only; each is a process of its own in /proc.
class SleepingProcesses {
public:
    explicit SleepingProcesses(std::size_t count) : StackBytes(count * STACK_SIZE) {
        if (count == 0)
            return;
        Stacks = static_cast<std::byte*>(
            mmap(nullptr, StackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (Stacks == MAP_FAILED)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const pid_t child = clone(Sleep, Stacks + (i + 1) * STACK_SIZE, CLONE_VM | SIGCHLD, nullptr);
            if (child < 0)
                break;
            Children.push_back(child);
        }
    }
    ~SleepingProcesses() {
        for (const pid_t child : Children)
            kill(child, SIGKILL);
        for (const pid_t child : Children)
            waitpid(child, nullptr, 0);
        if (Stacks != nullptr && Stacks != MAP_FAILED)
            munmap(Stacks, StackBytes);
    }
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;

    std::size_t Count() const { return Children.size(); }

private:
    static constexpr std::size_t STACK_SIZE = 16 * 1024;

    static int Sleep(void*) {
        for (;;)
            syscall(SYS_pause);
    }

    std::size_t StackBytes;
    std::byte* Stacks = nullptr;
    std::vector<pid_t> Children;
};

struct Line {
    Line() { openpty(&Master, &Slave, Name, nullptr, nullptr); }
    ~Line() {
        close(Slave);
        close(Master);
    }
    int Master = -1;
    int Slave = -1;
    char Name[256] = {};
};

void BM_SessionCheck(benchmark::State& state) {
    const SleepingProcesses others(static_cast<std::size_t>(state.range(0)));
    const Line line;
    for (auto _ : state)
        benchmark::DoNotOptimize(SessionOfTerminal(line.Slave));
    state.counters["processes"] = static_cast<double>(others.Count());
}
BENCHMARK(BM_SessionCheck)->ArgName("sleeping")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenAndClose(benchmark::State& state) {
    const SleepingProcesses others(static_cast<std::size_t>(state.range(0)));
    const Line line;
    setenv("ACPROBE_COM1", line.Name, 1);
    for (auto _ : state) {
        const HANDLE port = CreateFileA("com1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            state.SkipWithError("the open failed");
            break;
        }
        CloseHandle(port);
    }
    state.counters["processes"] = static_cast<double>(others.Count());
}
BENCHMARK(BM_OpenAndClose)->ArgName("sleeping")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// The port's open and close as the window's click makes them: the open on a helper thread that the
// program's thread waits for, the line settings, the reader, the close.
void BM_PortOpenAndClose(benchmark::State& state) {
    const SleepingProcesses others(static_cast<std::size_t>(state.range(0)));
    const Line line;
    setenv("ACPROBE_COM1", line.Name, 1);
    std::size_t outlasted = 0; // opens the program's thread stopped waiting for (a busy machine)
    for (auto _ : state) {
        SerialPort port;
        if (!OpenSerialPort(port, "com1")) {
            ++outlasted;
            while (PortOpening(port))
                port.TakeFinishedOpen(); // as the posted result would come
        }
        if (port.PortHandle() == nullptr) {
            state.SkipWithError("the open failed");
            break;
        }
        ClosePort(port);
    }
    state.counters["processes"] = static_cast<double>(others.Count());
    state.counters["outlasted"] = static_cast<double>(outlasted);
}
BENCHMARK(BM_PortOpenAndClose)->ArgName("sleeping")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// What looking for the terminal among the processes costs: one read of /proc/<pid>/stat each.
void BM_ReadEveryProcessStat(benchmark::State& state) {
    const SleepingProcesses others(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        DIR* folder = opendir("/proc");
        std::size_t read = 0;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::stringstream text;
            text << stat.rdbuf();
            read += text.str().size();
        }
        closedir(folder);
        benchmark::DoNotOptimize(read);
    }
    state.counters["processes"] = static_cast<double>(others.Count());
}
BENCHMARK(BM_ReadEveryProcessStat)->ArgName("sleeping")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
