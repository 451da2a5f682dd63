#include "DisplayCheck.h"
#include "StartAdvice.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view Setting(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::string_view(value) : std::string_view();
}

enum class Answer { Yes, No, Silent };

// Runs probe in a child process and waits at most DISPLAY_ANSWER_SECONDS for it: a display that takes
// the connection and never answers holds the child, never this process.
Answer ProbeWithDeadline(const std::function<bool()>& probe) {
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
        _exit(probe() ? 0 : 1); // the write end closes with the child
    }
    close(done[1]);
    // The read end reports a hang-up once the child has ended.
    pollfd ended{.fd = done[0], .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DISPLAY_ANSWER_SECONDS);
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready = poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    close(done[0]);
    if (ready <= 0)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return Answer::Silent;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Answer::Yes : Answer::No;
}

// Connects to the X display as the toolkit's X platform would (same library, same authority).
bool XDisplayAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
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
bool WaylandDisplayAnswers(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Object 1 (the display), request 0 (sync) of 12 bytes, new callback object 2.
    const std::uint32_t sync[3] = {1, 12u << 16, 2};
    char reply[64];
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                         send(fd, sync, sizeof(sync), MSG_NOSIGNAL) == sizeof(sync) &&
                         recv(fd, reply, sizeof(reply), 0) > 0;
    close(fd);
    return answers;
}

bool Lists(std::string_view platforms, std::string_view prefix) {
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        if (platforms.substr(0, end).starts_with(prefix))
            return true;
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return false;
}

// Why a display that was tried cannot be used; "%s" stands for its name.
std::string Unanswered(std::string_view kind, Answer answer) {
    const std::string display = "the " + std::string(kind) + " display '%s' ";
    if (answer == Answer::Silent)
        return display + "took the connection but did not answer within " +
               std::to_string(DISPLAY_ANSWER_SECONDS) + " s";
    return display + "does not answer";
}

[[noreturn]] void ThrowNoDisplay(const std::vector<std::string>& reasons,
                                 const std::vector<std::string>& names) {
    std::string format = "There is no display to show the window on: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        format += (i == 0 ? "" : "; ") + reasons[i];
    throw ENoDisplay(format + ". " + StartAdvice(), names);
}

} // namespace

void CheckDisplayAvailable() {
    const std::string_view platform = Setting("QT_QPA_PLATFORM");
    const std::string_view display = Setting("DISPLAY");
    const std::string_view wayland = Setting("WAYLAND_DISPLAY");
    // The platforms the toolkit tries, in its order: Wayland first in a Wayland session, then X.
    const bool triesWayland = platform.empty() ? !wayland.empty() || Setting("XDG_SESSION_TYPE") == "wayland"
                                               : Lists(platform, "wayland");
    const bool triesX = platform.empty() || Lists(platform, "xcb");
    if (!platform.empty() && !triesWayland && !triesX)
        return;

    // Each reason names its display through "%s", so that the name is shown as outside text.
    std::vector<std::string> reasons;
    std::vector<std::string> names;
    if (triesWayland && !Setting("WAYLAND_SOCKET").empty())
        return; // a connection handed over by whoever started the program
    if (triesWayland) {
        const std::string name(wayland.empty() ? "wayland-0" : wayland);
        const std::string path = WaylandSocketPath(name);
        const Answer answer = ProbeWithDeadline([&path] { return WaylandDisplayAnswers(path); });
        if (answer == Answer::Yes)
            return;
        reasons.push_back(Unanswered("Wayland", answer));
        names.push_back(name);
    }
    if (triesX) {
        if (display.empty()) {
            reasons.emplace_back(!platform.empty() ? "the X platform is asked for, but DISPLAY is not set"
                                 : triesWayland    ? "DISPLAY is not set"
                                                   : "neither DISPLAY nor WAYLAND_DISPLAY is set");
        } else {
            const Answer answer = ProbeWithDeadline(XDisplayAnswers);
            if (answer == Answer::Yes)
                return;
            reasons.push_back(Unanswered("X", answer));
            names.emplace_back(display);
        }
    }
    ThrowNoDisplay(reasons, names);
}
