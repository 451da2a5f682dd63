/*
 * Resolves a port name to its real device node, then picks a link in the folder that resolves to
 * it.
 */
#include "StableLink.h"

#include "DevicePath.h"
#include "UucpLock.h"

#include <climits>
#include <cstdlib>

std::string StableLinkOf(std::string_view portName, std::string_view byIdFolder) {
    std::string path;
    if (!PortDevicePath(portName, path).Ok())
        return {};
    const std::string folder(byIdFolder);
    // Tested before realpath, which would replace the link with its node.
    if (path.starts_with(folder + "/"))
        return {};
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return {};
    // The same links the port's lock names come from (UucpLock.h).
    const std::vector<std::string> links = LinksTo(resolved, {folder});
    // Among several links, the first in readdir's order, which is unsorted.
    return links.empty() ? std::string() : links.front();
}
