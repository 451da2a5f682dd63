// Usage: bench_program pairs [--reference PATH] [--test PATH] [--floor PATH] [--pairs N] [--seconds S]
//                            [--only TEXT] [--perf DIR]
//   --reference  the reference build's acprobe (default: $ACPROBE_BENCH_REFERENCE)
//   --test       the build under test's acprobe (default: $ACPROBE_BENCH_UNDER_TEST, else the acprobe of
//                the build this benchmark belongs to)
//   --floor      the floor program (default: the bench_floor of this build)
//   --pairs      runs of each program per case (default 3)
//   --seconds    the measured span of each run (default 20)
//   --only       only the cases whose label holds TEXT ("idle", "random bytes at 120", "16000", ...)
//   --perf DIR   records each measured span with perf (the program and its X server) into DIR; the CPU
//                figures of such runs include perf's sampling, so they are for the profile only
// Each run: a fresh Xvfb at 1024x768, the program started on it with COM2 on a fresh pseudo-terminal, the
// port opened (acprobe: a click on its open button; the floor opens the line itself), the traffic started,
// two seconds to settle, then the measured span: the CPU of every thread of the program and of the X server
// (the scheduler's nanoseconds), the bytes the program read, its resident memory, the load average.
#include "PairedRuns.h"

#include "Form1Design.h"
#include "LineController.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ACPROBE_BENCH_PROGRAM
#define ACPROBE_BENCH_PROGRAM ""
#endif
#ifndef ACPROBE_BENCH_FLOOR
#define ACPROBE_BENCH_FLOOR ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The middle of the window's open button (Button4), in the window's client area, from the window's design.
std::pair<int, int> OpenButtonMiddle() {
    for (const ControlDesign& control : FORM1_DESIGN.Controls)
        if (control.Name == "Button4")
            return {control.Left + control.Width / 2, control.Top + control.Height / 2};
    return {0, 0};
}

struct Options {
    std::string Reference, UnderTest, Floor, Only, PerfFolder;
    int Pairs = 3, Seconds = 20;
};

struct Contender {
    const char* Name;
    std::string Path;
    bool IsFloor;
};

struct Case {
    bool Idle;
    Shape Kind;
    double Rate;
    std::string Label;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases{{true, Shape::Random, 0, "idle, port open, nothing arriving"}};
    for (const double rate : {120.0, 16000.0})
        for (const Shape shape : {Shape::Random, Shape::Frames, Shape::EndlessLine})
            cases.push_back(
                {false, shape, rate,
                 std::string(ShapeName(shape)) + " at " + std::to_string(static_cast<int>(rate)) + " B/s"});
    return cases;
}

// ---- what a process used ----

// Each thread's CPU so far (nanoseconds on the CPU, as the scheduler counts them), by thread id.
using ThreadTimes = std::map<std::string, std::uint64_t>;

ThreadTimes ReadThreadTimes(pid_t pid) {
    ThreadTimes times;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(entry.path() / "schedstat");
        std::uint64_t ns = 0;
        if (schedstat >> ns)
            times[entry.path().filename().string()] = ns;
    }
    return times;
}

// The CPU seconds between two readings: every thread alive at the second, from its figure at the first (0
// for a thread that began since). A thread that ended in between loses its part of the span.
double CpuSecondsBetween(const ThreadTimes& from, const ThreadTimes& to) {
    std::uint64_t ns = 0;
    for (const auto& [thread, time] : to) {
        const auto before = from.find(thread);
        ns += time - (before == from.end() ? 0 : std::min(before->second, time));
    }
    return static_cast<double>(ns) / 1e9;
}

double ResidentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double LoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    double oneMinute = 0;
    loadavg >> oneMinute;
    return oneMinute;
}

template <typename Predicate> bool WaitFor(std::chrono::milliseconds limit, Predicate done) {
    const auto deadline = BenchClock::now() + limit;
    while (!done()) {
        if (BenchClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool HasOpen(pid_t pid, const std::string& device) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == device)
            return true;
    }
    return false;
}

// Ends a process this benchmark started: asked to end, then killed if it is still there after 5 s.
void EndProcess(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor(5s, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

void QuietOutput(const char* logPath) {
    const int log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
}

// ---- one X server and one program on it ----

class XServer {
public:
    XServer() {
        int channel[2];
        if (pipe(channel) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            // The server writes its display number to descriptor 3 once it takes clients.
            if (channel[1] != 3) {
                dup2(channel[1], 3);
                close(channel[1]);
            }
            if (channel[0] != 3)
                close(channel[0]);
            close_range(4, ~0U, 0); // none of the benchmark's descriptors (the line's above all)
            QuietOutput("/dev/null");
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        std::string number;
        pollfd ready{channel[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 30000) == 1 && read(channel[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(channel[0]);
        if (!number.empty())
            Display = ":" + number;
    }
    ~XServer() { EndProcess(Pid); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    pid_t Pid = -1;
    std::string Display; // empty: the server did not start
};

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

pid_t StartProgram(const Contender& contender, const XServer& x, const std::string& device) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("DISPLAY", x.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
    setenv("ACPROBE_COM2", device.c_str(), 1);
    close_range(3, ~0U, 0); // the program opens the line itself
    QuietOutput("/dev/null");
    const char* path = contender.Path.c_str();
    if (contender.IsFloor)
        execl(path, path, device.c_str(), static_cast<char*>(nullptr));
    else
        execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
}

// Opens COM2 in acprobe's window the operator's way: a click on its open button.
bool OpenPortByClick(const XServer& x, pid_t pid, const std::string& device) {
    const std::string display = "DISPLAY=" + x.Display + " ";
    const std::string window =
        Output(display + "timeout 30 xdotool search --sync --onlyvisible --class '^acprobe$' "
                         "2>/dev/null | head -n 1");
    if (window.empty() || window.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto [x0, y0] = OpenButtonMiddle();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Output(display + "xdotool mousemove --window " + window + " " + std::to_string(x0) + " " +
               std::to_string(y0) + " click 1 2>&1");
        if (WaitFor(5s, [&] { return HasOpen(pid, device); }))
            return true;
    }
    return false;
}

struct RunFigures {
    bool Done = false;
    double Wall = 0, Cpu = 0, XCpu = 0, Bytes = 0, Unread = 0, ResidentGrowth = 0, Load = 0;
    double CpuPercent() const { return 100 * Cpu / Wall; }
    double XCpuPercent() const { return 100 * XCpu / Wall; }
    double MsPerKiB() const { return Bytes > 0 ? 1e3 * Cpu / (Bytes / 1024) : 0; }
    double XMsPerKiB() const { return Bytes > 0 ? 1e3 * XCpu / (Bytes / 1024) : 0; }
};

// perf recording the program and its X server for seconds into path.
pid_t StartPerf(const std::string& path, pid_t program, pid_t xServer, int seconds) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    QuietOutput((path + ".log").c_str());
    const std::string pids = std::to_string(program) + "," + std::to_string(xServer);
    const std::string span = std::to_string(seconds);
    execlp("perf", "perf", "record", "-F", "5000", "-e", "cpu-clock", "--call-graph", "dwarf,16384", "-p",
           pids.c_str(), "-o", path.c_str(), "--", "sleep", span.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

RunFigures RunOnce(const Contender& contender, const Case& what, int seconds, const std::string& perfPath) {
    RunFigures figures;
    Controller controller;
    XServer x;
    if (x.Display.empty()) {
        std::printf("    the X server did not start\n");
        return figures;
    }
    const pid_t pid = StartProgram(contender, x, controller.Path);
    const bool open = contender.IsFloor ? WaitFor(30s, [&] { return HasOpen(pid, controller.Path); })
                                        : OpenPortByClick(x, pid, controller.Path);
    if (!open) {
        std::printf("    %s did not open the line\n", contender.Name);
        EndProcess(pid);
        return figures;
    }
    if (!what.Idle)
        controller.Start(what.Kind, what.Rate);
    std::this_thread::sleep_for(2s); // the window settles, the traffic's ticks begin
    figures.Load = LoadAverage();
    const auto t0 = BenchClock::now();
    const ThreadTimes cpu0 = ReadThreadTimes(pid), xCpu0 = ReadThreadTimes(x.Pid);
    const std::uint64_t read0 = controller.ReadByProgram();
    const double resident0 = ResidentBytes(pid);
    const pid_t perf = perfPath.empty() ? -1 : StartPerf(perfPath, pid, x.Pid, seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ThreadTimes cpu1 = ReadThreadTimes(pid), xCpu1 = ReadThreadTimes(x.Pid);
    const std::uint64_t read1 = controller.ReadByProgram();
    const double resident1 = ResidentBytes(pid);
    figures.Wall = std::chrono::duration<double>(BenchClock::now() - t0).count();
    figures.Unread = static_cast<double>(controller.Written->load() - read1);
    if (perf > 0)
        waitpid(perf, nullptr, 0);
    controller.Stop();
    figures.Cpu = CpuSecondsBetween(cpu0, cpu1);
    figures.XCpu = CpuSecondsBetween(xCpu0, xCpu1);
    figures.Bytes = static_cast<double>(read1 - read0);
    figures.ResidentGrowth = resident1 - resident0;
    figures.Done = waitpid(pid, nullptr, WNOHANG) == 0; // still running at the end
    EndProcess(pid);
    if (!figures.Done)
        std::printf("    %s ended during the run\n", contender.Name);
    return figures;
}

// ---- the figures of many runs ----

struct Range {
    double Median = 0, Low = 0, High = 0;
    std::size_t Count = 0;
};

Range RangeOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back(), n};
}

// One figure of a run: the program's or the X server's CPU, as % of a core or, with traffic at 16,000
// bytes a second, as ms per received KiB.
using Figure = double (*)(const RunFigures&, bool perKiB);

double ProgramFigure(const RunFigures& run, bool perKiB) {
    return perKiB ? run.MsPerKiB() : run.CpuPercent();
}
double XServerFigure(const RunFigures& run, bool perKiB) {
    return perKiB ? run.XMsPerKiB() : run.XCpuPercent();
}
double BothFigure(const RunFigures& run, bool perKiB) {
    return ProgramFigure(run, perKiB) + XServerFigure(run, perKiB);
}

std::vector<double> Each(const std::vector<RunFigures>& runs, Figure figure, bool perKiB) {
    std::vector<double> values;
    for (const RunFigures& run : runs)
        if (run.Done)
            values.push_back(figure(run, perKiB));
    return values;
}

// The ratio of each pair (a's run k against b's run k).
std::vector<double> PairRatios(const std::vector<RunFigures>& a, const std::vector<RunFigures>& b,
                               Figure figure, bool perKiB) {
    std::vector<double> ratios;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        if (a[k].Done && b[k].Done && figure(b[k], perKiB) > 0)
            ratios.push_back(figure(a[k], perKiB) / figure(b[k], perKiB));
    return ratios;
}

std::string Format(const Range& range, const char* format) {
    if (range.Count == 0)
        return "-";
    char text[128];
    std::string f = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), range.Median, range.Low, range.High);
    return text;
}

struct CaseResult {
    Case What;
    std::vector<RunFigures> UnderTest, Reference, Floor;
};

void PrintCase(const CaseResult& result, bool withFloor) {
    const bool perKiB = result.What.Rate > 1000;
    const char* unit = perKiB ? "ms per received KiB" : "% of one core";
    std::vector<double> loads;
    for (const auto* runs : {&result.UnderTest, &result.Reference, &result.Floor})
        for (const RunFigures& run : *runs)
            loads.push_back(run.Load);
    const Range load = RangeOf(loads);
    std::printf("%s: %zu pairs, load average %.2f-%.2f; median [lowest-highest], %s\n",
                result.What.Label.c_str(), result.UnderTest.size(), load.Low, load.High, unit);
    const auto line = [&](const char* what, Figure figure) {
        std::printf("  %-9s under test %s, reference %s", what,
                    Format(RangeOf(Each(result.UnderTest, figure, perKiB)), "%.3f").c_str(),
                    Format(RangeOf(Each(result.Reference, figure, perKiB)), "%.3f").c_str());
        if (withFloor)
            std::printf(", floor %s", Format(RangeOf(Each(result.Floor, figure, perKiB)), "%.3f").c_str());
        std::printf(
            "\n  %-9s under test / reference %s", "",
            Format(RangeOf(PairRatios(result.UnderTest, result.Reference, figure, perKiB)), "%.2fx").c_str());
        if (withFloor)
            std::printf(
                ", under test / floor %s, reference / floor %s",
                Format(RangeOf(PairRatios(result.UnderTest, result.Floor, figure, perKiB)), "%.2fx").c_str(),
                Format(RangeOf(PairRatios(result.Reference, result.Floor, figure, perKiB)), "%.2fx").c_str());
        std::printf("\n");
    };
    line("program", ProgramFigure);
    line("X server", XServerFigure);
    line("both", BothFigure);
    if (perKiB) { // at 120 bytes a second a run's growth is a page or two
        std::vector<double> growth;
        for (const RunFigures& run : result.UnderTest)
            if (run.Done && run.Bytes > 0)
                growth.push_back(run.ResidentGrowth / run.Bytes);
        std::printf("  resident memory growth per received byte, under test: %s\n",
                    Format(RangeOf(growth), "%.2f").c_str());
    }
    std::fflush(stdout);
}

// One table row in Markdown: medians, and the pairs' ratios with their spread.
void PrintTableRow(const CaseResult& result, bool withFloor) {
    const bool perKiB = result.What.Rate > 1000;
    const auto median = [&](const std::vector<RunFigures>& runs, Figure figure) {
        return RangeOf(Each(runs, figure, perKiB)).Median;
    };
    const auto ratio = [&](const std::vector<RunFigures>& a, const std::vector<RunFigures>& b,
                           Figure figure) {
        const Range r = RangeOf(PairRatios(a, b, figure, perKiB));
        if (r.Count == 0)
            return std::string("-");
        char text[64];
        std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", r.Median, r.Low, r.High);
        return std::string(text);
    };
    std::printf("| %s%s | %.3f / %.3f | %.3f / %.3f |", result.What.Label.c_str(),
                perKiB ? " (ms/KiB)" : " (%)", median(result.UnderTest, ProgramFigure),
                median(result.UnderTest, XServerFigure), median(result.Reference, ProgramFigure),
                median(result.Reference, XServerFigure));
    if (withFloor)
        std::printf(" %.3f / %.3f |", median(result.Floor, ProgramFigure),
                    median(result.Floor, XServerFigure));
    std::printf(" %s | %s |", ratio(result.UnderTest, result.Reference, ProgramFigure).c_str(),
                ratio(result.UnderTest, result.Reference, XServerFigure).c_str());
    if (withFloor)
        std::printf(" %s | %s |", ratio(result.UnderTest, result.Floor, ProgramFigure).c_str(),
                    ratio(result.Reference, result.Floor, ProgramFigure).c_str());
    std::printf("\n");
}

void PrintRun(const char* name, int pair, const RunFigures& run) {
    if (!run.Done)
        return;
    std::printf("    pair %d %-10s program %.3f %%", pair, name, run.CpuPercent());
    if (run.Bytes > 0)
        std::printf(" (%.3f ms/KiB)", run.MsPerKiB());
    std::printf(", X server %.3f %%", run.XCpuPercent());
    if (run.Bytes > 0)
        std::printf(" (%.3f ms/KiB), %.0f bytes read (%.0f unread at the end)", run.XMsPerKiB(), run.Bytes,
                    run.Unread);
    std::printf(", resident %+.1f MiB, load %.2f\n", run.ResidentGrowth / (1024 * 1024), run.Load);
    std::fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& options) {
    options.Reference = std::getenv("ACPROBE_BENCH_REFERENCE") ? std::getenv("ACPROBE_BENCH_REFERENCE") : "";
    options.UnderTest = std::getenv("ACPROBE_BENCH_UNDER_TEST") ? std::getenv("ACPROBE_BENCH_UNDER_TEST")
                                                                : ACPROBE_BENCH_PROGRAM;
    options.Floor = ACPROBE_BENCH_FLOOR;
    for (int k = 0; k < argc; ++k) {
        const std::string option = argv[k];
        if (k + 1 >= argc) {
            std::fprintf(stderr, "bench_program pairs: %s wants a value\n", option.c_str());
            return false;
        }
        const std::string value = argv[++k];
        if (option == "--reference")
            options.Reference = value;
        else if (option == "--test")
            options.UnderTest = value;
        else if (option == "--floor")
            options.Floor = value;
        else if (option == "--perf")
            options.PerfFolder = value;
        else if (option == "--only")
            options.Only = value;
        else if (option == "--pairs")
            options.Pairs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--seconds")
            options.Seconds = std::max(1, std::atoi(value.c_str()));
        else {
            std::fprintf(stderr, "bench_program pairs: unknown option %s\n", option.c_str());
            return false;
        }
    }
    for (const auto& [what, path] :
         {std::pair{"the reference build (--reference or ACPROBE_BENCH_REFERENCE)", options.Reference},
          std::pair{"the build under test (--test or ACPROBE_BENCH_UNDER_TEST)", options.UnderTest}}) {
        if (path.empty() || access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_program pairs: %s: no program at \"%s\"\n", what, path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int RunPairs(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    const bool withFloor = !options.Floor.empty() && access(options.Floor.c_str(), X_OK) == 0;
    const Contender underTest{"under test", fs::absolute(options.UnderTest).string(), false};
    const Contender reference{"reference", fs::absolute(options.Reference).string(), false};
    const Contender floor{"floor", withFloor ? fs::absolute(options.Floor).string() : "", true};
    std::printf("under test: %s\nreference:  %s\nfloor:      %s\n%d pairs of %d s per case, on Xvfb\n",
                underTest.Path.c_str(), reference.Path.c_str(), withFloor ? floor.Path.c_str() : "(none)",
                options.Pairs, options.Seconds);
    std::vector<CaseResult> results;
    for (const Case& what : AllCases()) {
        if (what.Label.find(options.Only) == std::string::npos)
            continue;
        CaseResult result{what, {}, {}, {}};
        std::printf("  %s\n", what.Label.c_str());
        for (int pair = 1; pair <= options.Pairs; ++pair) {
            const auto run = [&](const Contender& contender, std::vector<RunFigures>& runs) {
                std::string perfPath;
                if (!options.PerfFolder.empty()) {
                    std::string name = what.Label + " " + contender.Name + " " + std::to_string(pair);
                    for (char& c : name)
                        if (!std::isalnum(static_cast<unsigned char>(c)))
                            c = '-';
                    perfPath = options.PerfFolder + "/" + name + ".data";
                }
                runs.push_back(RunOnce(contender, what, options.Seconds, perfPath));
                PrintRun(contender.Name, pair, runs.back());
            };
            run(underTest, result.UnderTest);
            run(reference, result.Reference);
            if (withFloor)
                run(floor, result.Floor);
        }
        PrintCase(result, withFloor);
        results.push_back(std::move(result));
    }
    std::printf("\n| case | under test: program / X server | reference: program / X server |%s under test / "
                "reference, program (pairs' spread) | the same, X server |%s\n",
                withFloor ? " floor: program / X server |" : "",
                withFloor ? " under test / floor, program | reference / floor, program |" : "");
    std::printf("|---|---|---|%s---|---|%s\n", withFloor ? "---|" : "", withFloor ? "---|---|" : "");
    for (const CaseResult& result : results)
        PrintTableRow(result, withFloor);
    return 0;
}
