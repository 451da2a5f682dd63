// A file system that does not answer, as a FUSE mount whose server is stuck: every look at a path in
// it waits in the kernel until the fixture goes (then it fails). Mounted in a mount namespace of the
// test's own, so nobody else sees it and it goes with the process: one the process takes for itself
// here (root only: a process with threads cannot enter a user namespace), or one it already runs in
// (RunInNamespaces, with or without root). Why() says what is missing where it cannot be made.
#pragma once

#include "TempFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class StuckFileSystem {
public:
    enum class Namespace { TakeOne, AlreadyOwn };

    explicit StuckFileSystem(Namespace mountNamespace = Namespace::TakeOne) {
        if (mountNamespace == Namespace::TakeOne && geteuid() != 0) {
            Problem = "mounting a FUSE file system in this process takes root (a process with threads "
                      "cannot enter a user namespace)";
            return;
        }
        if ((mountNamespace == Namespace::TakeOne && unshare(CLONE_NEWNS) != 0) ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            Problem = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        Server = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (Server < 0) {
            Problem = std::string("no /dev/fuse: ") + std::strerror(errno);
            return;
        }
        // The server never reads its requests: the file system never gets past its start.
        const std::string options = "fd=" + std::to_string(Server) +
                                    ",rootmode=40000,user_id=" + std::to_string(geteuid()) +
                                    ",group_id=" + std::to_string(getegid());
        if (mount("stuck", Folder.Path().c_str(), "fuse.stuck", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            Problem = std::string("FUSE mount refused: ") + std::strerror(errno);
            return;
        }
        Mounted = true;
    }
    ~StuckFileSystem() {
        if (Server >= 0)
            close(Server); // every waiting look fails now
        if (Mounted)
            umount2(Folder.Path().c_str(), MNT_DETACH);
    }
    StuckFileSystem(const StuckFileSystem&) = delete;
    StuckFileSystem& operator=(const StuckFileSystem&) = delete;

    // Empty when the file system is there.
    const std::string& Why() const { return Problem; }

    // Why a child in namespaces of its own (RunInNamespaces) could mount none, for a test that skips.
    static std::string WhyNoneInANamespace() {
        return std::string("no FUSE file system can be mounted in a namespace of this test's own here") +
               (access("/dev/fuse", R_OK | W_OK) != 0 ? " (/dev/fuse is not open to this user)" : "");
    }

    // A path whose look never ends.
    std::string Path(const std::string& name) const { return Folder / name; }

private:
    TempFolder Folder;
    int Server = -1;
    bool Mounted = false;
    std::string Problem;
};
