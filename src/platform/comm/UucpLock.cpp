#include "UucpLock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "BoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

constexpr std::size_t BINARY_PID_SIZE = 4;

// A zombie (ended, not yet reaped by its parent) holds nothing: it runs no more and lets nothing go.
bool IsZombie(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<char, 512> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size() - 1);
    close(fd);
    if (n <= 0)
        return false;
    // "pid (name) S ...": the name may hold anything, so the state follows its last parenthesis.
    const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t close = text.rfind(')');
    return close != std::string_view::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

bool IsAlive(pid_t pid) {
    return (kill(pid, 0) == 0 || errno == EPERM) && !IsZombie(pid);
}

// The lock files this process holds or is taking, so that none outlives it: the process's end removes
// what is left of them (a helper still taking one when the program ends, a test that ends with an open
// abandoned). Never destroyed: helpers may outlive everything static.
struct HeldByProcess {
    std::mutex Lock;
    std::condition_variable Settled;
    pid_t Owner = 0;
    bool Ending = false;
    int Taking = 0; // Acquire calls under way
    std::set<std::string> Paths;
    std::set<std::string> Temporaries;
};

// How long the process's end waits for a lock being taken to be taken (or not).
constexpr std::chrono::milliseconds TAKING_WAIT{200};

void RemoveOursAt(const std::string& path) {
    if (LockFileOwner(path) == getpid())
        unlink(path.c_str());
}

void RemoveWhatIsLeft();

HeldByProcess& Held() {
    static auto* held = [] {
        auto* made = new HeldByProcess;
        std::atexit(RemoveWhatIsLeft);
        return made;
    }();
    const std::lock_guard guard(held->Lock);
    if (held->Owner != getpid()) { // a child of a fork holds none of its parent's
        held->Owner = getpid();
        held->Ending = false;
        held->Taking = 0;
        held->Paths.clear();
        held->Temporaries.clear();
    }
    return *held;
}

void RemoveWhatIsLeft() {
    HeldByProcess& held = Held();
    std::set<std::string> paths;
    std::set<std::string> temporaries;
    {
        std::unique_lock lock(held.Lock);
        held.Ending = true;
        held.Settled.wait_for(lock, TAKING_WAIT, [&] { return held.Taking == 0; });
        paths = held.Paths;
        temporaries = held.Temporaries;
    }
    // A lock folder that stopped answering must not hold the end of the process.
    static_cast<void>(RunBounded(
        "the lock files' removal at the process's end", std::chrono::seconds(1),
        [paths, temporaries] {
            for (const std::string& path : paths)
                RemoveOursAt(path);
            for (const std::string& path : temporaries)
                unlink(path.c_str());
        },
        [] {}));
}

// One Acquire under way: refused once the process is ending.
bool BeginTaking(const std::string& temporary) {
    HeldByProcess& held = Held();
    const std::lock_guard guard(held.Lock);
    if (held.Ending)
        return false;
    ++held.Taking;
    held.Temporaries.insert(temporary);
    return true;
}

// A lock file just taken: removed at the process's end unless released before.
void Remember(const std::string& path) {
    HeldByProcess& held = Held();
    const std::lock_guard guard(held.Lock);
    held.Paths.insert(path);
}

// The Acquire is over, with paths held. A process that began ending meanwhile removes them at once.
void EndTaking(const std::vector<std::string>& paths) {
    HeldByProcess& held = Held();
    bool ending = false;
    {
        const std::lock_guard guard(held.Lock);
        --held.Taking;
        ending = held.Ending;
    }
    held.Settled.notify_all();
    if (ending)
        for (const std::string& path : paths)
            RemoveOursAt(path);
}

void Forget(const std::vector<std::string>& paths) {
    HeldByProcess& held = Held();
    const std::lock_guard guard(held.Lock);
    for (const std::string& path : paths)
        held.Paths.erase(path);
}

pid_t OwnerInText(std::string_view content) {
    const std::size_t start = content.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
        long pid = 0;
        const char* first = content.data() + start;
        const char* last = content.data() + content.size();
        const auto [end, error] = std::from_chars(first, last, pid);
        // Digits, then the end of the line or of the file (Qt's lock files go on with more lines,
        // minicom's with its name and the user's).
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

enum class Verdict {
    Missing,     // nothing there
    Live,        // names a live process other than this one
    Unwritten,   // empty or naming no process, and changed less than UNWRITTEN_LOCK_SECONDS ago
    Stale,       // names a process that is gone, or this one (a leftover), or stayed unwritten
    NotALockFile // a folder, a link, a device...
};

struct Judgement {
    Verdict Kind;
    pid_t Owner; // the process it names, or 0
};

bool UnwrittenTooLong(const struct stat& st) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                       static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    // A time ahead of the clock (a clock set back) counts the same way.
    return std::fabs(age) >= UNWRITTEN_LOCK_SECONDS;
}

// What the entry at path is, read through one descriptor so that content and time are one file's.
Judgement JudgeLockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        return {lstat(path.c_str(), &st) == 0 ? Verdict::NotALockFile : Verdict::Missing, 0};
    }
    struct stat st {};
    std::array<char, 128> buffer{};
    ssize_t n = -1;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A lock file its writer holds locked (flock: Qt's lock files, and this program's) is held, whatever it
    // says yet.
    const bool locked = regular && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (regular)
        n = read(fd, buffer.data(), buffer.size());
    close(fd);
    if (!regular)
        return {Verdict::NotALockFile, 0};
    const pid_t owner = n > 0 ? OwnerInText(std::string_view(buffer.data(), static_cast<std::size_t>(n))) : 0;
    if (locked)
        return {owner != 0 ? Verdict::Live : Verdict::Unwritten, owner};
    if (owner == 0)
        return {UnwrittenTooLong(st) ? Verdict::Stale : Verdict::Unwritten, 0};
    if (owner == getpid() || !IsAlive(owner))
        return {Verdict::Stale, owner};
    return {Verdict::Live, owner};
}

// Writes a complete lock file naming this process at a private name beside the lock, so that the
// lock itself appears with its content in one step (link), and locks it (flock) for as long as it is
// held: Qt's lock files take one whose writer still locks it as held, whatever it says. Its descriptor,
// or -1 when the folder takes no file.
int WriteTemporary(const std::string& path) {
    unlink(path.c_str()); // one left by an earlier process of the same id
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(getpid()));
    const ssize_t n =
        flock(fd, LOCK_EX | LOCK_NB) == 0 ? write(fd, text.data(), static_cast<std::size_t>(length)) : -1;
    if (n == length)
        return fd;
    const int error = n < 0 ? errno : ENOSPC; // a short write: the file system is full
    close(fd);
    unlink(path.c_str());
    errno = error;
    return -1;
}

TakeOver Refused(const Judgement& judged, pid_t* owner) {
    if (judged.Kind == Verdict::NotALockFile)
        return TakeOver::NotRemoved;
    if (owner != nullptr)
        *owner = judged.Kind == Verdict::Live ? judged.Owner : UNKNOWN_LOCK_OWNER;
    return TakeOver::Live;
}

// Where the file system cannot swap two entries: whatever is at lockPath moves aside to asidePath in one
// step and is judged there; a live one goes back, never over a lock that appeared meanwhile.
TakeOver TakeOverAside(const std::string& lockPath, const std::string& asidePath, pid_t* owner) {
    if (rename(lockPath.c_str(), asidePath.c_str()) != 0)
        return errno == ENOENT ? TakeOver::Gone : TakeOver::NotRemoved;
    const Judgement judged = JudgeLockFile(asidePath);
    if (judged.Kind == Verdict::Stale || judged.Kind == Verdict::Missing) {
        unlink(asidePath.c_str());
        return TakeOver::Gone; // the path is free now
    }
    if (renameat2(AT_FDCWD, asidePath.c_str(), AT_FDCWD, lockPath.c_str(), RENAME_NOREPLACE) != 0 &&
        judged.Kind != Verdict::NotALockFile)
        unlink(asidePath.c_str());
    return Refused(judged, owner);
}

enum class Taking { Held, HeldByOther, NotWritten, NoDescriptor };

// Takes the one lock file at lockPath, writing it through temporary; its locked descriptor in heldFd.
Taking TakeOne(const std::string& lockPath, const std::string& temporary, int& heldFd, pid_t& holder,
               std::string& why) {
    // A few times at most: a stale file is taken over, or one that went away is tried again; past that,
    // other programs keep getting in between.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = WriteTemporary(temporary);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                why = std::string("no free file descriptor to write its lock file with (") +
                      std::strerror(errno) + ")";
                return Taking::NoDescriptor;
            }
            why = std::strerror(errno);
            return Taking::NotWritten;
        }
        const auto letGo = [&] {
            unlink(temporary.c_str());
            close(fd);
        };
        const bool linked = link(temporary.c_str(), lockPath.c_str()) == 0;
        const int error = errno;
        if (linked) {
            unlink(temporary.c_str());
            heldFd = fd;
            return Taking::Held;
        }
        if (error != EEXIST) {
            letGo();
            why = std::strerror(error);
            return Taking::NotWritten;
        }
        const Judgement judged = JudgeLockFile(lockPath);
        if (judged.Kind != Verdict::Stale)
            letGo();
        switch (judged.Kind) {
        case Verdict::Missing:
            continue;
        case Verdict::Live:
        case Verdict::Unwritten:
            holder = judged.Kind == Verdict::Live ? judged.Owner : UNKNOWN_LOCK_OWNER;
            return Taking::HeldByOther;
        case Verdict::NotALockFile:
            why = "an entry of that name is there and is no lock file";
            return Taking::NotWritten;
        case Verdict::Stale:
            break;
        }
        const TakeOver result = TakeOverStale(lockPath, temporary, &holder);
        if (result == TakeOver::Taken) {
            heldFd = fd;
            return Taking::Held;
        }
        letGo(); // whatever is left at the temporary name after the swaps
        switch (result) {
        case TakeOver::Taken:
        case TakeOver::Gone:
            continue;
        case TakeOver::Live:
            return Taking::HeldByOther;
        case TakeOver::NotRemoved:
            why = "an entry of that name is there and cannot be taken over";
            return Taking::NotWritten;
        }
    }
    holder = JudgeLockFile(lockPath).Owner;
    if (holder == 0)
        holder = UNKNOWN_LOCK_OWNER;
    return Taking::HeldByOther;
}

void AddOnce(std::vector<std::string>& names, std::string name) {
    if (!name.empty() && std::ranges::find(names, name) == names.end())
        names.push_back(std::move(name));
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

std::vector<std::string> SerialLinkFolders() {
    return {"/dev/serial/by-id", "/dev/serial/by-path"};
}

pid_t LockFileOwner(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::array<char, 128> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    close(fd);
    return n > 0 ? OwnerInText(std::string_view(buffer.data(), static_cast<std::size_t>(n))) : 0;
}

UucpLock::UucpLock(UucpLock&& other) noexcept
    : Folder(std::exchange(other.Folder, {})), HeldPaths(std::exchange(other.HeldPaths, {})),
      HeldFds(std::exchange(other.HeldFds, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        Folder = std::exchange(other.Folder, {});
        HeldPaths = std::exchange(other.HeldPaths, {});
        HeldFds = std::exchange(other.HeldFds, {});
    }
    return *this;
}

CommResult UucpLock::Acquire(const std::string& folder, const std::vector<std::string>& names, pid_t* owner) {
    Release();
    if (owner != nullptr)
        *owner = 0;
    const std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    if (!BeginTaking(temporary))
        return CommResult::Failure("the program is ending");
    Folder = folder;
    const CommResult result = TakeAll(folder, names, temporary, owner);
    EndTaking(HeldPaths);
    return result;
}

std::vector<std::string> UucpLock::Names() const {
    std::vector<std::string> names;
    const std::string prefix = Folder + "/LCK..";
    for (const std::string& path : HeldPaths)
        names.push_back(path.substr(prefix.size()));
    return names;
}

std::vector<std::string> UucpLock::TakeMore(const std::vector<std::string>& names) {
    std::vector<std::string> left;
    const std::string temporary = Folder + "/LTMP." + std::to_string(getpid());
    if (HeldPaths.empty() || !BeginTaking(temporary))
        return names;
    const std::size_t before = HeldPaths.size();
    for (const std::string& name : names) {
        const std::string lockPath = Folder + "/LCK.." + name;
        pid_t holder = 0;
        int fd = -1;
        std::string why;
        if (TakeOne(lockPath, temporary, fd, holder, why) != Taking::Held) {
            left.push_back(name);
            continue;
        }
        HeldPaths.push_back(lockPath);
        HeldFds.push_back(fd);
        Remember(lockPath);
    }
    EndTaking({HeldPaths.begin() + static_cast<std::ptrdiff_t>(before), HeldPaths.end()});
    return left;
}

void UucpLock::GiveUp(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string lockPath = Folder + "/LCK.." + name;
        const auto found = std::ranges::find(HeldPaths, lockPath);
        if (found == HeldPaths.end())
            continue;
        const auto at = found - HeldPaths.begin();
        RemoveOursAt(lockPath);
        close(HeldFds[static_cast<std::size_t>(at)]);
        Forget({lockPath});
        HeldPaths.erase(found);
        HeldFds.erase(HeldFds.begin() + at);
    }
}

CommResult UucpLock::TakeAll(const std::string& folder, const std::vector<std::string>& names,
                             const std::string& temporary, pid_t* owner) {
    for (const std::string& name : names) {
        const std::string lockPath = folder + "/LCK.." + name;
        pid_t holder = 0;
        int fd = -1;
        std::string why;
        const Taking result = TakeOne(lockPath, temporary, fd, holder, why);
        if (result == Taking::Held) {
            HeldPaths.push_back(lockPath);
            HeldFds.push_back(fd);
            Remember(lockPath);
            continue;
        }
        Release(); // all or none
        if (result == Taking::NoDescriptor)
            return CommResult::Failure(ERROR_TOO_MANY_OPEN_FILES, why);
        if (result == Taking::NotWritten)
            return CommResult::Failure(why);
        if (owner != nullptr)
            *owner = holder;
        return CommResult::Failure(
            holder == UNKNOWN_LOCK_OWNER
                ? "a program that has not yet written its process id holds it (" + lockPath + ")"
                : "process " + std::to_string(holder) + " holds it (" + lockPath + ")");
    }
    return CommResult::Success();
}

TakeOver TakeOverStale(const std::string& lockPath, const std::string& ownPath, pid_t* owner) {
    if (renameat2(AT_FDCWD, ownPath.c_str(), AT_FDCWD, lockPath.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS)
            return TakeOverAside(lockPath, ownPath, owner);
        return errno == ENOENT ? TakeOver::Gone : TakeOver::NotRemoved;
    }
    // This process's lock is at lockPath now; what was there is at ownPath.
    const Judgement judged = JudgeLockFile(ownPath);
    if (judged.Kind == Verdict::Stale || judged.Kind == Verdict::Missing) {
        unlink(ownPath.c_str());
        return TakeOver::Taken;
    }
    if (renameat2(AT_FDCWD, ownPath.c_str(), AT_FDCWD, lockPath.c_str(), RENAME_EXCHANGE) == 0) {
        unlink(ownPath.c_str()); // this process's lock, back out
    } else if (judged.Kind != Verdict::NotALockFile) {
        // This process's lock went from lockPath meanwhile: its owner let go of the line and removed
        // what it took for its own file. The file that came out is then no one's any more, unless a new
        // lock appeared there since: that one is the newest claim.
        if (renameat2(AT_FDCWD, ownPath.c_str(), AT_FDCWD, lockPath.c_str(), RENAME_NOREPLACE) != 0)
            unlink(ownPath.c_str());
    }
    return Refused(judged, owner);
}

std::vector<std::string> LockNamesOf(const std::string& path) {
    std::vector<std::string> names;
    constexpr std::string_view DEVICE_FOLDER = "/dev/";
    const bool underDevices = path.starts_with(DEVICE_FOLDER);
    // Outside /dev minicom takes the file name alone, which unrelated lines in different folders share
    // (two loopbacks linked as /tmp/a/com2 and /tmp/b/com2): held under it, one would refuse the other.
    // There only the name of the whole path is used.
    if (underDevices)
        AddOnce(names, path.substr(path.rfind('/') + 1));
    // Under /dev, minicom's path name and Qt's are the same.
    std::string inFolder = underDevices ? path.substr(DEVICE_FOLDER.size()) : path;
    std::ranges::replace(inFolder, '/', '_');
    AddOnce(names, std::move(inFolder));
    return names;
}

std::vector<std::string> DeviceLockNames(const std::string& askedPath, const std::string& devicePath,
                                         const std::vector<std::string>& linkFolders) {
    std::vector<std::string> names = LockNamesOf(devicePath);
    const auto addNamesOf = [&names](const std::string& path) {
        for (std::string& name : LockNamesOf(path))
            AddOnce(names, std::move(name));
    };
    if (askedPath.starts_with('/') && askedPath != devicePath)
        addNamesOf(askedPath);
    for (std::string& name : LinkLockNames(devicePath, linkFolders))
        AddOnce(names, std::move(name));
    return names;
}

std::vector<std::string> LinksTo(const std::string& devicePath, const std::vector<std::string>& linkFolders) {
    std::vector<std::string> links;
    for (const std::string& folder : linkFolders) {
        DIR* entries = opendir(folder.c_str());
        if (entries == nullptr)
            continue;
        while (const dirent* entry = readdir(entries)) {
            std::string link = folder + "/" + entry->d_name;
            struct stat st {};
            if (entry->d_name[0] != '.' && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                ResolvedPath(link) == devicePath)
                links.push_back(std::move(link));
        }
        closedir(entries);
    }
    return links;
}

std::vector<std::string> LinkLockNames(const std::string& devicePath,
                                       const std::vector<std::string>& linkFolders) {
    std::vector<std::string> names;
    for (const std::string& link : LinksTo(devicePath, linkFolders))
        for (std::string& name : LockNamesOf(link))
            AddOnce(names, std::move(name));
    return names;
}

void UucpLock::Release() {
    if (HeldPaths.empty() && HeldFds.empty())
        return;
    // Another program may have taken over a file it judged stale; that one stays.
    for (const std::string& path : HeldPaths)
        RemoveOursAt(path);
    for (const int fd : HeldFds)
        close(fd);
    Forget(HeldPaths);
    HeldPaths.clear();
    HeldFds.clear();
}

CommResult UucpLock::StillHeld(bool atPaths) const {
    for (std::size_t i = 0; i < HeldPaths.size(); ++i) {
        struct stat ours {};
        struct stat there {};
        const bool removed = fstat(HeldFds[i], &ours) != 0 || ours.st_nlink == 0;
        // A file of another program's put in its place (renamed over it) leaves ours linked elsewhere.
        const bool replaced = !removed && atPaths &&
                              (lstat(HeldPaths[i].c_str(), &there) != 0 || there.st_ino != ours.st_ino ||
                               there.st_dev != ours.st_dev);
        if (removed || replaced) {
            const pid_t holder = LockFileOwner(HeldPaths[i]);
            return CommResult::Failure(ERROR_SHARING_VIOLATION,
                                       "its lock file " + HeldPaths[i] + " was taken from this program" +
                                           (holder != 0 && holder != getpid()
                                                ? " by process " + std::to_string(holder)
                                                : std::string(" (removed by another program)")));
        }
    }
    return CommResult::Success();
}
