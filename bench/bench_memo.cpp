// How fast the log memo takes the traffic log's bursts, what resizing costs, and how much memory its
// text takes. Everything runs on the real widget, shown on the offscreen platform, with the flush, the
// layout and the painting inside the timed region.
//
// Each case also runs on PlainTextMemo, a QPlainTextEdit taking the same calls (pending buffer, one
// insert at the end per burst): the approach MemoView replaced, kept here so the comparison can be
// repeated.
#include "Controls.h"
#include "Form1Design.h"
#include "MemoAccessible.h"
#include "MemoLogText.h"
#include "MemoView.h"
#include "TrafficLog.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

// ---- The baseline: a QPlainTextEdit fed the same way ----

class PlainTextMemo : public QPlainTextEdit, public LogText {
public:
    PlainTextMemo() {
        setUndoRedoEnabled(false);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setTabChangesFocus(true);
    }

    void AddEmptyLine() override { Queue("\n"); }
    void AppendText(std::string_view piece) override { Queue(piece); }
    void ClearLines() override {
        Pending.clear();
        clear();
    }
    int LineCount() { return (FlushPendingText(), document()->blockCount()); }
    void Settle() { FlushPendingText(); }

    void FlushPendingText() {
        if (Pending.empty())
            return;
        const QString text = QString::fromUtf8(Pending.data(), static_cast<qsizetype>(Pending.size()));
        Pending.clear();
        QScrollBar* bar = verticalScrollBar();
        const bool follow = bar->value() >= bar->maximum();
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.beginEditBlock();
        end.insertText(text);
        end.endEditBlock();
        if (follow)
            bar->setValue(bar->maximum());
    }

private:
    void Queue(std::string_view piece) {
        if (Pending.empty())
            QMetaObject::invokeMethod(
                this, [this] { FlushPendingText(); }, Qt::QueuedConnection);
        Pending.append(piece);
    }

    std::string Pending;
};

// ---- The traffic ----

constexpr int TICK_BYTES = 999;
constexpr int FRAME_BYTES = 12; // a reply frame starts with 0x7E about every 12 bytes
constexpr std::uint8_t FLAG = 0x7E;
constexpr int MILLION = 1'000'000;

// One receive tick: frames of FRAME_BYTES bytes, each starting with the flag byte (or no flags at all).
std::vector<std::uint8_t> ReplyTick(bool withFlags) {
    std::vector<std::uint8_t> bytes(TICK_BYTES);
    for (int i = 0; i < TICK_BYTES; ++i) {
        auto b = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
        if (b == FLAG)
            b = 0x7D;
        bytes[static_cast<std::size_t>(i)] = (withFlags && i % FRAME_BYTES == 0) ? FLAG : b;
    }
    return bytes;
}

// What the receive path does with one tick of bytes.
void LogTick(LogText& log, const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes) {
        if (b == FLAG)
            BeginLogEntry(log, RX_PREFIX);
        AppendLogByte(log, b);
    }
}

// Counts the paints of a viewport, to show that painting happened inside the timed region.
class PaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(watched, e);
    }
};

// The application the widgets need, made before the first case: on the offscreen platform unless
// told otherwise, with a private runtime directory if there is none.
void EnsureApplication() {
    static std::string runtimeDir;
    static int argc = 1;
    static char name[] = "bench_memo";
    static char* argv[] = {name, nullptr};
    static const QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            char dir[] = "/tmp/acprobe-bench-XXXXXX";
            if (mkdtemp(dir) != nullptr) { // mkdtemp makes it 0700
                runtimeDir = dir;
                setenv("XDG_RUNTIME_DIR", dir, 1);
                std::atexit([] { rmdir(runtimeDir.c_str()); });
            }
        }
        auto* started = new QApplication(argc, argv); // lives until the process ends
        memo_accessibility::Install();                // as the program's application does as it starts
        return started;
    }();
    (void)app;
}

// A memo as the window shows it: visible, at the size of the log pane.
struct ApplicationFirst {
    ApplicationFirst() { EnsureApplication(); }
};

// The widget and what the traffic log writes to: for MemoView the window's memo control, written to
// through the log's text over it as the window does; PlainTextMemo is both.
template <typename View> struct Memo;

// The log memo's place in the main window's stored design.
const ControlDesign& LogMemoDesign() {
    for (const ControlDesign& control : FORM1_DESIGN.Controls) {
        if (control.Name == "Memo1")
            return control;
    }
    std::fprintf(stderr, "the main window has no Memo1\n");
    std::exit(1);
}

template <> struct Memo<MemoView> {
    TMemo Control{LogMemoDesign(), nullptr};
    MemoView& View = Control.View();
    MemoLogText Text{Control};
    LogText& Log = Text;
};

template <> struct Memo<PlainTextMemo> {
    PlainTextMemo Widget;
    PlainTextMemo& View = Widget;
    LogText& Log = Widget;
};

template <typename View> struct Shown : ApplicationFirst, Memo<View> {
    PaintCounter Counter;

    Shown() {
        this->View.resize(329, 465);
        this->View.show();
        this->View.viewport()->installEventFilter(&Counter);
        Settle();
    }

    // Flushes, lets Qt lay out and paint what changed, and paints the viewport once more for sure.
    void Settle() {
        this->View.Settle();
        QCoreApplication::processEvents();
        this->View.viewport()->repaint();
    }
};

// Lines of 38 characters like received frames, in bursts of burstLines lines, each burst settled
// (flushed, laid out, painted) before the next.
template <typename View> void FillLines(Shown<View>& shown, int lines, int burstLines) {
    static const std::string FRAME = "7E 01 02 03 04 05 06 07 08 09 0A 0B "; // after "收："
    for (int i = 0; i < lines; ++i) {
        BeginLogEntry(shown.Log, RX_PREFIX);
        shown.Log.AppendText(FRAME);
        if ((i + 1) % burstLines == 0)
            shown.Settle();
    }
    shown.Settle();
}

void SetTickCounters(benchmark::State& state, int lines, int paints) {
    state.counters["lines"] = lines;
    state.counters["paints/tick"] = benchmark::Counter(paints, benchmark::Counter::kAvgIterations);
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * TICK_BYTES, benchmark::Counter::kIsRate);
}

// ---- 1. One tick of 999 received bytes, into an empty log and into one holding a million lines ----

template <typename View> void BM_TickIntoEmptyLog(benchmark::State& state) {
    Shown<View> shown;
    const auto tick = ReplyTick(true);
    int paints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown.View.ClearLines();
        shown.Settle();
        const int before = shown.Counter.Paints;
        state.ResumeTiming();

        LogTick(shown.Log, tick);
        shown.Settle();

        paints += shown.Counter.Paints - before;
    }
    SetTickCounters(state, shown.View.LineCount(), paints);
}

template <typename View> void BM_TickIntoMillionLineLog(benchmark::State& state) {
    Shown<View> shown;
    FillLines(shown, MILLION, 100'000);
    const auto tick = ReplyTick(true);
    const int before = shown.Counter.Paints;
    for (auto _ : state) {
        LogTick(shown.Log, tick);
        shown.Settle();
    }
    SetTickCounters(state, shown.View.LineCount(), shown.Counter.Paints - before);
    const QScrollBar* bar = shown.View.verticalScrollBar();
    state.counters["followsEnd"] = bar->value() == bar->maximum();
}

// ---- 2. The same tick, without any flag byte, onto a line already 100,000 characters long ----

template <typename View> void BM_TickOntoLongLine(benchmark::State& state) {
    Shown<View> shown;
    const auto tick = ReplyTick(false);
    int paints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown.View.ClearLines();
        shown.Log.AppendText("收：");
        for (int i = 0; i < 100'000 / 3; ++i)
            shown.Log.AppendText("5A ");
        shown.Settle();
        const int before = shown.Counter.Paints;
        state.ResumeTiming();

        LogTick(shown.Log, tick);
        shown.Settle();

        paints += shown.Counter.Paints - before;
    }
    SetTickCounters(state, shown.View.LineCount(), paints);
}

// ---- 3. The real rate: a tick of 6 bytes (120 B/s), put on screen at that tick ----

// The byte shapes bench_program feeds: random bytes, 11-byte frames each starting with the flag byte,
// and one endless line (no flag after the first byte).
enum SlowShape { RANDOM_BYTES, ELEVEN_BYTE_FRAMES, ENDLESS_LINE };

std::vector<std::vector<std::uint8_t>> SlowTicks(SlowShape shape, int ticks, int tickBytes = 6) {
    std::mt19937 random(120);
    std::vector<std::vector<std::uint8_t>> all(static_cast<std::size_t>(ticks));
    int sent = 0;
    for (auto& tick : all) {
        for (int k = 0; k < tickBytes; ++k, ++sent) {
            auto b = static_cast<std::uint8_t>(random());
            if (shape != RANDOM_BYTES && b == FLAG)
                b = 0x7D;
            if ((shape == ELEVEN_BYTE_FRAMES && sent % 11 == 0) || sent == 0)
                b = FLAG;
            tick.push_back(b);
        }
    }
    return all;
}

// Logs the ticks in turn into a shown log of 300 lines (as a few minutes of frames leave it), each put on
// screen at that tick: the append, the catch-up, the paint of what changed (the log's and the scroll
// bar's) into the backing store.
void RunTicks(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& ticks) {
    Shown<MemoView> shown;
    FillLines(shown, 300, 300);
    std::size_t next = 0;
    const int before = shown.Counter.Paints;
    for (auto _ : state) {
        LogTick(shown.Log, ticks[next++ % ticks.size()]);
        shown.View.Settle(true);
        QCoreApplication::processEvents();
    }
    state.counters["paints/tick"] =
        benchmark::Counter(shown.Counter.Paints - before, benchmark::Counter::kAvgIterations);
}

// The memo's own share of a tick at this rate (no X server here).
void BM_SlowTick(benchmark::State& state) {
    RunTicks(state, SlowTicks(static_cast<SlowShape>(state.range(0)), 4000));
}

// The same at 16,000 B/s: 800 bytes a tick, so that a tick of random bytes ends about three lines and
// fills about eight rows. The memo's share of bench_program's fast case without the X server, to compare
// two versions of the memo (or count their instructions).
void BM_FastTick(benchmark::State& state) {
    RunTicks(state, SlowTicks(static_cast<SlowShape>(state.range(0)), 400, 800));
}

// ---- The calls alone: what the receive path pays per call, before any flush ----

template <typename View> void BM_LogCallsOfOneTick(benchmark::State& state) {
    Shown<View> shown;
    const auto tick = ReplyTick(true);
    // Each byte is one call; a flag byte adds two (a new line and the prefix).
    const auto calls = static_cast<double>(
        tick.size() + 2 * static_cast<std::size_t>(std::count(tick.begin(), tick.end(), FLAG)));
    for (auto _ : state) {
        LogTick(shown.Log, tick);
        state.PauseTiming();
        shown.Settle();
        state.ResumeTiming();
    }
    state.counters["s/call"] = benchmark::Counter(static_cast<double>(state.iterations()) * calls,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double HeapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// ---- The operator resizes the window with a million lines in the log ----

template <typename View> void BM_ResizeMillionLineLog(benchmark::State& state) {
    Shown<View> shown;
    FillLines(shown, MILLION, 100'000);
    // Heap in use, not resident memory: earlier cases leave freed heap behind that this one may reuse.
    const double heapBefore = HeapBytesInUse();
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        shown.View.resize(wide ? 400 : 329, 465);
        shown.Settle();
    }
    state.counters["lines"] = shown.View.LineCount();
    state.counters["heapGrowthMiB"] = (HeapBytesInUse() - heapBefore) / (1024.0 * 1024.0);
}

// ---- 3. Resident memory per character of log text after lines of ~40 characters ----

// lines: how many; burstLines: how many arrive between two settles. Small bursts are the realistic
// case: every line gets laid out and painted while it is on screen.
template <typename View> void BM_MemoryPerChar(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const int burstLines = static_cast<int>(state.range(1));
    for (auto _ : state) {
        auto shown = std::make_unique<Shown<View>>();
        malloc_trim(0); // what earlier cases freed must not hide this one's growth
        const double residentBefore = ResidentBytes();
        const double heapBefore = HeapBytesInUse();
        FillLines(*shown, lines, burstLines);
        const double resident = ResidentBytes() - residentBefore;
        const double heap = HeapBytesInUse() - heapBefore;
        // The characters of the log text: each line is "\r\n收：" and 36 more, CR LF counted as two.
        const double chars = static_cast<double>(lines) * 40.0;
        state.counters["chars"] = chars;
        state.counters["residentMiB"] = resident / (1024.0 * 1024.0);
        state.counters["resident/char"] = resident / chars;
        state.counters["heap/char"] = heap / chars;
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
}

// ---- 4. The operator's keys inside a line of 10 MB and inside a log of 1,000,000 lines ----

struct KeyCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
};

const KeyCase KEYS[] = {
    {"type", Qt::Key_A, Qt::NoModifier},        {"Backspace", Qt::Key_Backspace, Qt::NoModifier},
    {"Delete", Qt::Key_Delete, Qt::NoModifier}, {"Right", Qt::Key_Right, Qt::NoModifier},
    {"Left", Qt::Key_Left, Qt::NoModifier},     {"Down", Qt::Key_Down, Qt::NoModifier},
    {"End", Qt::Key_End, Qt::NoModifier},       {"Enter", Qt::Key_Return, Qt::NoModifier},
};

// One key, then the view brought up to date and painted, as the operator sees it.
void PressKeys(benchmark::State& state, Shown<MemoView>& shown, const KeyCase& key) {
    state.SetLabel(key.Name);
    shown.View.setFocus();
    shown.Settle();
    for (auto _ : state) {
        QTest::keyClick(&shown.View, key.Key, key.Modifiers);
        shown.Settle();
    }
}

// range(0): the key; range(1): where the caret stands, in tenths of the line (0: near its start).
void BM_KeyInTenMegabyteLine(benchmark::State& state) {
    Shown<MemoView> shown;
    // A 10 MB line of hex bytes, as a controller that never sends a flag leaves it, arrived in 1 MB pieces.
    shown.Log.AppendText("收：");
    const std::string piece = [] {
        std::string text;
        for (int i = 0; i < 1'000'000 / 3; ++i)
            text += "5A ";
        return text;
    }();
    for (int i = 0; i < 10; ++i)
        shown.Log.AppendText(piece);
    shown.Settle();
    const auto column = static_cast<qsizetype>(state.range(1) == 0 ? 100 : 1'000'000 * state.range(1));
    shown.View.SetSelection(MemoView::Position{0, column}, MemoView::Position{0, column});
    PressKeys(state, shown, KEYS[state.range(0)]);
}

// range(0): the key; the caret stands in the middle of the middle line.
void BM_KeyInMillionLineLog(benchmark::State& state) {
    Shown<MemoView> shown;
    FillLines(shown, MILLION, 100'000);
    shown.View.SetSelection(MemoView::Position{MILLION / 2, 20}, MemoView::Position{MILLION / 2, 20});
    PressKeys(state, shown, KEYS[state.range(0)]);
}

// ---- 5. One received line of millions of characters: a resize, a screen reader's queries ----

// The memo holding one line of `characters` characters of hex bytes without a flag, as a controller
// that never sends one leaves it, arrived in pieces of a megabyte; the view follows its end.
void FillOneLine(Shown<MemoView>& shown, std::int64_t characters) {
    shown.Log.AppendText("收：");
    std::string piece;
    for (int i = 0; i < 1'000'000 / 3; ++i)
        piece += "5A ";
    for (auto left = static_cast<std::size_t>(characters - 2); left > 0;) {
        const std::size_t take = std::min(left, piece.size());
        shown.Log.AppendText(std::string_view(piece).substr(0, take));
        left -= take;
    }
    shown.Settle();
}

QAccessibleTextInterface& ScreenReaderText(MemoView& view) {
    QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(&view);
    if (memo == nullptr || memo->textInterface() == nullptr) {
        std::fprintf(stderr, "the memo offers no text to screen readers\n");
        std::exit(1);
    }
    return *memo->textInterface();
}

// range(0): the line's characters. One resize (narrower and wider in turn), laid out and painted.
void BM_ResizeWithLongLine(benchmark::State& state) {
    Shown<MemoView> shown;
    FillOneLine(shown, state.range(0));
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        shown.View.resize(wide ? 400 : 329, 465);
        shown.Settle();
    }
    state.counters["rows"] = shown.View.LineRowCount(0);
}

// range(0): the line's characters; range(1): where the 1,000 characters asked about start, in tenths of
// the line (10: the last 1,000, on screen). One iteration: the extents of each of them, as a screen
// reader asks to draw its focus, then their text in one query.
void BM_ScreenReaderOnLongLine(benchmark::State& state) {
    Shown<MemoView> shown;
    FillOneLine(shown, state.range(0));
    QAccessibleTextInterface& text = ScreenReaderText(shown.View);
    const int count = text.characterCount();
    const int first = state.range(1) >= 10 ? count - 1000 : static_cast<int>(count / 10 * state.range(1)) + 2;
    const auto extents = [&] {
        int width = 0;
        for (int offset = first; offset < first + 1000; ++offset)
            width += text.characterRect(offset).width();
        return width;
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(extents());
        benchmark::DoNotOptimize(text.text(first, first + 1000));
    }
    state.counters["extents"] = extents() > 0;
    state.counters["text"] = text.text(first, first + 1000).size();
}

// One extents query at each of 1,000 random offsets, some beyond the text up to the largest int, on a
// line of a megabyte.
void BM_RandomExtentsOnMegabyteLine(benchmark::State& state) {
    Shown<MemoView> shown;
    FillOneLine(shown, 1'000'000);
    QAccessibleTextInterface& text = ScreenReaderText(shown.View);
    std::mt19937 random(14);
    std::uniform_int_distribution<int> inText(0, text.characterCount());
    std::uniform_int_distribution<int> anywhere(0, std::numeric_limits<int>::max());
    std::vector<int> offsets(1000);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = i % 2 == 0 ? inText(random) : anywhere(random);
    for (auto _ : state) {
        for (const int offset : offsets)
            benchmark::DoNotOptimize(text.characterRect(offset));
    }
    state.counters["s/query"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(offsets.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ResizeWithLongLine)
    ->ArgName("chars")
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenReaderOnLongLine)
    ->ArgNames({"chars", "at"})
    ->ArgsProduct({{10'000'000}, {0, 5, 10}})
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomExtentsOnMegabyteLine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_KeyInTenMegabyteLine)
    ->ArgNames({"key", "at"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 5, 9}})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyInMillionLineLog)
    ->ArgName("key")
    ->DenseRange(0, 7)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SlowTick)
    ->ArgName("shape") // 0 random bytes, 1 11-byte frames, 2 an endless line
    ->DenseRange(0, 2)
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastTick)
    ->ArgName("shape") // as BM_SlowTick's
    ->DenseRange(0, 2)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TickIntoEmptyLog, MemoView)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TickIntoMillionLineLog, MemoView)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TickOntoLongLine, MemoView)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LogCallsOfOneTick, MemoView)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ResizeMillionLineLog, MemoView)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MemoryPerChar, MemoView)
    ->ArgNames({"lines", "burst"})
    ->Args({MILLION, 10'000})
    ->Args({MILLION, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_TEMPLATE(BM_TickIntoEmptyLog, PlainTextMemo)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TickIntoMillionLineLog, PlainTextMemo)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TickOntoLongLine, PlainTextMemo)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LogCallsOfOneTick, PlainTextMemo)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ResizeMillionLineLog, PlainTextMemo)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MemoryPerChar, PlainTextMemo)
    ->ArgNames({"lines", "burst"})
    ->Args({MILLION, 10'000})
    ->Args({200'000, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
