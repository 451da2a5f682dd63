// What the lock-file suites write and read in a lock folder, as other programs do.
#pragma once

#include "UucpLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A lock file's content naming pid the way minicom and lockdev write it.
inline std::string UucpText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

inline std::string BinaryText(pid_t pid) {
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Process 1 always runs; a child that has ended and been waited for is gone.
constexpr pid_t LIVE_PID = 1;

inline pid_t EndedPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A child that has ended and that nobody has waited for yet: a zombie until this process ends.
inline pid_t ZombiePid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

// Sets the file's modification time seconds away from now (in the past when negative).
inline void SetAge(const std::string& path, int seconds) {
    timespec times[2]{};
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= seconds;
    times[0] = times[1];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);
}

inline std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Another program creates its lock file first and writes its process id into it after: until then,
// and for UNWRITTEN_LOCK_SECONDS, the file is its lock.
constexpr int FRESH = 0;
constexpr int LONG_UNWRITTEN = UNWRITTEN_LOCK_SECONDS + 1;
