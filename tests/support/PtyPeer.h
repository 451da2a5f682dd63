// The far end of a serial line, for tests: a pseudo-terminal pair whose slave path stands in for the
// port device and whose master end the test reads and writes as the controller would.
//
// The fixture keeps a descriptor of its own on the slave, used to read and change the line's
// settings. While it is open the pty's number cannot be reused, so a vanished slave path stays
// vanished. The port's open makes the line raw; by default the fixture does so too, at once, so that
// bytes the peer sends before the port is open are not echoed or taken as flow control. A line can
// also start as the kernel makes it (echo, canonical input, IXON on), as a real serial line would.
#pragma once

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <span>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PtyPeer {
public:
    enum class Start { Raw, AsTheKernelMakesIt };

    explicit PtyPeer(Start start = Start::Raw) {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        SlavePath = name;
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        if (start == Start::AsTheKernelMakesIt)
            return;
        termios raw = LineSettings();
        cfmakeraw(&raw);
        SetLineSettings(raw);
    }

    ~PtyPeer() {
        Hangup();
        if (Slave >= 0)
            close(Slave);
    }

    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& Path() const { return SlavePath; }

    // The fixture's own descriptor on the line (never locked, never made exclusive by it).
    int SlaveFd() const { return Slave; }

    termios LineSettings() const {
        termios tio{};
        EXPECT_EQ(tcgetattr(Slave, &tio), 0) << std::strerror(errno);
        return tio;
    }

    void SetLineSettings(const termios& tio) const {
        EXPECT_EQ(tcsetattr(Slave, TCSANOW, &tio), 0) << std::strerror(errno);
    }

    // Writes what the line takes now of bytes, without waiting; gives how many it took.
    std::size_t SendAvailable(std::span<const std::uint8_t> bytes) const {
        const ssize_t n = bytes.empty() ? 0 : write(Master, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Writes all of bytes into the line, waiting while the pty is full.
    void Send(std::span<const std::uint8_t> bytes) const {
        std::size_t sent = 0;
        const bool done = WaitUntil([&] {
            const ssize_t n = write(Master, bytes.data() + sent, bytes.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            return sent == bytes.size();
        });
        EXPECT_TRUE(done) << "sent only " << sent << " of " << bytes.size() << " bytes";
    }

    // What the port has sent and the peer has not read yet, without waiting.
    std::vector<std::uint8_t> ReceiveAvailable() const {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        ssize_t n = 0;
        while ((n = read(Master, chunk, sizeof chunk)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        return bytes;
    }

    // Waits until count bytes have come (or the wait limit passes) and returns what came.
    std::vector<std::uint8_t> Receive(std::size_t count) const {
        std::vector<std::uint8_t> bytes;
        WaitUntil([&] {
            const auto more = ReceiveAvailable();
            bytes.insert(bytes.end(), more.begin(), more.end());
            return bytes.size() >= count;
        });
        return bytes;
    }

    // The controller goes away: the master end closes and the slave hangs up.
    void Hangup() {
        if (Master >= 0)
            close(Master);
        Master = -1;
    }

private:
    int Master = -1;
    int Slave = -1;
    std::string SlavePath;
};
