// The program started where it cannot show its window: it says on standard error what is missing, as a
// plain terminal line, and ends with a failure status instead of letting the toolkit abort it or wait
// for ever on a display that never answers.
#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An X display number with no server behind it on this machine.
std::string SilentDisplay() {
    for (int number = 4242;; ++number) {
        struct stat st {};
        if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) != 0)
            return ":" + std::to_string(number);
    }
}

// A listening socket that takes every connection (the kernel completes it) and never says a word: a
// display that is stuck.
class MuteListener {
public:
    // On the loopback address, at the TCP port of the first free X display number from 4300.
    MuteListener() {
        for (int number = 4300; number < 4400; ++number) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            if (Listen(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof(address))) {
                DisplayNumber = number;
                return;
            }
        }
        throw std::runtime_error("no free X display port on the loopback address");
    }
    // At a socket path, as a Wayland display is.
    explicit MuteListener(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (!Listen(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof(address)))
            throw std::runtime_error("cannot listen at " + path);
    }
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;
    ~MuteListener() { close(Fd); }

    int DisplayNumber = 0;

private:
    bool Listen(int family, const sockaddr* address, socklen_t size) {
        close(Fd);
        Fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return Fd >= 0 && bind(Fd, address, size) == 0 && listen(Fd, 4) == 0;
    }

    int Fd = -1;
};

struct NoDisplayCase {
    const char* Name;
    std::vector<std::string> Environment;
    std::string Explanation;
};

TEST(StartUp, WithoutADisplayTheProgramSaysWhyOnTheTerminalAndFails) {
    const TempFolder folder;
    const MuteListener stuckX;
    const std::string stuckWaylandPath = folder / "wayland-stuck";
    const MuteListener stuckWayland(stuckWaylandPath);
    const std::vector<std::string> ports{"ACPROBE_COM1=/nonexistent/acprobe-com1",
                                         "ACPROBE_COM2=/nonexistent/acprobe-com2",
                                         "XDG_RUNTIME_DIR=" + folder.Path().string()};
    const std::vector<NoDisplayCase> cases{
        {"no display set", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"a display number without a server", {"DISPLAY=" + SilentDisplay()}, "' does not answer"},
        {"an unknown host", {"DISPLAY=acprobe-no-such-host.invalid:0"}, "' does not answer"},
        {"the X platform asked for without a display", {"QT_QPA_PLATFORM=xcb"}, "DISPLAY is not set"},
        {"a Wayland display that is not there",
         {"WAYLAND_DISPLAY=bogus"},
         "the Wayland display 'bogus' does not answer; DISPLAY is not set"},
        {"an X display that takes the connection and never answers",
         {"DISPLAY=127.0.0.1:" + std::to_string(stuckX.DisplayNumber)},
         "' took the connection but did not answer within 5 s"},
        {"a Wayland display that takes the connection and never answers",
         {"WAYLAND_DISPLAY=" + stuckWaylandPath},
         "' took the connection but did not answer within 5 s; DISPLAY is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> environment = ports;
        environment.insert(environment.end(), c.Environment.begin(), c.Environment.end());
        ChildProcess program(ACPROBE_EXECUTABLE, {}, environment);
        const auto status = program.WaitForExit();
        ASSERT_TRUE(status) << "the program is still running";
        EXPECT_TRUE(WIFEXITED(*status))
            << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_TRUE(program.ExitedWith(1));
        const std::string errors = program.Errors();
        // The error box's text under the program's title, with a full stop added, as one terminal line.
        EXPECT_TRUE(errors.starts_with("acprobe: There is no display to show the window on: ")) << errors;
        // Run from the build, it points at the script that gives it a virtual display.
        EXPECT_TRUE(errors.ends_with("or use scripts/run, which runs it on a virtual display.\n")) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
        EXPECT_NE(errors.find(c.Explanation), std::string::npos) << errors;
        // The isolation marks a message box puts around a display's name never reach a terminal.
        EXPECT_EQ(errors.find("\u2068"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("\u2069"), std::string::npos) << errors;
    }
}

// Installed, the program is away from any build folder, and the one who started it has no scripts/run:
// the advice is a desktop session or xvfb-run.
TEST(StartUp, WithoutADisplayAnInstalledProgramAdvisesADesktopSessionOrXvfbRun) {
    const TempFolder folder;
    const std::string installed = folder / "acprobe";
    std::filesystem::copy_file(ACPROBE_EXECUTABLE, installed); // with its mode: executable
    ChildProcess program(installed, {},
                         std::vector<std::string>{"ACPROBE_COM1=/nonexistent/acprobe-com1",
                                                  "ACPROBE_COM2=/nonexistent/acprobe-com2",
                                                  "XDG_RUNTIME_DIR=" + folder.Path().string()});
    EXPECT_TRUE(program.ExitedWith(1));
    const std::string errors = program.Errors();
    EXPECT_TRUE(errors.starts_with("acprobe: There is no display to show the window on: ")) << errors;
    EXPECT_TRUE(errors.ends_with("Start acprobe from a desktop session, or run it as 'xvfb-run acprobe' "
                                 "(package xvfb), which gives it a virtual display.\n"))
        << errors;
    EXPECT_EQ(errors.find("scripts/run"), std::string::npos) << errors;
}

} // namespace
