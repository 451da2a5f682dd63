/*
 * Keeps one process-wide poster behind a mutex and passes calls to it.
 */
#include "ProgramThread.h"

#include <mutex>

namespace {

struct Poster {
    std::mutex Lock;
    ProgramThreadPoster Post;
};

// Helpers may post while the program ends: never destroyed.
Poster& ThePoster() {
    static auto* poster = new Poster;
    return *poster;
}

} // namespace

void SetProgramThreadPoster(ProgramThreadPoster poster) {
    Poster& installed = ThePoster();
    const std::lock_guard guard(installed.Lock);
    installed.Post = std::move(poster);
}

void PostToProgramThread(std::function<void()> call) {
    Poster& installed = ThePoster();
    // Held while Post runs, so a replaced poster is no longer in use once SetProgramThreadPoster
    // returns; a poster that called back into this function would deadlock.
    const std::lock_guard guard(installed.Lock);
    if (installed.Post)
        installed.Post(std::move(call));
}
