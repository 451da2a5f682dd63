// What a start costs: from the moment the program is started to its window's first frame, against a bare Qt
// Widgets window (bench_bare_window) on the same X display. The two take turns (program, bare window, again,
// ...), so a change of the machine's load touches both alike, and each pair gives one ratio. The X server
// is the witness: this process watches the root window for new top-level windows (SubstructureNotify) and
// puts a DAMAGE object on each as it is created, so that the map and the first pixels drawn into it are
// seen as the server sees them, not as the program reports them. Each started program's resident memory is
// read at its first frame and one second later. Run on a display of its own:
//   bench/on-xvfb build/bench/bench/bench_start [--runs N] [--program PATH] [--bare PATH]
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ACPROBE_BENCH_PROGRAM
#define ACPROBE_BENCH_PROGRAM ""
#endif
#ifndef ACPROBE_BENCH_BARE_WINDOW
#define ACPROBE_BENCH_BARE_WINDOW ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The DAMAGE extension's requests and its one event, spoken through the X library's extension interface
// (the extension's own client library is not needed for two requests).
xcb_extension_t DamageExtension = {"DAMAGE", 0};
constexpr std::uint8_t DAMAGE_QUERY_VERSION = 0;
constexpr std::uint8_t DAMAGE_CREATE = 1;
constexpr std::uint8_t DAMAGE_DESTROY = 2;
constexpr std::uint8_t DAMAGE_REPORT_NON_EMPTY = 3; // one event when the damage becomes non-empty

struct DamageQueryVersionRequest {
    std::uint8_t MajorOpcode, MinorOpcode;
    std::uint16_t Length;
    std::uint32_t ClientMajor, ClientMinor;
};

struct DamageCreateRequest {
    std::uint8_t MajorOpcode, MinorOpcode;
    std::uint16_t Length;
    std::uint32_t Damage, Drawable;
    std::uint8_t Level, Pad[3];
};

struct DamageDestroyRequest {
    std::uint8_t MajorOpcode, MinorOpcode;
    std::uint16_t Length;
    std::uint32_t Damage;
};

template <class Request>
unsigned SendRequest(xcb_connection_t* connection, std::uint8_t opcode, Request& body, bool hasReply) {
    const xcb_protocol_request_t request{2, &DamageExtension, opcode, static_cast<std::uint8_t>(!hasReply)};
    iovec parts[4];
    parts[2].iov_base = &body;
    parts[2].iov_len = sizeof body;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = (-sizeof body) & 3;
    return xcb_send_request(connection, hasReply ? XCB_REQUEST_CHECKED : 0, parts + 2, &request);
}

struct Options {
    std::string Program = ACPROBE_BENCH_PROGRAM;
    std::string Bare = ACPROBE_BENCH_BARE_WINDOW;
    int Runs = 10;
};

struct Start {
    double MapMs = 0, FrameMs = 0, RssAtFrameMiB = 0, RssLaterMiB = 0;
};

double ResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Witness {
public:
    Witness() : Connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(Connection)) {
            std::fprintf(stderr, "bench_start: no X display (run it under bench/on-xvfb)\n");
            std::exit(1);
        }
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(Connection, &DamageExtension);
        if (damage == nullptr || !damage->present) {
            std::fprintf(stderr, "bench_start: the X server has no DAMAGE extension\n");
            std::exit(1);
        }
        DamageMajor = damage->major_opcode;
        DamageNotify = damage->first_event;
        DamageQueryVersionRequest version{DamageMajor, DAMAGE_QUERY_VERSION, 0, 1, 1};
        std::free(xcb_wait_for_reply(Connection, SendRequest(Connection, DAMAGE_QUERY_VERSION, version, true),
                                     nullptr));
        Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(Connection);
    }
    ~Witness() { xcb_disconnect(Connection); }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // Starts program and waits for its first frame; ends it and waits for its windows to go.
    std::optional<Start> Time(const std::string& program, const std::vector<std::string>& environment) {
        std::vector<char*> envp;
        for (const std::string& variable : environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        const auto started = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        Start start;
        std::optional<Clock::time_point> mapped, framed;
        const auto since = [&started](Clock::time_point at) {
            return std::chrono::duration<double, std::milli>(at - started).count();
        };
        Watch(started + 30s, [&](Clock::time_point at) {
            if (!mapped && !MappedWindows.empty())
                mapped = at;
            if (!framed && FramedAny) {
                framed = at;
                start.RssAtFrameMiB = ResidentMiB(child);
            }
            return framed.has_value();
        });
        if (framed) {
            start.MapMs = since(*mapped);
            start.FrameMs = since(*framed);
            Watch(*framed + 1s, [](Clock::time_point) { return false; });
            start.RssLaterMiB = ResidentMiB(child);
        }
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        Watch(Clock::now() + 5s, [this](Clock::time_point) { return Damages.empty(); });
        for (const auto& [window, damage] : Damages) {
            DamageDestroyRequest destroy{DamageMajor, DAMAGE_DESTROY, 0, damage};
            SendRequest(Connection, DAMAGE_DESTROY, destroy, false);
        }
        Damages.clear();
        MappedWindows.clear();
        FramedAny = false;
        xcb_flush(Connection);
        if (!framed)
            return std::nullopt;
        return start;
    }

private:
    // Handles the server's events until done says so or the deadline passes; done sees each event's time.
    template <class Done> void Watch(Clock::time_point deadline, Done done) {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(Connection)) {
                Handle(event);
                std::free(event);
                if (done(Clock::now()))
                    return;
            }
            if (done(Clock::now()))
                return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return;
            pollfd x{xcb_get_file_descriptor(Connection), POLLIN, 0};
            poll(&x, 1, static_cast<int>(left.count()));
        }
    }

    void Handle(const xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            const std::uint32_t damage = xcb_generate_id(Connection);
            DamageCreateRequest create{DamageMajor,     DAMAGE_CREATE,           0, damage,
                                       created->window, DAMAGE_REPORT_NON_EMPTY, {}};
            SendRequest(Connection, DAMAGE_CREATE, create, false);
            xcb_flush(Connection);
            Damages[created->window] = damage;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (!map->override_redirect)
                MappedWindows.push_back(map->window);
        } else if (type == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            Damages.erase(destroyed->window); // the server freed its damage with it
        } else if (type == DamageNotify) {
            std::uint32_t drawable = 0;
            std::memcpy(&drawable, reinterpret_cast<const char*>(event) + 4, sizeof drawable);
            if (std::ranges::find(MappedWindows, drawable) != MappedWindows.end())
                FramedAny = true;
        }
    }

    xcb_connection_t* Connection;
    xcb_window_t Root = 0;
    std::uint8_t DamageMajor = 0, DamageNotify = 0;
    std::map<xcb_window_t, std::uint32_t> Damages;
    std::vector<xcb_window_t> MappedWindows;
    bool FramedAny = false;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--runs")
            options.Runs = std::atoi(argv[i + 1]);
        else if (name == "--program")
            options.Program = argv[i + 1];
        else if (name == "--bare")
            options.Bare = argv[i + 1];
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    char folderTemplate[] = "/tmp/bench-start-XXXXXX";
    const char* runtime = mkdtemp(folderTemplate);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (!variable.starts_with("XDG_RUNTIME_DIR=") && !variable.starts_with("ACPROBE_COM"))
            environment.push_back(variable);
    }
    environment.push_back(std::string("XDG_RUNTIME_DIR=") + (runtime ? runtime : "/tmp"));
    environment.emplace_back("ACPROBE_COM1=/nonexistent/acprobe-com1");
    environment.emplace_back("ACPROBE_COM2=/nonexistent/acprobe-com2");

    Witness witness;
    struct Contender {
        const char* Name;
        std::string Path;
        std::vector<Start> Starts;
    };
    std::vector<Contender> contenders{{"acprobe", options.Program, {}}, {"bare window", options.Bare, {}}};
    // One start of each first, not counted: the page cache and the font cache are then warm for both.
    for (const Contender& contender : contenders)
        witness.Time(contender.Path, environment);
    std::vector<double> ratios;
    for (int run = 1; run <= options.Runs; ++run) {
        for (Contender& contender : contenders) {
            const auto start = witness.Time(contender.Path, environment);
            if (!start) {
                std::fprintf(stderr, "bench_start: %s showed no frame within 30 s\n", contender.Name);
                return 1;
            }
            std::printf(
                "%-12s run %2d: mapped %6.1f ms, first frame %6.1f ms, RSS %5.1f MiB at it, %5.1f MiB "
                "1 s later\n",
                contender.Name, run, start->MapMs, start->FrameMs, start->RssAtFrameMiB, start->RssLaterMiB);
            contender.Starts.push_back(*start);
        }
        ratios.push_back(contenders[0].Starts.back().FrameMs / contenders[1].Starts.back().FrameMs);
    }
    std::printf("\nmedians of %d starts each:\n", options.Runs);
    for (const Contender& contender : contenders) {
        std::vector<double> map, frame, rss;
        for (const Start& start : contender.Starts) {
            map.push_back(start.MapMs);
            frame.push_back(start.FrameMs);
            rss.push_back(start.RssLaterMiB);
        }
        std::printf("  %-12s mapped %6.1f ms, first frame %6.1f ms, RSS 1 s after it %5.1f MiB\n",
                    contender.Name, Median(map), Median(frame), Median(rss));
    }
    std::printf("first frame, acprobe / bare window: %.2f (median of the %zu pairs' ratios; lowest %.2f, "
                "highest %.2f)\n",
                Median(ratios), ratios.size(), *std::ranges::min_element(ratios),
                *std::ranges::max_element(ratios));
    if (runtime)
        std::filesystem::remove_all(runtime);
    return 0;
}
