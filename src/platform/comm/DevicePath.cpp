/*
 * Turns a port name into a device path by text and environment alone; nothing is opened or looked
 * up on disk. The tests in PortDevicePath run in a fixed order: empty names and control characters
 * are refused first, then the aliases are tried, then absolute paths, and only what is left must
 * pass StaysInDeviceFolder before it is joined to /dev/. The path argument is written only on
 * success.
 */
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
        // The casts matter: tolower is undefined for a negative value, which a plain char holding
        // a UTF-8 byte can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// True when a name relative to /dev stays inside it: no empty, "." or ".." part.
bool StaysInDeviceFolder(std::string_view name) {
    while (true) {
        const std::size_t slash = name.find('/');
        // The last part has no slash, so the count is npos and the rest is taken whole.
        // "serial/by-id" passes in two rounds, while "a//b", "a/" and "../x" each fail on a part.
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        name.remove_prefix(slash + 1);
    }
}

// C0 controls, DEL, and C1 controls as UTF-8 encodes them (0xC2 0x80 to 0xC2 0x9F).
bool HasControlCharacter(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        // As a signed char, a byte from 0x80 up would be negative and count as below 0x20,
        // refusing names with accented letters.
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

} // namespace

CommResult PortDevicePath(std::string_view portName, std::string& path) {
    if (portName.empty())
        return CommResult::Failure(ERROR_BAD_DEVICE, "an empty name names no device");
    if (HasControlCharacter(portName))
        return CommResult::Failure(ERROR_BAD_DEVICE, "a device name holds no control characters");
    for (const PortName& port : PORT_NAMES) {
        if (!SameNameIgnoringCase(portName, port.Name))
            continue;
        const char* configured = std::getenv(port.Variable);
        path = configured != nullptr && *configured != '\0' ? configured : port.DefaultPath;
        return CommResult::Success();
    }
    if (portName.starts_with('/')) {
        path = portName;
        return CommResult::Success();
    }
    if (!StaysInDeviceFolder(portName))
        return CommResult::Failure(
            ERROR_BAD_DEVICE,
            "a name that is no absolute path is looked up under /dev, and no part of it may be "
            "empty, \".\" or \"..\"");
    path = std::string(DEVICE_FOLDER) + std::string(portName);
    return CommResult::Success();
}
