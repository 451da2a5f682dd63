#include "DevicePath.h"

#include <cctype>
#include <cstdlib>

namespace {

constexpr std::string_view DEVICE_FOLDER = "/dev/";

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

// True when a name relative to /dev stays inside it: no empty, "." or ".." part.
bool StaysInDeviceFolder(std::string_view name) {
    while (true) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        name.remove_prefix(slash + 1);
    }
}

} // namespace

std::optional<std::string> PortDevicePath(std::string_view portName) {
    for (const PortName& port : PORT_NAMES) {
        if (!SameNameIgnoringCase(portName, port.Name))
            continue;
        const char* configured = std::getenv(port.Variable);
        return std::string(configured != nullptr && *configured != '\0' ? configured : port.DefaultPath);
    }
    if (portName.starts_with('/'))
        return std::string(portName);
    if (!StaysInDeviceFolder(portName))
        return std::nullopt;
    return std::string(DEVICE_FOLDER) + std::string(portName);
}
