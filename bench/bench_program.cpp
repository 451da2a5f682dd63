// Whole-program figures, on the real window with a pseudo-terminal controller:
//   startup   process start to the main window's first paint (run in a child process each time);
//   idle      CPU while a port is open and nothing arrives;
//   away      CPU while the port's device is away and looked for, beside the same window idle with its
//             port open, and how long a returning device takes to be opened again;
//   receive   CPU per received byte at the highest rate the poll allows (999 bytes per 50 ms tick),
//             first into an empty log, then into a log holding an hour of such traffic;
//   shapes    idle, then three shapes of traffic (random bytes, 11-byte escaped frames, an endless line
//             without a flag) at the line's own rate (120 bytes a second) and at 16,000 bytes a second,
//             a minute each: CPU of the program and of the X server, CPU per received KiB; how long a
//             byte written to the line takes to be painted, and then, with the traffic going on, how
//             long a click that sends a frame takes to paint its line;
//   long      idle, then ten minutes of random bytes at 16,000 bytes a second: CPU per received KiB in
//             the first and in the tenth minute, resident memory growth per received byte at 1 and
//             at 10 minutes;
//   pairs     the build under test's program against a reference build's and the floor program, each in
//             its own process on its own Xvfb, runs interleaved: see PairedRuns.cpp for its options.
// Usage: bench_program [startup|idle|away|receive|shapes|long|all] [seconds per shape, or minutes] [only the
// shapes whose label holds this] (default all: every figure but shapes, long and pairs). Prints one line per
// figure.
// On a real X server (QT_QPA_PLATFORM=xcb) with ACPROBE_BENCH_XSERVER_PID set, the X server's CPU is reported
// beside the program's; see bench/on-xvfb.
#include "Forms.h"
#include "LayerWiring.h"
#include "LineController.h"
#include "MemoView.h"
#include "PairedRuns.h"
#include "TrafficPaths.h"
#include "main.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = BenchClock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The X server's CPU (user and system) so far, when its process id is known; else 0.
double XServerCpuSeconds() {
    const char* pid = std::getenv("ACPROBE_BENCH_XSERVER_PID");
    if (pid == nullptr || *pid == '\0')
        return 0;
    const std::string path = std::string("/proc/") + pid + "/stat";
    FILE* stat = std::fopen(path.c_str(), "r");
    if (stat == nullptr)
        return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0, system = 0;
    // Fields after the name: state, then 10 numbers, then utime and stime (fields 14 and 15).
    if (afterName == nullptr ||
        std::sscanf(afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) !=
            2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool HaveXServer() {
    const char* pid = std::getenv("ACPROBE_BENCH_XSERVER_PID");
    return pid != nullptr && *pid != '\0';
}

long ReadResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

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
    // An open that outlasts the window's short wait finishes when its result comes.
    if (!QTest::qWaitFor([] { return !Form1->PortOpening(); }, 30000) || !Form1->PortHandle()) {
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

// How often the log is painted, and how much of it.
class PaintMeter : public QObject {
public:
    explicit PaintMeter(QWidget* view) : View(view) { view->installEventFilter(this); }
    ~PaintMeter() override {
        if (View)
            View->removeEventFilter(this);
    }
    void Reset() { Paints = 0, Pixels = 0; }
    long Paints = 0;
    double Pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++Paints;
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                Pixels += static_cast<double>(rect.width()) * rect.height();
        }
        return false;
    }

private:
    QPointer<QWidget> View;
};

// The toolkit's application object, which notes when a paint of the log's view has reached the window
// (the end of the update that painted it, the backing store's flush to the X server included) and how
// many received bytes it showed by then: all the program had read, as nothing is read while it paints.
class PaintClock final : public QApplication {
public:
    using QApplication::QApplication;

    struct Paint {
        std::int64_t Ns = 0;
        std::uint64_t Shown = 0; // received bytes read before the paint
    };

    // The thread's CPU time inside events of each kind, less that of the kinds nested in them: a timer's
    // tick (the poll and the log's appends), the memo's catch-up (its layout and the region to paint),
    // the window's update (the paint of other widgets due, the backing store's flush to the X server),
    // the log view's paint.
    enum Part { TICK, CATCH_UP, UPDATE, LOG_PAINT, PARTS };
    struct Spent {
        double Seconds = 0;
        long Count = 0;
    };
    std::array<Spent, PARTS> Parts{};

    void Watch(QWidget* view, const Controller* controller) {
        View = view;
        Source = controller;
        Paints.clear();
        Parts = {};
    }
    void Unwatch() { View = nullptr, Source = nullptr; }
    const std::vector<Paint>& Painted() const { return Paints; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (View == nullptr)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && receiver == View)
            ViewPainted = true;
        const bool update = type == QEvent::UpdateRequest && receiver == View->window();
        // The memo catches up on an event of its own (a timer's or a queued call before it had one).
        const bool memo = receiver == View->parentWidget() &&
                          (type >= QEvent::User || type == QEvent::Timer || type == QEvent::MetaCall);
        int part = PARTS;
        if (type == QEvent::Timer && qobject_cast<QTimer*>(receiver))
            part = TICK;
        else if (memo)
            part = CATCH_UP;
        else if (update)
            part = UPDATE;
        else if (type == QEvent::Paint && receiver == View)
            part = LOG_PAINT;
        if (part == PARTS)
            return Finish(QApplication::notify(receiver, event), update);
        Open.push_back(Opened{part, ThreadCpuSeconds(), 0});
        const bool result = QApplication::notify(receiver, event);
        const Opened done = Open.back();
        Open.pop_back();
        const double spent = ThreadCpuSeconds() - done.Start;
        Parts[static_cast<std::size_t>(part)].Seconds += spent - done.Nested;
        ++Parts[static_cast<std::size_t>(part)].Count;
        if (!Open.empty())
            Open.back().Nested += spent;
        return Finish(result, update);
    }

private:
    struct Opened {
        int Part;
        double Start;
        double Nested; // CPU of parts inside this one
    };

    bool Finish(bool result, bool update) {
        if (update && std::exchange(ViewPainted, false) && View != nullptr)
            Paints.push_back(Paint{NowNs(), Source ? Source->ReadByProgram() : 0});
        return result;
    }

    static double ThreadCpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    QWidget* View = nullptr;
    const Controller* Source = nullptr;
    bool ViewPainted = false;
    std::vector<Paint> Paints;
    std::vector<Opened> Open;
};

PaintClock* Clocked() {
    return dynamic_cast<PaintClock*>(QCoreApplication::instance());
}

// The median, the 95th percentile and the worst of samples (milliseconds) each with its weight.
struct Spread {
    double Median = 0, P95 = 0, Worst = 0, Weight = 0;
};

Spread SpreadOf(std::vector<std::pair<double, double>> samples) {
    Spread spread;
    if (samples.empty())
        return spread;
    std::ranges::sort(samples);
    for (const auto& sample : samples)
        spread.Weight += sample.second;
    const auto at = [&](double fraction) {
        double sum = 0;
        for (const auto& [value, weight] : samples)
            if ((sum += weight) >= fraction * spread.Weight)
                return value;
        return samples.back().first;
    };
    spread.Median = at(0.5);
    spread.P95 = at(0.95);
    spread.Worst = samples.back().first;
    return spread;
}

// From each write of the line (from..to) to the end of the first paint that showed all its bytes, each
// write weighted by its bytes. Writes no paint showed are counted in `unpainted`.
Spread ByteLatency(const Controller& controller, const std::vector<PaintClock::Paint>& paints,
                   std::int64_t from, std::int64_t to, std::uint64_t& unpainted) {
    std::vector<std::pair<double, double>> samples;
    const std::size_t count = controller.Log->Count.load();
    std::uint64_t before = 0;
    std::size_t paint = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const WriteRecord write = controller.Log->Writes[k];
        const std::uint64_t bytes = write.Total - std::exchange(before, write.Total);
        if (write.Ns < from || write.Ns > to)
            continue;
        while (paint < paints.size() && (paints[paint].Shown < write.Total || paints[paint].Ns < write.Ns))
            ++paint;
        if (paint == paints.size()) {
            unpainted += bytes;
            continue;
        }
        samples.emplace_back(static_cast<double>(paints[paint].Ns - write.Ns) / 1e6,
                             static_cast<double>(bytes));
    }
    return SpreadOf(std::move(samples));
}

void PrintSpread(const char* what, const Spread& spread, const char* unit) {
    std::printf("  %s: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms (%.0f %s)\n", what,
                spread.Median, spread.P95, spread.Worst, spread.Weight, unit);
}

// With the traffic going on, clicks on the query button, each sending a frame: from the click to the end
// of the first paint of the log after it (the paint of the frame's line).
Spread ClickLatency(TForm1& window, int clicks) {
    std::vector<std::pair<double, double>> samples;
    QWidget* button = window.Button2->Widget();
    std::mt19937 random(11);
    for (int k = 0; k < clicks; ++k) {
        RunFor(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 350)(random)));
        const int lines = window.Memo1->Lines().Count();
        const std::size_t paintsBefore = Clocked()->Painted().size();
        const std::int64_t start = NowNs();
        QTest::mouseClick(button, Qt::LeftButton);
        if (window.Memo1->Lines().Count() == lines) {
            std::printf("  the click logged nothing\n");
            continue;
        }
        const auto painted = [&] {
            const auto& paints = Clocked()->Painted();
            return std::find_if(paints.begin() + static_cast<std::ptrdiff_t>(paintsBefore), paints.end(),
                                [&](const PaintClock::Paint& p) { return p.Ns >= start; });
        };
        if (!QTest::qWaitFor([&] { return painted() != Clocked()->Painted().end(); }, 5000)) {
            std::printf("  the click's line was not painted within 5 s\n");
            continue;
        }
        samples.emplace_back(static_cast<double>(painted()->Ns - start) / 1e6, 1.0);
    }
    return SpreadOf(std::move(samples));
}

// What the program and the X server used from one moment to another.
struct Sample {
    Clock::time_point When = Clock::now();
    double Cpu = CpuSeconds();
    double XCpu = XServerCpuSeconds();
    std::uint64_t Bytes = 0;
    long ResidentKiB = ReadResidentKiB();

    explicit Sample(const Controller* controller = nullptr)
        : Bytes(controller ? controller->Written->load() : 0) {}
};

struct Span {
    double Wall, Cpu, XCpu, Bytes;
    Span(const Sample& from, const Sample& to)
        : Wall(std::chrono::duration<double>(to.When - from.When).count()), Cpu(to.Cpu - from.Cpu),
          XCpu(to.XCpu - from.XCpu), Bytes(static_cast<double>(to.Bytes - from.Bytes)) {}
    double CpuPercent() const { return 100.0 * Cpu / Wall; }
    double XCpuPercent() const { return 100.0 * XCpu / Wall; }
    double MsPerKiB() const { return Bytes > 0 ? 1e3 * Cpu / (Bytes / 1024.0) : 0; }
    double XMsPerKiB() const { return Bytes > 0 ? 1e3 * XCpu / (Bytes / 1024.0) : 0; }
};

void PrintWindowSize(TForm1& window) {
    const QSize memo = window.Memo1->Widget()->size();
    const QSize form = window.Widget()->size();
    std::printf("window %dx%d, log %dx%d, platform %s\n", form.width(), form.height(), memo.width(),
                memo.height(), qPrintable(QGuiApplication::platformName()));
}

// The idle figure of a run: port open, nothing arriving, for seconds.
Span MeasureIdleSpan(int seconds) {
    RunFor(std::chrono::seconds(1));
    const Sample start;
    RunFor(std::chrono::seconds(seconds));
    const Span idle(start, Sample());
    std::printf("idle, port open, nothing arriving: %.3f %% of one core", idle.CpuPercent());
    if (HaveXServer())
        std::printf(", X server %.3f %%", idle.XCpuPercent());
    std::printf(" over %.0f s\n", idle.Wall);
    return idle;
}

void MeasureIdle() {
    Controller controller;
    PrintWindowSize(*OpenWindow(controller.Path));
    MeasureIdleSpan(20);
    Application->DestroyForms();
}

// The port's device away: CPU while the port looks for it, against the same window idle with its port
// open; then how long a device that returns at the same name takes to be opened again (five returns).
void MeasureAway() {
    std::string folder = (std::filesystem::temp_directory_path() / "acprobe-away-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string link = folder + "/line";
    const auto pointAt = [&](const std::string& target) {
        const std::string fresh = link + ".new";
        if (symlink(target.c_str(), fresh.c_str()) != 0 || std::rename(fresh.c_str(), link.c_str()) != 0) {
            std::perror("link");
            std::exit(1);
        }
    };
    auto controller = std::make_unique<Controller>();
    pointAt(controller->Path);
    TForm1* window = OpenWindow(link);
    const Span open = MeasureIdleSpan(20);
    const auto pull = [&] {
        controller.reset();
        std::remove(link.c_str());
        if (!QTest::qWaitFor([&] { return window->PortAway(); }, 30000)) {
            std::fprintf(stderr, "the port did not go away\n");
            std::exit(1);
        }
    };
    pull();
    RunFor(std::chrono::seconds(1));
    const Sample start;
    RunFor(std::chrono::seconds(20));
    const Span away(start, Sample());
    std::printf("away, looked for every 500 ms: %.3f %% of one core over %.0f s (open and idle: %.3f %%)\n",
                away.CpuPercent(), away.Wall, open.CpuPercent());
    std::vector<double> backMs;
    for (int round = 0; round < 5; ++round) {
        RunFor(std::chrono::milliseconds(137 * round)); // returns at different points of the looks' cycle
        controller = std::make_unique<Controller>();
        pointAt(controller->Path);
        const auto returned = Clock::now();
        if (!QTest::qWaitFor([&] { return window->PortHandle() != nullptr; }, 30000)) {
            std::fprintf(stderr, "the port did not come back\n");
            std::exit(1);
        }
        backMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - returned).count());
        pull();
    }
    std::ranges::sort(backMs);
    std::printf("back after the device returns: median %.0f ms, worst %.0f ms over %zu returns\n",
                backMs[backMs.size() / 2], backMs.back(), backMs.size());
    Application->DestroyForms();
    std::filesystem::remove_all(folder);
}

// Fills the log with traffic like an hour of a flooding controller: 72,000 ticks of 999 bytes.
void FillWithAnHour(TForm1& window) {
    TrafficSource source(Shape::Replies);
    std::vector<std::uint8_t> tick(999);
    for (int i = 0; i < 72000; ++i) {
        source.Fill(tick);
        LogReceivedBytes(window.TrafficLog(), tick);
    }
    window.Memo1->View().Settle();
}

void MeasureReceive(const char* label, bool afterAnHour) {
    Controller controller;
    TForm1* window = OpenWindow(controller.Path);
    if (afterAnHour) {
        const long before = ReadResidentKiB();
        const auto t0 = Clock::now();
        FillWithAnHour(*window);
        std::printf("an hour of log: %d lines, filled in %.1f s, resident memory +%ld MiB\n",
                    window->Memo1->Lines().Count(), std::chrono::duration<double>(Clock::now() - t0).count(),
                    (ReadResidentKiB() - before) / 1024);
    }
    controller.Start(Shape::Replies);
    RunFor(std::chrono::seconds(2)); // the line fills and the ticks settle
    const std::size_t lines0 = static_cast<std::size_t>(window->Memo1->Lines().Count());
    const Sample start;
    RunFor(std::chrono::seconds(20));
    const Span span(start, Sample());
    controller.Stop();
    // Every 12th byte is a flag, so the lines logged count the bytes.
    const double bytes =
        12.0 * static_cast<double>(static_cast<std::size_t>(window->Memo1->Lines().Count()) - lines0);
    std::printf("receive at full rate, %s: %.0f bytes/s, %.2f %% of one core, %.0f ns of CPU per byte\n",
                label, bytes / span.Wall, span.CpuPercent(), 1e9 * span.Cpu / bytes);
    Application->DestroyForms();
}

void PrintTraffic(const char* label, const Span& span, const Span& idle, const PaintMeter& paints) {
    std::printf("%s: %.0f bytes/s; program %.3f %% of one core (idle %.3f), %.2f ms CPU per KiB", label,
                span.Bytes / span.Wall, span.CpuPercent(), idle.CpuPercent(), span.MsPerKiB());
    if (HaveXServer())
        std::printf("; X server %.3f %% (idle %.3f), %.2f ms CPU per KiB", span.XCpuPercent(),
                    idle.XCpuPercent(), span.XMsPerKiB());
    const double logPixels = 329.0 * 465.0;
    std::printf("; %.1f paints/s, each %.1f %% of the log's area\n",
                static_cast<double>(paints.Paints) / span.Wall,
                paints.Paints ? 100.0 * paints.Pixels / static_cast<double>(paints.Paints) / logPixels : 0.0);
    std::fflush(stdout);
}

// Where a tick's CPU went, in microseconds per 50 ms tick, from the parts the application object timed;
// the rest is the event loop and everything else of the process (its idle CPU included).
void PrintTickParts(const Span& span, const Span& idle) {
    using P = PaintClock;
    const auto& parts = Clocked()->Parts;
    const double ticks = span.Wall / 0.05;
    const auto per = [&](double seconds) { return 1e6 * seconds / ticks; };
    double timed = 0;
    for (const auto& part : parts)
        timed += part.Seconds;
    std::printf(
        "  per tick (us): poll and log append %.1f, catch-up (layout, region) %.1f, paint of the log %.1f, "
        "rest of the update and flush to the X server %.1f, event loop and the rest %.1f (idle: %.1f); "
        "X server %.1f; %ld catch-ups and %ld updates in %.0f ticks\n",
        per(parts[P::TICK].Seconds), per(parts[P::CATCH_UP].Seconds), per(parts[P::LOG_PAINT].Seconds),
        per(parts[P::UPDATE].Seconds), per(span.Cpu - timed), 1e6 * idle.Cpu / (idle.Wall / 0.05),
        per(span.XCpu), parts[P::CATCH_UP].Count, parts[P::UPDATE].Count, ticks);
}

// Each shape at each rate into a fresh window, seconds each; only those whose label holds `only`.
void MeasureShapes(int seconds, const std::string& only) {
    for (const Shape shape : {Shape::Random, Shape::Frames, Shape::EndlessLine}) {
        for (const double rate : {120.0, 16000.0}) {
            char name[64];
            std::snprintf(name, sizeof name, "%s at %.0f B/s", ShapeName(shape), rate);
            if (std::string(name).find(only) == std::string::npos)
                continue;
            Controller controller;
            TForm1* window = OpenWindow(controller.Path);
            if (shape == Shape::Random && rate == 120.0)
                PrintWindowSize(*window);
            const Span idle = MeasureIdleSpan(seconds / 3);
            PaintMeter paints(window->Memo1->View().viewport());
            if (Clocked())
                Clocked()->Watch(window->Memo1->View().viewport(), &controller);
            controller.Start(shape, rate);
            RunFor(std::chrono::seconds(2));
            paints.Reset();
            if (Clocked())
                Clocked()->Parts = {}; // the parts of the measured span only
            const std::int64_t from = NowNs();
            const Sample start(&controller);
            RunFor(std::chrono::seconds(seconds));
            const Span span(start, Sample(&controller));
            const std::int64_t to = NowNs();
            char label[128];
            std::snprintf(label, sizeof label, "%s at %.0f B/s over %.0f s", ShapeName(shape), rate,
                          span.Wall);
            PrintTraffic(label, span, idle, paints);
            if (Clocked())
                PrintTickParts(span, idle);
            if (Clocked()) {
                const Spread clicks = ClickLatency(*window, 20);
                controller.Stop();
                RunFor(std::chrono::milliseconds(500)); // the last bytes are read and painted
                std::uint64_t unpainted = 0;
                const Spread bytes = ByteLatency(controller, Clocked()->Painted(), from, to, unpainted);
                PrintSpread("byte written to the line until painted", bytes, "bytes");
                if (unpainted > 0)
                    std::printf("  %llu bytes were never painted\n",
                                static_cast<unsigned long long>(unpainted));
                PrintSpread("click until its line is painted", clicks, "clicks");
                Clocked()->Unwatch();
            }
            controller.Stop();
            std::fflush(stdout);
            Application->DestroyForms();
        }
    }
}

// Ten minutes of random bytes at 16,000 bytes a second: is the cost per KiB flat, and how does resident
// memory grow?
void MeasureLong(int minutes) {
    Controller controller;
    TForm1* window = OpenWindow(controller.Path);
    PrintWindowSize(*window);
    const Span idle = MeasureIdleSpan(20);
    PaintMeter paints(window->Memo1->View().viewport());
    const Sample start(&controller);
    controller.Start(Shape::Random, 16000);
    std::vector<Sample> minuteEnds;
    for (int minute = 1; minute <= minutes; ++minute) {
        RunFor(std::chrono::minutes(1));
        minuteEnds.emplace_back(&controller);
        const Sample& end = minuteEnds.back();
        const Span span(minute == 1 ? start : minuteEnds[minuteEnds.size() - 2], end);
        const double growth = 1024.0 * static_cast<double>(end.ResidentKiB - start.ResidentKiB);
        char label[128];
        std::snprintf(label, sizeof label, "random bytes at 16000 B/s, minute %d", minute);
        PrintTraffic(label, span, idle, paints);
        paints.Reset();
        std::printf("  resident memory after %d min: +%.1f MiB, %.2f bytes per received byte (%d lines)\n",
                    minute, growth / (1024.0 * 1024.0), growth / static_cast<double>(end.Bytes - start.Bytes),
                    window->Memo1->Lines().Count());
        std::fflush(stdout);
    }
    controller.Stop();
    if (minuteEnds.size() >= 2) {
        const Span first(start, minuteEnds.front());
        const Span last(minuteEnds[minuteEnds.size() - 2], minuteEnds.back());
        std::printf("CPU per KiB, minute %zu against minute 1: %.2f / %.2f ms = %.2fx\n", minuteEnds.size(),
                    last.MsPerKiB(), first.MsPerKiB(), last.MsPerKiB() / first.MsPerKiB());
    }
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
    ConnectLayers();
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
    static std::string runtimeFolder; // removed, with what the toolkit left in it, when the program ends
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string folder = (std::filesystem::temp_directory_path() / "acprobe-bench-XXXXXX").string();
        if (mkdtemp(folder.data())) {
            runtimeFolder = folder;
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(runtimeFolder, ignored);
            });
        }
    }
    const std::string mode = argc > 1 ? argv[1] : "all";
    const int amount = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "pairs")
        return RunPairs(argc - 2, argv + 2);
    if (mode == "startup-child")
        return StartupChild();
    // The toolkit's application object times the paints; the program's own would be made otherwise.
    std::unique_ptr<PaintClock> clock;
    if (mode != "startup")
        clock = std::make_unique<PaintClock>(argc, argv);
    if (mode == "startup" || mode == "all")
        MeasureStartup("/proc/self/exe");
    if (mode == "startup")
        return 0;
    Application->Initialize();
    ConnectLayers();
    if (mode == "idle" || mode == "all")
        MeasureIdle();
    if (mode == "away")
        MeasureAway();
    if (mode == "receive" || mode == "all") {
        MeasureReceive("empty log", false);
        MeasureReceive("after an hour of log", true);
    }
    if (mode == "shapes")
        MeasureShapes(amount > 0 ? amount : 60, argc > 3 ? argv[3] : "");
    if (mode == "long")
        MeasureLong(amount > 0 ? amount : 10);
    Application->DestroyForms();
    return 0;
}
