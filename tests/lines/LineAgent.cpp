// acprobe's window driven from outside, for the real-line tests: the program's own start-up and window
// (offscreen), with message boxes recorded instead of shown, and commands read from standard input, one a
// line, each answered on standard output with one line. The program's notes go to standard error as
// always. Runs in the test guest, where its port is a real serial driver.
//
//   open PATH          points COM2 at PATH, chooses COM2 and clicks "打开端口": "open" or "refused TEXT"
//   click BUTTON N     clicks Button1, Button2 or Button3 N times: "clicked N boxes B"
//   answer-latency     clicks Button1 and waits for the answer's line: "latency QUEUED_MS LOGGED_MS" (from
//   the
//                      click to the answer in the port's input queue, and to its line in the log)
//   close              clicks "关闭端口": "closed MS" (how long the click took)
//   close-window       closes the window and ends: "window closed MS"
//   log                "log LINE|LINE|..." (the traffic log, its lines joined with '|')
//   boxes              "boxes B TEXT|TEXT|..." (every message box so far)
//   state              "state open|opening|away|closed"
//   watch PATH         records when PATH (a link) appears and disappears, beside the port's state
//   events             "events MS:WHAT ..." (the port's states and the watched link, milliseconds from start)
//   resources          "resources FDS THREADS RSS_KB"
//   line PATH          the line as its driver has it, through the program's own descriptor:
//                      "line speed S csize C parenb P cstopb T crtscts F dtr D rts R dsr S"
//   loop PATH on|off   the UART's loop-back mode (TIOCM_LOOP) through the program's own descriptor
//   stop-output PATH   suspends the line's output in its driver (tcflow TCOOFF, as a received XOFF would),
//                      through the program's own descriptor: what is written stays queued there
//   hold PATH          keeps a second descriptor of PATH open (as another program holding the node): "held"
//   release            closes it: "released"
//   clear              clicks "清除结果": "cleared"
#include "Dialogs.h"
#include "Forms.h"
#include "LayerWiring.h"
#include "WinComm.h"
#include "main.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The UART's loop-back mode among the modem lines (the kernel's asm-generic/termios.h; glibc leaves it out).
constexpr int LINE_LOOP_BACK = 0x8000;

class RecordingBoxes final : public MessagePresenter {
public:
    void Present(const MessageRequest& request) override { Shown.push_back(request.Text); }
    std::vector<std::string> Shown;
};

RecordingBoxes* Boxes = nullptr;
const Clock::time_point STARTED_AT = Clock::now();
int HeldDescriptor = -1;

long MillisecondsSince(Clock::time_point from) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

void Reply(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

// Runs the window's events until done() holds or limitMs have passed; true when it held.
template <typename Condition> bool RunEventsUntil(Condition done, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        usleep(500);
    }
    return true;
}

void Click(TButton* button) {
    static_cast<QPushButton*>(button->Widget())->click();
}

std::string PortStateName() {
    if (Form1->PortOpening())
        return "opening";
    if (Form1->PortAway())
        return "away";
    return Form1->PortHandle() != nullptr ? "open" : "closed";
}

std::string JoinedLog() {
    std::string text = Form1->Memo1->Text();
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            joined += '|';
            ++i;
        } else {
            joined += text[i];
        }
    }
    return joined;
}

// The port's state and the watched link, each change with its time.
class Watcher {
public:
    void Watch(const std::string& path) { LinkPath = path; }
    void Look() {
        const std::string state = PortStateName();
        if (state != LastState) {
            Events.push_back(std::to_string(MillisecondsSince(STARTED_AT)) + ":" + state);
            LastState = state;
        }
        if (!LinkPath.empty()) {
            struct stat status {};
            const bool there = stat(LinkPath.c_str(), &status) == 0;
            if (there != LinkThere) {
                Events.push_back(std::to_string(MillisecondsSince(STARTED_AT)) +
                                 (there ? ":link" : ":nolink"));
                LinkThere = there;
            }
        }
    }
    std::string Take() {
        std::string all = "events";
        for (const auto& event : Events)
            all += " " + event;
        Events.clear();
        return all;
    }

private:
    std::string LinkPath;
    std::string LastState = "closed";
    bool LinkThere = false;
    std::vector<std::string> Events;
};

Watcher PortWatcher;

// The program's own descriptor of path's device (found among this process's descriptors), or -1: a look
// through it changes nothing on the line, where a second open would raise DTR and RTS again.
int ProgramDescriptor(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    if (error)
        return -1;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        const int fd = std::atoi(it->path().filename().c_str());
        if (!linkError && target == device && fd != HeldDescriptor)
            return fd;
    }
    return -1;
}

std::string LineSettings(const std::string& path) {
    const int fd = ProgramDescriptor(path);
    if (fd < 0)
        return "error the program has no descriptor of " + path;
    termios settings{};
    int lines = 0;
    const bool haveSettings = tcgetattr(fd, &settings) == 0;
    const bool haveLines = ioctl(fd, TIOCMGET, &lines) == 0;
    if (!haveSettings)
        return "error no terminal settings";
    const speed_t speed = cfgetospeed(&settings);
    const int speedValue = speed == B1200 ? 1200 : speed == B9600 ? 9600 : speed == B38400 ? 38400 : -1;
    const int sizes[] = {5, 6, 7, 8};
    std::ostringstream out;
    out << "line speed " << speedValue << " csize " << sizes[(settings.c_cflag & CSIZE) >> 4] << " parenb "
        << ((settings.c_cflag & PARENB) ? 1 : 0) << " cstopb " << ((settings.c_cflag & CSTOPB) ? 1 : 0)
        << " crtscts " << ((settings.c_cflag & CRTSCTS) ? 1 : 0) << " ixon "
        << ((settings.c_iflag & IXON) ? 1 : 0);
    if (haveLines)
        out << " dtr " << ((lines & TIOCM_DTR) ? 1 : 0) << " rts " << ((lines & TIOCM_RTS) ? 1 : 0) << " dsr "
            << ((lines & TIOCM_DSR) ? 1 : 0);
    else
        out << " nolines";
    return out.str();
}

std::string SetLoop(const std::string& path, bool on) {
    const int fd = ProgramDescriptor(path);
    if (fd < 0)
        return "error the program has no descriptor of " + path;
    int loop = LINE_LOOP_BACK;
    const int result = ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &loop);
    return result == 0 ? "loop" : "error loop refused";
}

std::string Resources() {
    namespace fs = std::filesystem;
    const auto count = [](const char* folder) {
        std::error_code error;
        long n = 0;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
             it.increment(error))
            ++n;
        return n;
    };
    long rss = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6);
    return "resources " + std::to_string(count("/proc/self/fd")) + " " +
           std::to_string(count("/proc/self/task")) + " " + std::to_string(rss);
}

TButton* CommandButton(const std::string& name) {
    if (name == "Button1")
        return Form1->Button1;
    if (name == "Button2")
        return Form1->Button2;
    if (name == "Button3")
        return Form1->Button3;
    return nullptr;
}

// Clicks "状态设置" once the log's end is known, then waits for a received line after it.
std::string AnswerLatency() {
    const std::size_t before = Form1->Memo1->Text().size();
    const auto clicked = Clock::now();
    Click(Form1->Button1);
    long queuedMs = -1;
    const bool logged = RunEventsUntil(
        [&] {
            if (queuedMs < 0) {
                DWORD errors = 0;
                COMSTAT status{};
                if (ClearCommError(Form1->PortHandle(), &errors, &status) && status.cbInQue > 0)
                    queuedMs = MillisecondsSince(clicked);
            }
            const std::string text = Form1->Memo1->Text();
            return text.size() > before && text.find("收：", before) != std::string::npos;
        },
        10000);
    if (!logged)
        return "error no answer logged within 10 s";
    return "latency " + std::to_string(queuedMs) + " " + std::to_string(MillisecondsSince(clicked));
}

bool Run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "open") {
        std::string path;
        words >> path;
        setenv("ACPROBE_COM2", path.c_str(), 1);
        Form1->ComboBox1->SetItemIndex(1);
        const std::size_t boxes = Boxes->Shown.size();
        Click(Form1->Button4);
        RunEventsUntil([] { return !Form1->PortOpening(); }, 30000);
        if (Form1->PortHandle() != nullptr)
            Reply("open");
        else
            Reply("refused " + (Boxes->Shown.size() > boxes ? Boxes->Shown.back() : std::string("(no box)")));
    } else if (command == "click") {
        std::string name;
        int times = 0;
        words >> name >> times;
        TButton* button = CommandButton(name);
        if (button == nullptr) {
            Reply("error no button " + name);
            return true;
        }
        const std::size_t boxes = Boxes->Shown.size();
        for (int i = 0; i < times; ++i) {
            Click(button);
            QCoreApplication::processEvents();
        }
        Reply("clicked " + std::to_string(times) + " boxes " + std::to_string(Boxes->Shown.size() - boxes));
    } else if (command == "answer-latency") {
        Reply(AnswerLatency());
    } else if (command == "close") {
        const auto start = Clock::now();
        Click(Form1->Button6);
        Reply("closed " + std::to_string(MillisecondsSince(start)));
    } else if (command == "close-window") {
        const auto start = Clock::now();
        Form1->Widget()->close();
        Application->DestroyForms();
        Form1 = nullptr;
        Reply("window closed " + std::to_string(MillisecondsSince(start)));
        return false;
    } else if (command == "log") {
        Reply("log " + JoinedLog());
    } else if (command == "boxes") {
        std::string all = "boxes " + std::to_string(Boxes->Shown.size());
        for (std::size_t i = 0; i < Boxes->Shown.size(); ++i)
            all += (i == 0 ? " " : "|") + Boxes->Shown[i];
        Reply(all);
    } else if (command == "state") {
        Reply("state " + PortStateName());
    } else if (command == "watch") {
        std::string path;
        words >> path;
        PortWatcher.Watch(path);
        PortWatcher.Look();
        Reply("watching");
    } else if (command == "events") {
        PortWatcher.Look();
        Reply(PortWatcher.Take());
    } else if (command == "resources") {
        Reply(Resources());
    } else if (command == "line") {
        std::string path;
        words >> path;
        Reply(LineSettings(path));
    } else if (command == "loop") {
        std::string path;
        std::string mode;
        words >> path >> mode;
        Reply(SetLoop(path, mode == "on"));
    } else if (command == "stop-output") {
        std::string path;
        words >> path;
        const int fd = ProgramDescriptor(path);
        Reply(fd >= 0 && tcflow(fd, TCOOFF) == 0 ? "stopped" : "error output not stopped");
    } else if (command == "hold") {
        std::string path;
        words >> path;
        HeldDescriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        Reply(HeldDescriptor >= 0 ? "held" : "error cannot open " + path);
    } else if (command == "release") {
        if (HeldDescriptor >= 0)
            close(HeldDescriptor);
        HeldDescriptor = -1;
        Reply("released");
    } else if (command == "clear") {
        Click(Form1->Button5);
        Reply("cleared");
    } else if (!command.empty()) {
        Reply("error unknown command " + command);
    }
    return true;
}

} // namespace

int main() {
    Application->Initialize();
    ConnectLayers();
    RecordingBoxes boxes;
    MessagePresenter* previous = SetMessagePresenter(&boxes);
    Boxes = &boxes;
    Application->CreateForm(Form1);
    Form1->Show();

    auto* looker = new QTimer(QCoreApplication::instance());
    QObject::connect(looker, &QTimer::timeout, [] {
        if (Form1 != nullptr)
            PortWatcher.Look();
    });
    looker->start(5);

    std::string pending;
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, [&pending, input] {
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!Run(line)) {
                input->setEnabled(false);
                QCoreApplication::quit();
                return;
            }
        }
    });
    Reply("ready");
    Application->Run();
    if (Form1 != nullptr)
        Application->DestroyForms();
    SetMessagePresenter(previous);
    return 0;
}
