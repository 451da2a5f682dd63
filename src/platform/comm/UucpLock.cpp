#include "UucpLock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t BINARY_PID_SIZE = 4;

bool IsAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Writes a complete lock file naming this process at a private name beside the lock, so that the
// lock itself appears with its content in one step (link). False when the folder takes no file.
bool WriteTemporary(const std::string& path) {
    unlink(path.c_str()); // one left by an earlier process of the same id
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text.data(), static_cast<std::size_t>(length)) == length;
    close(fd);
    if (!written)
        unlink(path.c_str());
    return written;
}

} // namespace

pid_t LockFileOwner(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::array<char, 128> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    close(fd);
    if (n <= 0)
        return 0;
    const std::string_view content(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t start = content.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
        long pid = 0;
        const char* first = content.data() + start;
        const char* last = content.data() + content.size();
        const auto [end, error] = std::from_chars(first, last, pid);
        // Digits, then the end of the line or of the file (Qt's lock files go on with more lines).
        if (error == std::errc{} && (end == last || *end == '\n' || *end == ' ') && pid > 0 &&
            pid <= 0x7FFFFFFFL)
            return static_cast<pid_t>(pid);
    }
    if (content.size() == BINARY_PID_SIZE) {
        std::int32_t pid = 0;
        std::memcpy(&pid, content.data(), sizeof pid);
        return pid > 0 ? static_cast<pid_t>(pid) : 0;
    }
    return 0;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : HeldPath(std::exchange(other.HeldPath, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        HeldPath = std::exchange(other.HeldPath, {});
    }
    return *this;
}

CommResult UucpLock::Acquire(const std::string& folder, const std::string& deviceName, pid_t* owner) {
    Release();
    pid_t holder = 0;
    const auto notWritten = [&](const std::string& reason) {
        if (owner != nullptr)
            *owner = 0;
        return CommResult::Failure(reason);
    };
    const auto heldByOther = [&](const std::string& lockPath) {
        if (owner != nullptr)
            *owner = holder;
        return CommResult::Failure("process " + std::to_string(holder) + " holds it (" + lockPath + ")");
    };
    const std::string lockPath = folder + "/LCK.." + deviceName;
    const std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    const std::string aside = folder + "/LOLD." + std::to_string(getpid());
    // Twice at most: a stale file is taken over once; if another file is there at the second try,
    // some other program got in between and holds it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!WriteTemporary(temporary))
            return notWritten(std::strerror(errno));
        const bool linked = link(temporary.c_str(), lockPath.c_str()) == 0;
        const int error = errno;
        unlink(temporary.c_str());
        if (linked) {
            HeldPath = lockPath;
            if (owner != nullptr)
                *owner = 0;
            return CommResult::Success();
        }
        if (error != EEXIST)
            return notWritten(std::strerror(error));
        holder = LockFileOwner(lockPath);
        if (holder != 0 && holder != getpid() && IsAlive(holder))
            return heldByOther(lockPath);
        // Stale, unreadable or a leftover of ours.
        switch (TakeOverStale(lockPath, aside, &holder)) {
        case TakeOver::Removed:
        case TakeOver::Gone:
            break;
        case TakeOver::Live:
            return heldByOther(lockPath);
        case TakeOver::NotRemoved:
            return notWritten("an entry of that name is there and cannot be taken over");
        }
    }
    holder = LockFileOwner(lockPath);
    return heldByOther(lockPath);
}

TakeOver TakeOverStale(const std::string& lockPath, const std::string& asidePath, pid_t* owner) {
    if (rename(lockPath.c_str(), asidePath.c_str()) != 0)
        return errno == ENOENT ? TakeOver::Gone : TakeOver::NotRemoved;
    struct stat st {};
    const pid_t holder = LockFileOwner(asidePath);
    const bool stale = lstat(asidePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       (holder == 0 || holder == getpid() || !IsAlive(holder));
    if (stale) {
        unlink(asidePath.c_str());
        return TakeOver::Removed;
    }
    // Back where it was, unless a new lock appeared there meanwhile: that one is the newest claim.
    if (renameat2(AT_FDCWD, asidePath.c_str(), AT_FDCWD, lockPath.c_str(), RENAME_NOREPLACE) != 0 &&
        S_ISREG(st.st_mode))
        unlink(asidePath.c_str());
    if (!S_ISREG(st.st_mode))
        return TakeOver::NotRemoved;
    if (owner != nullptr)
        *owner = holder;
    return TakeOver::Live;
}

std::vector<std::string> LockNamesOf(const std::string& devicePath) {
    std::vector<std::string> names{devicePath.substr(devicePath.rfind('/') + 1)};
    constexpr std::string_view DEVICE_FOLDER = "/dev/";
    if (devicePath.starts_with(DEVICE_FOLDER)) {
        std::string inFolder = devicePath.substr(DEVICE_FOLDER.size());
        if (inFolder.find('/') != std::string::npos) {
            std::ranges::replace(inFolder, '/', '_');
            names.push_back(inFolder);
        }
    }
    return names;
}

void UucpLock::Release() {
    if (HeldPath.empty())
        return;
    // Another program may have taken over a file it judged stale; that one stays.
    if (LockFileOwner(HeldPath) == getpid())
        unlink(HeldPath.c_str());
    HeldPath.clear();
}
