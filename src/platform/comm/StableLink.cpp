#include "StableLink.h"

#include "DevicePath.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The folder of udev's links by the device's own identity (vendor, model, serial number, interface).
constexpr std::string_view BY_ID_FOLDER = "/dev/serial/by-id";

std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

std::string StableLinkOf(std::string_view portName) {
    std::string path;
    if (!PortDevicePath(portName, path).Ok())
        return {};
    if (path.starts_with(std::string(BY_ID_FOLDER) + "/"))
        return {};
    const std::string device = Resolved(path);
    if (device.empty())
        return {};
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(BY_ID_FOLDER, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string link = entry->path().string();
        if (Resolved(link) == device)
            return link;
    }
    return {};
}
