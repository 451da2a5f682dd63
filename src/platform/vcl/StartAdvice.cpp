/*
 * Climbs from the executable's own folder towards the root looking for CMake's cache, and picks
 * one of two hints by the result.
 */
#include "StartAdvice.h"

#include <system_error>

namespace {

bool InBuildFolder(const std::filesystem::path& executable) {
    std::error_code ignored;
    for (std::filesystem::path folder = executable.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt", ignored))
            return true;
        // The root is its own parent, so an absolute path would otherwise loop forever.
        if (folder == folder.root_path())
            break;
    }
    return false;
}

} // namespace

std::string StartAdviceFor(const std::filesystem::path& executable) {
    if (InBuildFolder(executable))
        return "Start acprobe from a desktop session, or use scripts/run, which runs it on a virtual display";
    return "Start acprobe from a desktop session, or run it as 'xvfb-run acprobe' (package xvfb), "
           "which gives it a virtual display";
}

std::string StartAdvice() {
    std::error_code unknown;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
    // With the link unreadable, the empty path skips the search and gives the xvfb-run advice.
    return StartAdviceFor(unknown ? std::filesystem::path() : executable);
}
