#include "LockWatch.h"

#include "LineReader.h"

#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::atomic<bool> Allowed{true};

// A file's link count changing is an attribute change; a file renamed over ours unlinks ours.
constexpr std::uint32_t TAKEN_EVENTS = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

void AllowLockWatch(bool allowed) {
    Allowed = allowed;
}

bool LockWatch::Start(const std::vector<int>& fds) {
    Stop();
    if (!Allowed || fds.empty())
        return false;
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Fd < 0)
        return false;
    for (const int fd : fds) {
        const std::string held = "/proc/self/fd/" + std::to_string(fd);
        if (inotify_add_watch(Fd, held.c_str(), TAKEN_EVENTS) < 0) {
            Stop();
            return false;
        }
    }
    Changed->store(true); // whatever happened before the watches were set is looked at once
    int error = 0;
    Registration = NotifyWhenReadable(Fd, Changed, error);
    if (Registration == 0) {
        Stop();
        return false;
    }
    return true;
}

void LockWatch::Stop() {
    if (Registration != 0)
        StopNotifying(Registration);
    Registration = 0;
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
}
