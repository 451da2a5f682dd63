#include "ModemStatusWatch.h"

#include <array>
#include <filesystem>
#include <linux/serial.h>
#include <string_view>
#include <sys/ioctl.h>
#include <system_error>

namespace {

// The drivers that learn the modem status from the device without being asked and count its changes.
constexpr std::array<std::string_view, 3> COUNTING_DRIVERS{"ftdi_sio", "pl2303", "ch341"};

// The name of the kernel driver behind a device node (/sys/class/tty/ttyUSB0/device/driver), or empty.
std::string DriverOf(const std::string& devicePath) {
    const std::string name = std::filesystem::path(devicePath).filename().string();
    std::error_code error;
    const auto driver = std::filesystem::read_symlink("/sys/class/tty/" + name + "/device/driver", error);
    return error ? std::string() : driver.filename().string();
}

} // namespace

ModemStatusWatch::ModemStatusWatch(const std::string& devicePath) {
    const std::string driver = DriverOf(devicePath);
    for (const std::string_view counting : COUNTING_DRIVERS)
        DriverCounts = DriverCounts || driver == counting;
}

bool ModemStatusWatch::MayHaveChanged(int fd) {
    serial_icounter_struct counters{};
    if (!DriverCounts || ioctl(fd, TIOCGICOUNT, &counters) != 0)
        return true;
    const bool changed = !Looked || counters.dsr != LastDsrChanges;
    Looked = true;
    LastDsrChanges = counters.dsr;
    return changed;
}
