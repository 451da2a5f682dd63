// The program started as an operator or a script may start it, in the ways that froze it or let the
// toolkit abort it: with standard descriptors closed, with a platform the toolkit cannot start, on a
// display that refuses it. The window either comes, answers and ends on a stop signal, or the program
// says in one terminal line what failed and what to do, and ends with 1.
#include "ChildProcess.h"
#include "TempFolder.h"
#include "VirtualDisplay.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program's icon as a window's _NET_WM_ICON holds it: for each of its sizes the width, the height and
// a word for each pixel.
constexpr std::size_t ICON_WORDS = [] {
    std::size_t words = 0;
    for (const std::size_t size : {16, 32, 48, 64, 128, 256})
        words += 2 + size * size;
    return words;
}();

// This process's environment without the variables that choose a display or a platform, with extra added:
// the sanitizers' settings stay.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "WAYLAND_SOCKET" &&
            name != "QT_QPA_PLATFORM" && name != "XDG_SESSION_TYPE" && name != "XDG_RUNTIME_DIR" &&
            name != "XAUTHORITY" && !name.starts_with("ACPROBE_COM"))
            environment.push_back(variable);
    }
    environment.insert(environment.end(),
                       {"ACPROBE_COM1=/nonexistent/acprobe-com1", "ACPROBE_COM2=/nonexistent/acprobe-com2",
                        "XAUTHORITY=/nonexistent"});
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// A Wayland display the toolkit cannot use: it takes every connection and answers whatever it is sent
// with bytes that are no Wayland message.
class ForeignDisplay {
public:
    explicit ForeignDisplay(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0 || bind(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(Fd, 8) != 0)
            ADD_FAILURE() << "cannot listen at " << path;
        Server = std::thread([this] { Serve(); });
    }
    ForeignDisplay(const ForeignDisplay&) = delete;
    ForeignDisplay& operator=(const ForeignDisplay&) = delete;
    ~ForeignDisplay() {
        Stop = true;
        Server.join();
        for (const int client : Clients)
            close(client);
        close(Fd);
    }

private:
    void Serve() {
        while (!Stop) {
            std::vector<pollfd> watched{{Fd, POLLIN, 0}};
            for (const int client : Clients)
                watched.push_back({client, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            if (watched[0].revents & POLLIN) {
                const int client = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    Clients.push_back(client);
            }
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[512];
                if (read(watched[i].fd, buffer, sizeof buffer) > 0) {
                    constexpr char NOT_WAYLAND[] = "this display speaks no Wayland";
                    send(watched[i].fd, NOT_WAYLAND, sizeof NOT_WAYLAND, MSG_NOSIGNAL);
                }
            }
        }
    }

    int Fd = -1;
    std::vector<int> Clients;
    std::atomic<bool> Stop{false};
    std::thread Server;
};

struct FailedStartCase {
    const char* Name;
    std::vector<std::string> Environment;
    std::vector<std::string> Explanations; // each in the line
};

TEST(FailedStart, SaysWhatFailedAndWhatToDoInOneLineAndEndsWithOne) {
    const TempFolder folder;
    const std::string foreignPath = folder / "wayland-foreign";
    const ForeignDisplay foreign(foreignPath);
    const VirtualDisplay refusing(VirtualDisplay::Access::Refused, folder / "display-key");
    const std::string runtime = "XDG_RUNTIME_DIR=" + folder.Path().string();
    std::vector<FailedStartCase> cases{
        {"a platform no plugin serves",
         {runtime, "QT_QPA_PLATFORM=bogus"},
         {"QT_QPA_PLATFORM names the platform 'bogus', for which the toolkit has no plugin",
          "Unset QT_QPA_PLATFORM, or set it to a platform the toolkit has (", "offscreen"}},
        {"platforms none of which a plugin serves",
         {runtime, "QT_QPA_PLATFORM=bogus;other:option=1"},
         {"the platform 'bogus', for which", "the platform 'other', for which"}},
        {"a Wayland display the toolkit cannot use, and no X display",
         {runtime, "WAYLAND_DISPLAY=" + foreignPath},
         {" on the Wayland display '" + foreignPath + "'", "; DISPLAY is not set"}},
        {"the Wayland platform asked for on a display it cannot use",
         {runtime, "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + foreignPath},
         {" on the Wayland display '" + foreignPath + "'"}},
    };
    if (refusing.Available()) {
        cases.push_back({"an X display that refuses the program",
                         {runtime, "DISPLAY=" + refusing.DisplayName()},
                         {"the X display '" + refusing.DisplayName() + "' refuses the connection"}});
        cases.push_back({"the X platform asked for on a display that refuses it",
                         {runtime, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + refusing.DisplayName()},
                         {"the X display '" + refusing.DisplayName() + "' refuses the connection"}});
    } else {
        std::cout << "no Xvfb here: the refusing X display is not tried\n";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ChildProcess program(ACPROBE_EXECUTABLE, {}, EnvironmentWith(c.Environment));
        const auto status = program.WaitForExit();
        ASSERT_TRUE(status) << "the program is still running";
        EXPECT_FALSE(WIFSIGNALED(*status))
            << "ended by signal " << WTERMSIG(*status) << (WCOREDUMP(*status) ? " with a core dump" : "");
        EXPECT_TRUE(program.ExitedWith(1));
        const std::string errors = program.Errors();
        EXPECT_TRUE(errors.starts_with("acprobe: There is no display to show the window on: ")) << errors;
        EXPECT_TRUE(errors.ends_with("virtual display.\n")) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "more than one line: " << errors;
        for (const std::string& explanation : c.Explanations)
            EXPECT_NE(errors.find(explanation), std::string::npos) << errors;
        EXPECT_EQ(program.Output(), "");
    }
}

struct ClosedDescriptorsCase {
    const char* Name;
    const char* Redirections; // as a shell starts the program
    bool RuntimeFolder; // XDG_RUNTIME_DIR set (without it the toolkit says so on standard error at once)
};

// Each closed descriptor got the first file the program opened: the display connection on standard error
// took the toolkit's first note as requests and the program stopped answering.
TEST(ClosedStandardDescriptors, TheWindowComesAnswersAndEndsOnAStopSignal) {
    const VirtualDisplay display;
    if (!display.Available())
        GTEST_SKIP() << "no Xvfb here";
    const TempFolder folder;
    const std::vector<ClosedDescriptorsCase> cases{
        {"standard error closed", "2>&-", true},
        {"standard error closed and no runtime folder", "2>&-", false},
        {"standard input closed", "<&-", true},
        {"standard output closed", ">&-", false},
        {"all three closed", "<&- >&- 2>&-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> extra{"DISPLAY=" + display.DisplayName()};
        if (c.RuntimeFolder)
            extra.push_back("XDG_RUNTIME_DIR=" + folder.Path().string());
        ChildProcess program("/bin/sh",
                             {"-c", std::string("exec \"$0\" ") + c.Redirections, ACPROBE_EXECUTABLE},
                             EnvironmentWith(extra));
        std::optional<VirtualDisplay::WindowSeen> window;
        EXPECT_TRUE(WaitUntil([&] {
            window = display.FindWindow("acprobe");
            return window.has_value() || program.WaitForExit(0ms).has_value();
        })) << "no window came";
        if (!window) {
            const auto status = program.WaitForExit(0ms);
            if (!status)
                FAIL() << "the program runs without a window";
            FAIL() << "the program ended without a window, with "
                   << (WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status)) << ": "
                   << program.Errors();
        }
        // The program's icon, built into it, as task bars and switchers take it: each size its width,
        // height and pixels. The large sizes come right after the first frame.
        EXPECT_GT(window->IconWords, 2U) << "the window has no icon";
        EXPECT_TRUE(WaitUntil([&] {
            if (const auto now = display.FindWindow("acprobe"))
                window = now;
            return window->IconWords == ICON_WORDS;
        })) << "the icon's sizes did not all reach the window: "
            << window->IconWords << " words";
        program.Signal(SIGTERM);
        const auto status = program.WaitForExit();
        ASSERT_TRUE(status) << "the program did not end on SIGTERM: it no longer answers";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "ended with " << (WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status)) << ": "
            << program.Errors();
    }
}

} // namespace

namespace {

// With a Wayland display the toolkit cannot use beside an X display that works, the window comes on the
// X display and the toolkit's complaints about the Wayland one never reach the terminal.
TEST(PlatformThatStarts, IsTheOneTheWindowComesOnAndTheOthersAreNotComplainedAbout) {
    const VirtualDisplay display;
    if (!display.Available())
        GTEST_SKIP() << "no Xvfb here";
    const TempFolder folder;
    const std::string foreignPath = folder / "wayland-foreign";
    const ForeignDisplay foreign(foreignPath);
    ChildProcess program(
        ACPROBE_EXECUTABLE, {},
        EnvironmentWith({"DISPLAY=" + display.DisplayName(), "WAYLAND_DISPLAY=" + foreignPath,
                         "XDG_RUNTIME_DIR=" + folder.Path().string()}));
    EXPECT_TRUE(WaitUntil(
        [&] { return display.FindWindow("acprobe").has_value() || program.WaitForExit(0ms).has_value(); }));
    ASSERT_TRUE(display.FindWindow("acprobe")) << "no window: " << program.Errors();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit()) << "the program did not end on SIGTERM";
    EXPECT_TRUE(program.ExitedWith(0));
    EXPECT_EQ(program.Errors(), "");
}

} // namespace
