// A virtual X display (Xvfb) of a test's own, on a free display number, and a look at the windows on it.
// Without Xvfb on the machine, Available() is false and the test skips. With access control on, the
// display refuses every client, as a display of another user's session does.
#pragma once

#include "WaitUntil.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

class VirtualDisplay {
public:
    enum class Access { Open, Refused };

    // authorityFile: where a refusing display keeps the one key it takes, which no client is given.
    explicit VirtualDisplay(Access access = Access::Open, const std::string& authorityFile = {}) {
        if (access == Access::Refused && !WriteAuthority(authorityFile))
            return;
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1],
                                         3); // -displayfd: the number, once it takes clients
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{
            "Xvfb",        "-displayfd", "3",   "-screen", "0",
            "1024x768x24", "-nolisten",  "tcp", "-noreset"}; // no reset (and refused clients) when the last
                                                             // client goes
        if (access == Access::Refused)
            args.insert(args.end(), {"-auth", authorityFile});
        else
            args.emplace_back("-ac");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int error = posix_spawnp(&Pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (error != 0) {
            Pid = -1;
            close(ready[0]);
            return;
        }
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[32];
            const ssize_t n = read(ready[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(ready[0]);
        if (number.find('\n') != std::string::npos)
            Name = ":" + number.substr(0, number.find('\n'));
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }

    // Whether the display runs (Xvfb is installed and started).
    bool Available() const { return !Name.empty(); }
    // ":N", for DISPLAY.
    const std::string& DisplayName() const { return Name; }

    // What the display shows of a program's top-level window.
    struct WindowSeen {
        bool Viewable = false;
        std::size_t IconWords = 0; // the length of its _NET_WM_ICON: width, height and the pixels
    };

    // The top-level window whose WM_CLASS names className, once there is one (on an open display).
    std::optional<WindowSeen> FindWindow(const std::string& className) const {
        xcb_connection_t* connection = xcb_connect(Name.c_str(), nullptr);
        std::optional<WindowSeen> found;
        if (xcb_connection_has_error(connection) == 0)
            found = FindIn(connection, className);
        xcb_disconnect(connection);
        return found;
    }

private:
    // An X authority file with one MIT-MAGIC-COOKIE-1 key for any display.
    static bool WriteAuthority(const std::string& path) {
        std::string data;
        const auto field = [&data](const std::string& bytes) {
            data += static_cast<char>(bytes.size() >> 8);
            data += static_cast<char>(bytes.size() & 0xFF);
            data += bytes;
        };
        data += "\xFF\xFF"; // any address family
        field("");
        field("");
        field("MIT-MAGIC-COOKIE-1");
        field("acprobe-test-key");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        if (fd >= 0)
            close(fd);
        return written;
    }

    static xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    static std::optional<WindowSeen> FindIn(xcb_connection_t* connection, const std::string& className) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_atom_t icon = Atom(connection, "_NET_WM_ICON");
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return std::nullopt;
        std::optional<WindowSeen> found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* wmClass = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr);
            const std::string classes =
                wmClass ? std::string(static_cast<const char*>(xcb_get_property_value(wmClass)),
                                      static_cast<std::size_t>(xcb_get_property_value_length(wmClass)))
                        : std::string();
            std::free(wmClass);
            if (classes.find(className) == std::string::npos)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            xcb_get_property_reply_t* icons = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, children[i], icon, XCB_ATOM_CARDINAL, 0, 0x100000), nullptr);
            WindowSeen seen;
            seen.Viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            seen.IconWords = icons ? static_cast<std::size_t>(xcb_get_property_value_length(icons)) / 4 : 0;
            std::free(attributes);
            std::free(icons);
            if (seen.Viewable)
                found = seen;
        }
        std::free(tree);
        return found;
    }

    pid_t Pid = -1;
    std::string Name;
};
