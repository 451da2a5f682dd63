// Whole-program figures, on the real window (offscreen) with a pseudo-terminal controller:
//   startup   process start to the main window's first paint (run in a child process each time);
//   idle      CPU while a port is open and nothing arrives;
//   receive   CPU per received byte at the highest rate the poll allows (999 bytes per 50 ms tick),
//             first into an empty log, then into a log holding an hour of such traffic.
// Usage: bench_program [startup|idle|receive|all] (default all). Prints one line per figure.
#include "Forms.h"
#include "MemoView.h"
#include "TrafficPaths.h"
#include "main.h"

#include <QApplication>
#include <QEventLoop>
#include <QEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A controller on a pseudo-terminal, raw, whose writer child keeps the line full.
struct Controller {
    int master = -1;
    int slave = -1;
    std::string path;
    pid_t writer = -1;

    Controller() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }

    // Sends replies-like traffic (a flag every 12 bytes or so) as fast as the line takes it.
    void StartFlood() {
        writer = fork();
        if (writer == 0) {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> byte(0, 255);
            std::vector<std::uint8_t> block(4096);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = i % 12 == 0 ? 0x7E : static_cast<std::uint8_t>(byte(random) % 0x7E);
            for (;;)
                if (write(master, block.data(), block.size()) < 0 && errno != EINTR)
                    _exit(0);
        }
    }

    void StopFlood() {
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            writer = -1;
        }
    }

    ~Controller() {
        StopFlood();
        close(master);
        close(slave);
    }
};

TForm1* OpenWindow(const std::string& com2) {
    setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
    setenv("ACPROBE_COM2", com2.c_str(), 1);
    Application->CreateForm(Form1);
    Form1->Show();
    if (!QTest::qWaitForWindowExposed(Form1->Widget())) {
        std::fprintf(stderr, "the window was not shown\n");
        std::exit(1);
    }
    Form1->Button4->Click();
    if (!Form1->PortHandle()) {
        std::fprintf(stderr, "the port did not open\n");
        std::exit(1);
    }
    return Form1;
}

// Runs the event loop, as the program does, for span.
void RunFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

void MeasureIdle() {
    Controller controller;
    OpenWindow(controller.path);
    RunFor(std::chrono::seconds(1));
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    RunFor(std::chrono::seconds(20));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("idle, port open, nothing arriving: %.3f %% of one core over %.0f s\n",
                100.0 * (CpuSeconds() - cpu0) / wall, wall);
    Application->DestroyForms();
}

// Fills the log with traffic like an hour of a flooding controller: 72,000 ticks of 999 bytes.
void FillWithAnHour(TMemo& memo) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> tick(999);
    for (int i = 0; i < 72000; ++i) {
        for (std::size_t j = 0; j < tick.size(); ++j)
            tick[j] = j % 12 == 0 ? 0x7E : static_cast<std::uint8_t>(byte(random) % 0x7E);
        LogReceivedBytes(memo, tick);
    }
    memo.View().FlushPendingText();
}

void MeasureReceive(const char* label, bool afterAnHour) {
    Controller controller;
    TForm1* window = OpenWindow(controller.path);
    if (afterAnHour) {
        const long before = ResidentKiB();
        const auto t0 = Clock::now();
        FillWithAnHour(*window->Memo1);
        std::printf("an hour of log: %d lines, filled in %.1f s, resident memory +%ld MiB\n",
                    window->Memo1->Lines().Count(), std::chrono::duration<double>(Clock::now() - t0).count(),
                    (ResidentKiB() - before) / 1024);
    }
    controller.StartFlood();
    RunFor(std::chrono::seconds(2)); // the line fills and the ticks settle
    const std::size_t lines0 = static_cast<std::size_t>(window->Memo1->Lines().Count());
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    RunFor(std::chrono::seconds(20));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    controller.StopFlood();
    // Every 12th byte is a flag, so the lines logged count the bytes.
    const double bytes =
        12.0 * static_cast<double>(static_cast<std::size_t>(window->Memo1->Lines().Count()) - lines0);
    std::printf("receive at full rate, %s: %.0f bytes/s, %.2f %% of one core, %.0f ns of CPU per byte\n",
                label, bytes / wall, 100.0 * cpu / wall, 1e9 * cpu / bytes);
    Application->DestroyForms();
}

// The child's part of the start-up figure: build the window and report the time of its first paint.
int StartupChild() {
    setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
    setenv("ACPROBE_COM2", "/nonexistent/acprobe-com2", 1);
    struct FirstPaint : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                const auto now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
                std::printf("%.6f\n", now);
                std::fflush(stdout);
                std::_Exit(0);
            }
            return false;
        }
    } firstPaint;
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Widget()->installEventFilter(&firstPaint);
    Application->Run();
    return 1;
}

void MeasureStartup(const char* self) {
    std::vector<double> samples;
    for (int run = 0; run < 15; ++run) {
        int channel[2];
        if (pipe(channel) != 0)
            return;
        const double start = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        const pid_t child = fork();
        if (child == 0) {
            dup2(channel[1], STDOUT_FILENO);
            execl(self, self, "startup-child", nullptr);
            _exit(127);
        }
        close(channel[1]);
        char text[64] = {};
        const ssize_t n = read(channel[0], text, sizeof text - 1);
        close(channel[0]);
        waitpid(child, nullptr, 0);
        if (n > 0)
            samples.push_back(std::atof(text) - start);
    }
    if (samples.empty()) {
        std::printf("startup: no sample\n");
        return;
    }
    std::ranges::sort(samples);
    std::printf(
        "startup to the first painted window: median %.1f ms, best %.1f ms, worst %.1f ms (%zu runs)\n",
        1e3 * samples[samples.size() / 2], 1e3 * samples.front(), 1e3 * samples.back(), samples.size());
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string folder = (std::filesystem::temp_directory_path() / "acprobe-bench-XXXXXX").string();
        if (mkdtemp(folder.data()))
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    const std::string mode = argc > 1 ? argv[1] : "all";
    if (mode == "startup-child")
        return StartupChild();
    if (mode == "startup" || mode == "all")
        MeasureStartup("/proc/self/exe");
    if (mode == "startup")
        return 0;
    Application->Initialize();
    if (mode == "idle" || mode == "all")
        MeasureIdle();
    if (mode == "receive" || mode == "all") {
        MeasureReceive("empty log", false);
        MeasureReceive("after an hour of log", true);
    }
    Application->DestroyForms();
    return 0;
}
