#include "StandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Something for fd that reads as empty (0) or takes writes and keeps nothing (1, 2) when /dev/null cannot be
// opened (a chroot or container without it): a pipe, its other end closed. Reading the input then gives an
// end of file; a write to the output fails (EPIPE, SIGPIPE being ignored), a note lost and nothing else.
int StandIn(int fd) {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const int kept = fd == STDIN_FILENO ? ends[0] : ends[1];
    close(fd == STDIN_FILENO ? ends[1] : ends[0]);
    return kept;
}

} // namespace

void OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!IsClosed(fd))
            continue;
        int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened < 0)
            opened = StandIn(fd);
        if (opened < 0) {
            // Nothing to be had (no descriptors left): whatever lands here must not be written to. The
            // start's check of the descriptors it needs then refuses the start.
            continue;
        }
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
