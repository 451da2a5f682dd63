// A test's body run in a child process inside namespaces of its own (a mount namespace, a PID
// namespace...). Without root a user namespace comes first, with this user mapped to itself, so that
// the rest may be made; where the machine allows neither, the caller skips.
#pragma once

#include <fstream>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// body's exit code, or nothing when the namespaces cannot be made here. With CLONE_NEWPID, body runs as
// the first process (1) of the new PID namespace.
inline std::optional<int> RunInNamespaces(int flags, const std::function<int()>& body) {
    constexpr int NO_NAMESPACE = 125;
    const auto waitFor = [](pid_t child) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    const pid_t child = fork();
    if (child == 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(uid == 0 ? flags : flags | CLONE_NEWUSER) != 0)
            _exit(NO_NAMESPACE);
        if (uid != 0) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
        }
        if ((flags & CLONE_NEWPID) == 0)
            _exit(body());
        const pid_t first = fork();
        if (first == 0)
            _exit(body());
        _exit(waitFor(first));
    }
    const int code = waitFor(child);
    if (code == NO_NAMESPACE)
        return std::nullopt;
    return code;
}
