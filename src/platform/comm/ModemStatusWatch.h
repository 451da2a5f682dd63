// When a line's modem status may have changed, so that it is read (TIOCMGET) only then. On a USB adapter
// each read of the status is a request to the device. The drivers that learn the status from the device
// by themselves, with every packet it sends (ftdi_sio) or on its interrupt endpoint (pl2303, ch341), count
// each change of DSR in counters that cost nothing to look at (TIOCGICOUNT). Drivers that can wait for a
// change (TIOCMIWAIT: a UART's 8250 among them) have a thread wait there (ModemChangeWaiter): a change
// ends the wait, and the wait makes a UART count changes it would not count with the modem lines ignored
// (CLOCAL). Where the driver has neither, the status is read at every look. Where a wait is used the
// status is still read every REREAD_LOOKS looks, for a change that neither the counters nor the wait saw
// (the line set again by another program; a UART emulation that raises no change in loop-back mode).
#pragma once

#include "ModemChangeWaiter.h"

#include <string>

class ModemStatusWatch {
public:
    // devicePath: the device node, links resolved (/dev/ttyUSB0). Looks up its driver.
    explicit ModemStatusWatch(const std::string& devicePath);

    // True when the status must be read now: the first time, at every look where the driver neither
    // counts nor waits, when a change was counted or ended a wait since the last look, and now and then.
    // The first look on a driver that waits starts the waiting thread (fd must stay open until Stop).
    bool MayHaveChanged(int fd);

    // The line was set again (tcsetattr): a UART's count of changes stops until a wait begins again.
    void SettingsChanged();

    // Ends any wait on the line, before its descriptor is closed.
    void Stop();

    // How the status is followed, for the tests: the driver's counters, a wait, or a read at every look.
    enum class Following { Counters, Wait, EveryLook };
    Following HowFollowed() const { return How; }

    // The most looks between two reads of the status where a wait is used.
    static constexpr int REREAD_LOOKS = 40;

private:
    // Whether the counters say DSR changed since the last look (true the first time, and when they
    // cannot be read).
    bool Counted(int fd);

    Following How = Following::Wait;
    ModemChangeWaiter Waiter;
    bool WaiterStarted = false;
    unsigned LastWaits = 0;
    bool WaitsSteady = false; // the same wait ran through the last look
    bool Looked = false;
    int LastDsrChanges = 0;
    int LooksSinceRead = 0;
};
