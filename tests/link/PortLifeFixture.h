// A port of the program on a line whose adapter can be pulled and plugged in again (LineBehindLink),
// driven as the window drives it: opens whose results are taken when they come, polls as the ticks,
// and looks for the device as if the ticks' time had come round.
#pragma once

#include "LineBehindLink.h"
#include "MemoryLogText.h"
#include "ProgramPort.h"
#include "TrafficPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class PortLife : public testing::Test {
protected:
    void SetUp() override {
        setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
        setenv("ACPROBE_COM2", Line.Path().c_str(), 1);
    }
    void TearDown() override { ClosePort(Port); }

    bool Open(const std::string& name) { return OpenAndWaitForResult(Port, name); }

    // Polls as the ticks do, logging what comes, until the port is away: the reading thread sees a
    // hang-up as it happens, and the poll after that lets the device go. True when it is away.
    bool PollUntilAway() {
        return WaitUntil([&] {
            LogReceivedBytes(Log, {RxBuffer, PollPort(Port)});
            return Port.State() == PortState::Away;
        });
    }

    // One look for the device, as when a look's time has come, and its result when it comes.
    void LookNow() {
        Now += LOOK_INTERVAL;
        LookForDevice(Port, Now);
        WaitUntil([&] {
            PollPort(Port);
            return !Port.LookWaits();
        });
    }

    // Looks until the port is open again or limit passes.
    bool LookUntilBack(std::chrono::milliseconds limit = WAIT_LIMIT) {
        return WaitUntil(
            [&] {
                LookNow();
                return Port.PortHandle() != nullptr;
            },
            limit);
    }

    LineBehindLink Line;
    SerialPort Port;
    MemoryLogText Log;
    // The time the forced looks pretend it is: past any look the port has planned in real time.
    std::chrono::steady_clock::time_point Now = std::chrono::steady_clock::now() + std::chrono::hours(1);
};
