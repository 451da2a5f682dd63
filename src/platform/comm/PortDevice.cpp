#include "PortDevice.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Linux device majors: 4 holds the virtual consoles (minors 0 to 63) ahead of the 8250 ports;
// 5 holds /dev/tty, /dev/console and /dev/ptmx, each a name for some other terminal.
constexpr unsigned VT_MAJOR = 4;
constexpr unsigned VT_MINOR_END = 64;
constexpr unsigned TTYAUX_MAJOR = 5;

constexpr const char* CONSOLE_LIST = "/sys/class/tty/console/active";

struct PortName {
    std::string_view Name;
    const char* Variable;
    const char* DefaultPath;
};

constexpr PortName PORT_NAMES[] = {
    {"com1", "ACPROBE_COM1", "/dev/ttyS0"},
    {"com2", "ACPROBE_COM2", "/dev/ttyS1"},
};

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string ReadActiveConsoles() {
    std::ifstream in(CONSOLE_LIST);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsOurControllingTerminal(int fd) {
    pid_t session = 0;
    return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

// A terminal this program may take over: setting it to 1200 baud raw must not reach a console.
bool IsUsableLine(int fd) {
    struct stat st {};
    termios tio{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &tio) != 0)
        return false;
    const unsigned devMajor = major(st.st_rdev);
    if (devMajor == TTYAUX_MAJOR || (devMajor == VT_MAJOR && minor(st.st_rdev) < VT_MINOR_END))
        return false;
    return !IsActiveConsole(st.st_rdev, ReadActiveConsoles()) && !IsOurControllingTerminal(fd);
}

} // namespace

std::optional<std::string> PortDevicePath(std::string_view portName) {
    for (const PortName& port : PORT_NAMES) {
        if (!SameNameIgnoringCase(portName, port.Name))
            continue;
        const char* configured = std::getenv(port.Variable);
        return std::string(configured != nullptr && *configured != '\0' ? configured : port.DefaultPath);
    }
    return std::nullopt;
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

int OpenPortDevice(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // flock is what stops another program, root included; TIOCEXCL adds the kernel's own refusal of
    // a second open, which binds unprivileged programs only.
    if (!IsUsableLine(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void ClosePortDevice(int fd) {
    // Both fail with EIO once the line has hung up; the close below still releases everything.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}
