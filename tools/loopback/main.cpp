// acprobe-loopback: a serial line for acprobe that answers every byte with the same byte.
#include "Loopback.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Turns the command line into a loopback::Options and hands it to loopback::Run, whose result
// becomes the exit status. Arguments are taken left to right and the first bad one ends the
// program through UsageError, before any pseudo-terminal or link exists. The check for the
// required link waits until the loop is over, so options may come in any order.
constexpr const char* USAGE = R"(Usage: acprobe-loopback --link PATH [--quiet] [--parent-pid PID]

Opens a pseudo-terminal in raw mode (8 bits, no XON/XOFF, no CR/LF translation), puts a symbolic link to
it at PATH and sends every byte written to it straight back, in order. Point acprobe at the link, e.g.
  ACPROBE_COM2=PATH acprobe
and every frame it sends is received again. The line stays usable while the program closes and opens the
port again.

  --link PATH        where the symbolic link to the line goes (required). An existing symbolic link there is
                     replaced only when its target is gone or it is one of this user's links to a
                     pseudo-terminal; anything else is left alone and the tool stops.
  --quiet            print nothing on start and stop, only errors
  --parent-pid PID   stop when process PID ends
  --help             print this text

Stops on SIGINT, SIGTERM or SIGHUP, removing the link.
)";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "acprobe-loopback: %s\n%s", message.c_str(), USAGE);
    return loopback::EXIT_USAGE;
}

// Writes pid only on success. The whole text must be one decimal number: "12x" stops at the x, so
// end falls short and it is refused. Zero is refused because ParentPid 0 means no watch, and the
// upper bound keeps the value intact in a 32-bit pid_t.
bool ParsePid(std::string_view text, pid_t& pid) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0 || value > 0x7FFFFFFFL)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    loopback::Options options;
    bool haveLink = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Both "--name value" and "--name=value".
        auto value = [&](std::string_view name, std::string_view& out) {
            // Moves the loop's own i, captured by reference, so the value is not parsed again as
            // an option. Whatever follows is taken: "--link --quiet" makes "--quiet" the path.
            if (arg == name) {
                if (i + 1 >= argc)
                    return false;
                out = argv[++i];
                return true;
            }
            // For "--link=/tmp/a" the name has 6 characters, arg[6] is '=' and the value starts at
            // 7.
            if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
                out = arg.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        std::string_view text;
        // Acts at once, so a bad argument before it still gives a usage error.
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--quiet" || arg == "-q") {
            options.Quiet = true;
        } else if (arg == "--link" || arg.starts_with("--link=")) {
            // "--link=" gets through value() with empty text, hence the second test. A repeated
            // option overwrites the earlier one.
            if (!value("--link", text) || text.empty())
                return UsageError("--link needs a path");
            options.Link = std::string(text);
            haveLink = true;
        } else if (arg == "--parent-pid" || arg.starts_with("--parent-pid=")) {
            if (!value("--parent-pid", text) || !ParsePid(text, options.ParentPid))
                return UsageError("--parent-pid needs a process id");
        } else {
            return UsageError("unknown argument: " + std::string(arg));
        }
    }
    if (!haveLink)
        return UsageError("--link PATH is required");
    return loopback::Run(options);
}
