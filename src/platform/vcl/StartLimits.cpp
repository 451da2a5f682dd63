#include "StartLimits.h"

#include "DisplayCheck.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The most threads the toolkit paints with (it splits a large paint into parts, one per core, and waits for
// them all: a part that gets no thread is a paint that never ends).
constexpr int PAINTING_THREADS_AT_MOST = 16;

constexpr rlim_t PROCESS_LIMIT_TRIED_BELOW = 4096;

std::string Limit(rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

// Whether count threads can run at once beside this one: each waits until all are there, or one failed.
bool ThreadsCanBeHad(int count) {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::thread> threads;
    bool started = true;
    try {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&] {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return release; });
            });
    } catch (const std::system_error&) {
        started = false;
    }
    {
        const std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    return started;
}

// Descriptors open now (read only where the limit is low enough to matter).
int OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return 3;
    int count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(folder);
    return count - 1; // the folder's own
}

} // namespace

int ThreadsNeeded() {
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // The program's, the toolkit's event reader and accessibility bus, a watchdog while the toolkit starts,
    // the port's reading thread, an open's helper and a close's, and the painting threads.
    return 7 + std::min(cores, PAINTING_THREADS_AT_MOST);
}

std::string ThreadsRefused() {
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    return "The window cannot start: the system does not give the program the " +
           std::to_string(ThreadsNeeded()) +
           " threads it needs at once (the user's processes and threads are limited to " +
           Limit(processes.rlim_cur) +
           ", ulimit -u). Allow more processes, or start it as a user who has them";
}

void CheckStartLimits() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < static_cast<rlim_t>(4 * DESCRIPTORS_NEEDED)) {
        const int open = OpenDescriptors();
        if (static_cast<rlim_t>(open + DESCRIPTORS_NEEDED) > files.rlim_cur)
            throw EStartRefused("The window cannot start: the program may have at most " +
                                Limit(files.rlim_cur) + " open files (ulimit -n), " + std::to_string(open) +
                                " of them open already, and it needs " + std::to_string(DESCRIPTORS_NEEDED) +
                                " more. Allow more open files (ulimit -n 1024)");
    }
    // Tried only under a limit someone chose (the system's default is tens of thousands): trying costs a
    // start a millisecond or two.
    rlimit processes{};
    if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur < PROCESS_LIMIT_TRIED_BELOW &&
        !ThreadsCanBeHad(ThreadsNeeded() - 1))
        throw EStartRefused(ThreadsRefused());
}
