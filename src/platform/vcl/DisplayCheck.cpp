#include "DisplayCheck.h"

#include "SysUtils.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* START_ADVICE =
    "Start acprobe from a desktop session, or use scripts/run, which runs it on a virtual display";

std::string_view Setting(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::string_view(value) : std::string_view();
}

// Connects to the X display as the toolkit's X platform would (same library, same authority), and
// lets go at once.
bool XDisplayAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

} // namespace

void CheckDisplayAvailable() {
    const std::string_view platform = Setting("QT_QPA_PLATFORM");
    const std::string_view display = Setting("DISPLAY");
    const std::string_view wayland = Setting("WAYLAND_DISPLAY");
    const bool toolkitUsesX = platform.empty() ? wayland.empty() : platform.starts_with("xcb");
    if (!toolkitUsesX)
        return;
    if (display.empty())
        throw Exception(std::string("There is no display to show the window on: ") +
                        (platform.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                                          : "the X platform is asked for, but DISPLAY is not set") +
                        ". " + START_ADVICE);
    if (!XDisplayAnswers())
        throw Exception(std::string("There is no display to show the window on: the X display '%s' does not "
                                    "answer. ") +
                            START_ADVICE,
                        {std::string(display)});
}
