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
        if (driver == counting)
            How = Following::Counters;
}

bool ModemStatusWatch::Counted(int fd) {
    serial_icounter_struct counters{};
    if (ioctl(fd, TIOCGICOUNT, &counters) != 0) {
        Looked = false;
        return true;
    }
    const bool changed = !Looked || counters.dsr != LastDsrChanges;
    Looked = true;
    LastDsrChanges = counters.dsr;
    return changed;
}

bool ModemStatusWatch::MayHaveChanged(int fd) {
    if (How == Following::Wait) {
        if (!WaiterStarted) {
            WaiterStarted = true;
            if (!Waiter.Start(fd))
                How = Following::EveryLook;
            return true;
        }
        if (Waiter.Refused()) {
            Waiter.Stop();
            How = Following::EveryLook;
        }
    }
    if (How == Following::EveryLook)
        return true;
    bool mayHave = Counted(fd);
    if (How == Following::Wait) {
        // A wait that began since the last look (a change ended the one before, or the line was set
        // again) may have begun after a change the counters did not count yet: the status is read, and
        // read again at the next look, by when the wait is surely in the driver.
        const unsigned waits = Waiter.Waits();
        const bool steady = Waiter.Waiting() && waits == LastWaits;
        mayHave = mayHave || !steady || !WaitsSteady;
        WaitsSteady = steady;
        LastWaits = waits;
        if (++LooksSinceRead >= REREAD_LOOKS)
            mayHave = true;
        if (mayHave)
            LooksSinceRead = 0;
    }
    return mayHave;
}

void ModemStatusWatch::SettingsChanged() {
    Waiter.Rewait();
}

void ModemStatusWatch::Stop() {
    Waiter.Stop();
}
