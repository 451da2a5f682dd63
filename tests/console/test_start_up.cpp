// The program started where it cannot show its window: it says what is missing and still ends with 0,
// instead of letting the toolkit abort it.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

struct NoDisplayCase {
    const char* Name;
    std::vector<std::string> Environment;
    std::string Explanation;
};

TEST(StartUp, WithoutADisplayTheProgramExplainsWhyAndReturnsZero) {
    const std::vector<std::string> ports{"ACPROBE_COM1=/nonexistent/acprobe-com1",
                                         "ACPROBE_COM2=/nonexistent/acprobe-com2"};
    const std::vector<NoDisplayCase> cases{
        {"no display set", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"a display that does not answer", {"DISPLAY=" + SilentDisplay()}, "does not answer"},
        {"the X platform asked for without a display", {"QT_QPA_PLATFORM=xcb"}, "DISPLAY is not set"},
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
        EXPECT_TRUE(program.ExitedWith(0));
        const std::string errors = program.Errors();
        // Shown as the error box's text under the program's title, with a full stop added.
        EXPECT_TRUE(errors.starts_with("acprobe: There is no display to show the window on: ")) << errors;
        EXPECT_TRUE(errors.ends_with("virtual display.\n")) << errors;
        EXPECT_NE(errors.find(c.Explanation), std::string::npos) << errors;
    }
}

} // namespace
