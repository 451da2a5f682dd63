#include "LineCheck.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Linux character majors. 1: memory devices (/dev/mem, /dev/null, /dev/zero...); 2: the old BSD
// pseudo-terminal masters; 4: the virtual consoles (minors 0 to 63) ahead of the 8250 ports; 5:
// /dev/tty, /dev/console, /dev/ptmx and the like, each a name for some other terminal.
constexpr unsigned MEMORY_MAJOR = 1;
constexpr unsigned PTY_MASTER_MAJOR = 2;
constexpr unsigned VT_MAJOR = 4;
constexpr unsigned VT_MINOR_END = 64;
constexpr unsigned TTYAUX_MAJOR = 5;

// The file system of /dev/pts: its slaves are the only terminals without an entry in sysfs.
constexpr long DEVPTS_MAGIC = 0x1cd1;

constexpr const char* CONSOLE_LIST = "/sys/class/tty/console/active";

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsPseudoTerminalSlave(int pathFd) {
    struct statfs fs {};
    return fstatfs(pathFd, &fs) == 0 && fs.f_type == DEVPTS_MAGIC;
}

// The kernel files every terminal under the class "tty"; sysfs says which class a device is in.
bool IsOfTerminalClass(dev_t rdev) {
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/subsystem";
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(n));
    return path.ends_with("/tty");
}

const char* AuxiliaryTerminalName(unsigned minorNumber) {
    switch (minorNumber) {
    case 0:
        return "/dev/tty, the calling process's own terminal";
    case 1:
        return "/dev/console, the system console";
    case 2:
        return "/dev/ptmx, which makes a new pseudo-terminal";
    default:
        return "a name for another terminal";
    }
}

// The controlling terminal in the text of /proc/<pid>/stat (its 7th field, tty_nr), as a device.
bool ControllingTerminalOf(const std::string& stat, dev_t& terminal) {
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    unsigned long ttyNumber = 0;
    if (!(fields >> state >> parent >> group >> session >> ttyNumber) || ttyNumber == 0)
        return false;
    terminal = makedev((ttyNumber >> 8) & 0xfff, (ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00));
    return true;
}

bool IsNumber(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (std::isdigit(static_cast<unsigned char>(*text)) == 0)
            return false;
    }
    return true;
}

} // namespace

std::string RefusalOfDevice(int pathFd, const struct stat& st) {
    if (S_ISFIFO(st.st_mode))
        return "it is a FIFO, not a serial line";
    if (S_ISREG(st.st_mode))
        return "it is a regular file, not a serial line";
    if (S_ISDIR(st.st_mode))
        return "it is a folder, not a serial line";
    if (!S_ISCHR(st.st_mode))
        return "it is not a device";
    const unsigned devMajor = major(st.st_rdev);
    const unsigned devMinor = minor(st.st_rdev);
    if (devMajor == MEMORY_MAJOR)
        return "it is a memory device, not a serial line";
    if (devMajor == TTYAUX_MAJOR)
        return std::string("it is ") + AuxiliaryTerminalName(devMinor);
    if (devMajor == VT_MAJOR && devMinor < VT_MINOR_END)
        return "it is a virtual console";
    if (devMajor == PTY_MASTER_MAJOR)
        return "it is the master end of a pseudo-terminal";
    if (!IsPseudoTerminalSlave(pathFd) && !IsOfTerminalClass(st.st_rdev))
        return "it is not a terminal device";
    if (IsActiveConsole(st.st_rdev, ReadWholeFile(CONSOLE_LIST)))
        return "it is the system console";
    if (IsSomeSessionsTerminal(st.st_rdev))
        return "it is the terminal of a running session";
    return {};
}

bool IsActiveConsole(dev_t rdev, std::string_view activeNames) {
    std::istringstream names{std::string(activeNames)};
    std::string name;
    while (names >> name) {
        struct stat st {};
        const std::string path = "/dev/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

bool IsSomeSessionsTerminal(dev_t rdev, const std::string& procFolder) {
    DIR* folder = opendir(procFolder.c_str());
    if (folder == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        if (!IsNumber(entry->d_name))
            continue;
        dev_t terminal = 0;
        if (ControllingTerminalOf(ReadWholeFile(procFolder + "/" + entry->d_name + "/stat"), terminal) &&
            terminal == rdev) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}
