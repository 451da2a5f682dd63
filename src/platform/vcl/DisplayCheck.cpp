#include "DisplayCheck.h"

#include "Dialogs.h"
#include "StandardErrorNotes.h"
#include "StartAdvice.h"
#include "StartLimits.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string_view Setting(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::string_view(value) : std::string_view();
}

enum class Answer { Yes, No, Refused, Silent };

// The exit codes of a probe child.
enum : int { PROBE_YES = 0, PROBE_NO = 1, PROBE_REFUSED = 2 };

// Runs probe in a child process (its output thrown away, no core dump) and waits at most limit for it: a
// display that takes the connection and never answers holds the child, never this process. probe's
// result is the child's exit code.
Answer ProbeWithDeadline(const std::function<int()>& probe, std::chrono::seconds limit) {
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0)
        return Answer::Yes; // the check cannot run: the toolkit judges
    const pid_t child = fork();
    if (child < 0) {
        close(done[0]);
        close(done[1]);
        return Answer::Yes;
    }
    if (child == 0) {
        close(done[0]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        _exit(probe()); // the write end closes with the child
    }
    close(done[1]);
    // The read end reports a hang-up once the child has ended.
    pollfd ended{.fd = done[0], .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool hungUp = false;
    while (!hungUp) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int ready = poll(&ended, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::array<char, 16> buffer{};
        const ssize_t n = read(done[0], buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EINTR))
            hungUp = true;
    }
    close(done[0]);
    if (!hungUp)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!hungUp)
        return Answer::Silent;
    if (!WIFEXITED(status))
        return Answer::No;
    switch (WEXITSTATUS(status)) {
    case PROBE_YES:
        return Answer::Yes;
    case PROBE_REFUSED:
        return Answer::Refused;
    default:
        return Answer::No;
    }
}

// Whether something listens at the local X display's socket (":N" or "unix:N"), abstract or in
// /tmp/.X11-unix: a display that is there and that the connection failed with refused it.
bool LocalXServerListens() {
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(nullptr, &host, &number, nullptr) == 0)
        return false;
    const bool local = host == nullptr || host[0] == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (!local)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.c_str(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const bool listens = connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
        close(fd);
        if (listens)
            return true;
    }
    return false;
}

// Connects to the X display as the toolkit's X platform would (same library, same authority).
int XDisplayAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (answers)
        return PROBE_YES;
    return LocalXServerListens() ? PROBE_REFUSED : PROBE_NO;
}

// The Wayland display's socket: an absolute WAYLAND_DISPLAY, else that name (by default "wayland-0") in
// XDG_RUNTIME_DIR, as the Wayland client library finds it.
std::string WaylandSocketPath(std::string_view name) {
    if (name.starts_with('/'))
        return std::string(name);
    const std::string_view runtime = Setting("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : std::string(runtime) + "/" + std::string(name);
}

// Asks the Wayland display for one round trip (wl_display.sync) and takes any reply as its answer.
int WaylandDisplayAnswers(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return PROBE_NO;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return PROBE_NO;
    // Object 1 (the display), request 0 (sync) of 12 bytes, new callback object 2.
    const std::uint32_t sync[3] = {1, 12u << 16, 2};
    char reply[64];
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    const bool answers = connected && send(fd, sync, sizeof(sync), MSG_NOSIGNAL) == sizeof(sync) &&
                         recv(fd, reply, sizeof(reply), 0) > 0;
    close(fd);
    return answers ? PROBE_YES : connected ? PROBE_REFUSED : PROBE_NO;
}

// The entries of a platform list ("wayland;xcb", "offscreen:configfile=..."), and an entry's name.
std::vector<std::string> Entries(std::string_view platforms) {
    std::vector<std::string> entries;
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        if (const std::string_view entry = platforms.substr(0, end); !entry.empty())
            entries.emplace_back(entry);
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return entries;
}

// An entry's plugin name, in lower case as the toolkit compares them.
std::string NameOf(std::string_view entry) {
    std::string name(entry.substr(0, entry.find(':')));
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool IsWayland(std::string_view name) {
    return name.starts_with("wayland");
}

// The platforms the toolkit tries, in its order: those QT_QPA_PLATFORM lists, else Wayland first in a
// Wayland session, then X.
std::vector<std::string> PlatformsTried() {
    const std::string_view platform = Setting("QT_QPA_PLATFORM");
    if (!platform.empty())
        return Entries(platform);
    std::vector<std::string> tried;
    if (!Setting("WAYLAND_DISPLAY").empty() || Setting("XDG_SESSION_TYPE") == "wayland")
        tried.emplace_back("wayland");
    tried.emplace_back("xcb");
    return tried;
}

// The platform plugins the toolkit can find, by the names (keys) they serve, where it looks for them:
// QT_QPA_PLATFORM_PLUGIN_PATH, "platforms" in the folders of QT_PLUGIN_PATH, in Qt's own plugin folder
// and beside the executable.
std::vector<std::string> PlatformPluginNames() {
    QStringList folders;
    if (const QString path = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !path.isEmpty())
        folders << path;
    for (const QString& folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts))
        folders << folder + "/platforms";
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders << QString::fromStdString(executable.parent_path().string()) + "/platforms";
    std::vector<std::string> names;
    for (const QString& folder : folders) {
        for (const QFileInfo& file : QDir(folder).entryInfoList({"*.so"}, QDir::Files)) {
            const QJsonObject data = QPluginLoader(file.absoluteFilePath()).metaData();
            for (const auto& key : data.value("MetaData").toObject().value("Keys").toArray()) {
                std::string name = key.toString().toLower().toStdString();
                if (!name.empty() && std::ranges::find(names, name) == names.end())
                    names.push_back(std::move(name));
            }
        }
    }
    std::ranges::sort(names);
    return names;
}

// How long the toolkit's start may take: it reads more than a display's first answer.
constexpr std::chrono::seconds TOOLKIT_START_LIMIT{20};

// Why a display that was tried cannot be used; "%s" stands for its name.
std::string Unanswered(std::string_view kind, Answer answer) {
    const std::string display = "the " + std::string(kind) + " display '%s' ";
    switch (answer) {
    case Answer::Silent:
        return display + "took the connection but did not answer within " +
               std::to_string(DISPLAY_ANSWER_SECONDS) + " s";
    case Answer::Refused:
        return display + "refuses the connection";
    default:
        return display + "does not answer";
    }
}

[[noreturn]] void ThrowNoDisplay(const std::vector<std::string>& reasons,
                                 const std::vector<std::string>& names, const std::string& advice) {
    std::string format = "There is no display to show the window on: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        format += (i == 0 ? "" : "; ") + reasons[i];
    throw ENoDisplay(format + ". " + advice + StartAdvice(), names);
}

// A platform the toolkit would try and what was found out about it.
struct Candidate {
    std::string Entry;              // as the platform list names it, options included
    std::string Name;               // the plugin's name
    Answer Display = Answer::Yes;   // whether its display answered (Yes for a platform without one)
    std::string Reason;             // why it cannot be used, naming through "%s"...
    std::vector<std::string> Names; // ...these
};

std::string WaylandName() {
    const std::string_view wayland = Setting("WAYLAND_DISPLAY");
    return std::string(wayland.empty() ? "wayland-0" : wayland);
}

// Asks the display a candidate shows its windows on, if it has one.
void ProbeDisplay(Candidate& candidate, bool waylandTried, std::chrono::seconds limit) {
    const bool platformChosen = !Setting("QT_QPA_PLATFORM").empty();
    if (IsWayland(candidate.Name)) {
        // WAYLAND_SOCKET: a connection handed over by whoever started the program.
        if (!Setting("WAYLAND_SOCKET").empty())
            return;
        const std::string path = WaylandSocketPath(WaylandName());
        candidate.Display = ProbeWithDeadline([&path] { return WaylandDisplayAnswers(path); }, limit);
        if (candidate.Display != Answer::Yes) {
            candidate.Reason = Unanswered("Wayland", candidate.Display);
            candidate.Names = {WaylandName()};
        }
    } else if (candidate.Name == "xcb") {
        const std::string_view display = Setting("DISPLAY");
        if (display.empty()) {
            candidate.Display = Answer::No;
            candidate.Reason = platformChosen ? "the X platform is asked for, but DISPLAY is not set"
                               : waylandTried ? "DISPLAY is not set"
                                              : "neither DISPLAY nor WAYLAND_DISPLAY is set";
            return;
        }
        candidate.Display = ProbeWithDeadline(XDisplayAnswers, limit);
        if (candidate.Display != Answer::Yes) {
            candidate.Reason = Unanswered("X", candidate.Display);
            candidate.Names = {std::string(display)};
        }
    }
}

// Why a candidate whose display answered did not start, and what to do about it.
void ExplainToolkitFailure(Candidate& candidate, Answer toolkit, const std::vector<std::string>& plugins,
                           std::string& advice) {
    const bool wayland = IsWayland(candidate.Name);
    const bool x = candidate.Name == "xcb";
    const std::string where = wayland ? " on the Wayland display '%s'" : x ? " on the X display '%s'" : "";
    candidate.Names = {candidate.Name};
    if (wayland)
        candidate.Names.push_back(WaylandName());
    else if (x)
        candidate.Names.emplace_back(Setting("DISPLAY"));
    if (std::ranges::find(plugins, candidate.Name) != plugins.end()) {
        candidate.Reason = "the toolkit's platform '%s' could not start" + where;
        if (toolkit == Answer::Silent)
            candidate.Reason += " within " + std::to_string(TOOLKIT_START_LIMIT.count()) + " s";
        return;
    }
    if (where.empty()) {
        candidate.Reason = "QT_QPA_PLATFORM names the platform '%s', for which the toolkit has no plugin";
        return;
    }
    candidate.Reason = "the toolkit has no plugin for the platform '%s' to show windows" + where;
    if (wayland) {
        advice += "Install the toolkit's Wayland platform plugin (Debian: qt6-wayland)";
        advice += Setting("DISPLAY").empty() ? ". " : ", or set QT_QPA_PLATFORM=xcb to use the X display. ";
    }
}

// Throws ENoDisplay with the candidates' reasons: each names its display or platform through "%s", so that
// the name is shown as outside text.
[[noreturn]] void FailWith(const std::vector<Candidate>& candidates, const std::string& advice) {
    std::vector<std::string> reasons;
    std::vector<std::string> names;
    for (const Candidate& candidate : candidates) {
        if (candidate.Reason.empty())
            continue;
        reasons.push_back(candidate.Reason);
        names.insert(names.end(), candidate.Names.begin(), candidate.Names.end());
    }
    ThrowNoDisplay(reasons, names, advice);
}

// Explains a start of the toolkit that failed (toolkit: No when it gave up, Silent when it did not finish in
// time): asks each display it would try, each in a child with probeLimit to answer, and throws ENoDisplay.
[[noreturn]] void ExplainFailedStart(Answer toolkit, std::chrono::seconds probeLimit) {
    std::vector<Candidate> candidates;
    bool waylandTried = false;
    bool xTried = false;
    for (const std::string& entry : PlatformsTried()) {
        Candidate candidate{entry, NameOf(entry), Answer::Yes, {}, {}};
        // Each display once: a second Wayland or X entry meets the same display.
        if ((IsWayland(candidate.Name) && !waylandTried) || (candidate.Name == "xcb" && !xTried))
            ProbeDisplay(candidate, waylandTried, probeLimit);
        waylandTried = waylandTried || IsWayland(candidate.Name);
        xTried = xTried || candidate.Name == "xcb";
        candidates.push_back(std::move(candidate));
    }

    const auto fail = [&candidates](const std::string& advice) { FailWith(candidates, advice); };
    if (std::ranges::none_of(candidates, [](const Candidate& c) { return c.Display == Answer::Yes; }))
        fail("");

    // A display answers: the toolkit's platform did not start on it (its plugin missing, or unable to use
    // it).
    const std::vector<std::string> plugins = PlatformPluginNames();
    std::string advice;
    for (Candidate& candidate : candidates)
        if (candidate.Display == Answer::Yes)
            ExplainToolkitFailure(candidate, toolkit, plugins, advice);
    if (!Setting("QT_QPA_PLATFORM").empty() &&
        std::ranges::any_of(candidates, [&plugins](const Candidate& c) {
            return std::ranges::find(plugins, c.Name) == plugins.end();
        })) {
        std::string known;
        for (const std::string& plugin : plugins)
            known += (known.empty() ? "" : ", ") + plugin;
        advice += "Unset QT_QPA_PLATFORM, or set it to a platform the toolkit has (" + known + "). ";
    }
    FailWith(candidates, advice);
}

// The one verdict on a failed start, from whichever sees it first (the toolkit's fatal message, or the
// watchdog): said on standard error, then the process ends with 1. The other waits for the end.
std::atomic<bool> VerdictGiven{false};

// Standard error as it was before the toolkit's start, which writes to it directly (the X library prints
// a display's refusal itself): the start has /dev/null there instead.
int SavedStandardError = -1;

void RestoreStandardError() {
    if (SavedStandardError < 0)
        return;
    dup2(SavedStandardError, STDERR_FILENO);
    close(SavedStandardError);
    SavedStandardError = -1;
}

void QuietStandardError() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    SavedStandardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (SavedStandardError >= 0)
        dup2(null, STDERR_FILENO);
    close(null);
}

[[noreturn]] void EndFailedStart(Answer toolkit, std::chrono::seconds probeLimit) {
    if (VerdictGiven.exchange(true)) {
        for (;;)
            pause();
    }
    RestoreStandardError();
    try {
        ExplainFailedStart(toolkit, probeLimit);
    } catch (const ENoDisplay& error) {
        ShowExceptionMessage(error);
    }
    FlushStandardErrorNotes(NOTES_FLUSH_AT_END);
    _exit(EXIT_FAILURE);
}

// What the toolkit says while it starts: held, and passed on once it has started (its fatal message,
// which comes before it would abort, ends the start with the program's own explanation instead).
std::mutex HeldLock;
std::vector<std::tuple<QtMsgType, std::string, std::string>> HeldMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg)
        EndFailedStart(Answer::No, std::chrono::seconds(DISPLAY_ANSWER_SECONDS));
    const std::lock_guard guard(HeldLock);
    HeldMessages.emplace_back(type, context.category ? context.category : "", message.toStdString());
}

// Watches the toolkit's start from a thread of its own: a display that takes the connection and never
// answers holds the toolkit for ever. After DISPLAY_ANSWER_SECONDS it asks the displays (briefly: they
// have had their time); a display that does not answer ends the start, and a toolkit that is merely slow
// (a cold font cache) gets up to TOOLKIT_START_LIMIT.
class StartWatchdog {
public:
    StartWatchdog() : Watcher([this] { Watch(); }) {}
    ~StartWatchdog() {
        {
            const std::lock_guard guard(Lock);
            Started = true;
        }
        Changed.notify_one();
        Watcher.join();
    }
    StartWatchdog(const StartWatchdog&) = delete;
    StartWatchdog& operator=(const StartWatchdog&) = delete;

private:
    void Watch() {
        const auto begun = std::chrono::steady_clock::now();
        std::unique_lock lock(Lock);
        if (Changed.wait_until(lock, begun + std::chrono::seconds(DISPLAY_ANSWER_SECONDS),
                               [this] { return Started; }))
            return;
        lock.unlock();
        CheckDisplaysStillAnswer();
        lock.lock();
        if (Changed.wait_until(lock, begun + TOOLKIT_START_LIMIT, [this] { return Started; }))
            return;
        EndFailedStart(Answer::Silent, LATE_PROBE_LIMIT);
    }

    // Ends the start when a display the toolkit would use does not answer now.
    static void CheckDisplaysStillAnswer() {
        bool waylandTried = false;
        for (const std::string& entry : PlatformsTried()) {
            Candidate candidate{entry, NameOf(entry), Answer::Yes, {}, {}};
            ProbeDisplay(candidate, waylandTried, LATE_PROBE_LIMIT);
            waylandTried = waylandTried || IsWayland(candidate.Name);
            if (candidate.Display == Answer::Silent)
                EndFailedStart(Answer::Silent, LATE_PROBE_LIMIT);
        }
    }

    static constexpr std::chrono::seconds LATE_PROBE_LIMIT{2};

    std::mutex Lock;
    std::condition_variable Changed;
    bool Started = false;
    std::thread Watcher;
};

} // namespace

std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartMessage);
    std::unique_ptr<QApplication> application;
    {
        std::optional<StartWatchdog> watchdog;
        try {
            watchdog.emplace();
        } catch (const std::system_error&) {
            qInstallMessageHandler(previous);
            throw EStartRefused(ThreadsRefused());
        }
        QuietStandardError();
        application = std::make_unique<QApplication>(argc, argv);
        // The watchdog ends here: a verdict it gives meanwhile restores standard error itself.
    }
    RestoreStandardError();
    qInstallMessageHandler(previous);
    std::vector<std::tuple<QtMsgType, std::string, std::string>> held;
    {
        const std::lock_guard guard(HeldLock);
        held.swap(HeldMessages);
    }
    for (const auto& [type, category, text] : held) {
        // The plugin loader's complaints about the platforms it passed over on its way to the one that
        // started.
        if (category == "qt.qpa.plugin")
            continue;
        const QMessageLogContext context(nullptr, 0, nullptr, category.empty() ? nullptr : category.c_str());
        qt_message_output(type, context, QString::fromStdString(text));
    }
    return application;
}
