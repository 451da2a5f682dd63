#include "CommPort.h"

#include "LineSettings.h"
#include "Notice.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Windows' usual thresholds; here the driver keeps its own and these are only handed back.
constexpr WORD DEFAULT_XON_LIM = 2048;
constexpr WORD DEFAULT_XOFF_LIM = 512;

DCB DefaultRecorded(int fd) {
    DCB dcb{};
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = DEFAULT_XON_LIM;
    dcb.XoffLim = DEFAULT_XOFF_LIM;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        dcb.fDtrControl = (lines & TIOCM_DTR) != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = (lines & TIOCM_RTS) != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    return dcb;
}

// "1200 baud, 8 data bits, parity 0, stop bits 0" in the DCB's own terms.
std::string DescribeFraming(const DCB& dcb) {
    return std::to_string(dcb.BaudRate) + " baud, " + std::to_string(dcb.ByteSize) + " data bits, parity " +
           std::to_string(dcb.Parity) + ", stop bits " + std::to_string(dcb.StopBits) +
           (dcb.fOutxCtsFlow ? ", CTS flow control" : "");
}

} // namespace

CommPort::CommPort(PortDevice device) : Device(std::move(device)), Recorded(DefaultRecorded(Device.Fd)) {}

CommPort::~CommPort() {
    if (Device.Fd >= 0)
        static_cast<void>(Close());
}

CommResult CommPort::Close() {
    if (Device.Fd < 0)
        return NotOpen();
    Output.Clear();
    ClosePortDevice(Device);
    return CommResult::Success();
}

CommResult CommPort::Setup(DWORD inQueue, DWORD outQueue) {
    if (Device.Fd < 0)
        return NotOpen();
    InQueueSize = inQueue;
    OutQueueSize = outQueue;
    return CommResult::Success();
}

CommResult CommPort::SetMask(DWORD eventMask) {
    if (Device.Fd < 0)
        return NotOpen();
    Events = eventMask;
    return CommResult::Success();
}

CommResult CommPort::GetState(DCB& dcb) {
    termios tio{};
    if (Device.Fd < 0)
        return NotOpen();
    if (tcgetattr(Device.Fd, &tio) != 0)
        return Fail(std::string("its settings cannot be read: ") + std::strerror(errno));
    dcb = Recorded;
    ReadDcbFromTermios(tio, dcb);
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    dcb.wReserved1 = 0;
    return CommResult::Success();
}

CommResult CommPort::SetState(const DCB& dcb) {
    termios before{};
    if (Device.Fd < 0)
        return NotOpen();
    if (tcgetattr(Device.Fd, &before) != 0)
        return Fail(std::string("its settings cannot be read: ") + std::strerror(errno));
    // A refusal is said like an open's other reasons: the program does not look at the result.
    const auto refuse = [&](const std::string& why) {
        TellStandardError(Device.Path + ": the line keeps its settings: " + why);
        return Fail(why);
    };
    termios wanted = before;
    if (!ApplyDcbToTermios(dcb, wanted))
        return refuse(DescribeFraming(dcb) + " cannot be expressed on this system");
    if (tcsetattr(Device.Fd, TCSANOW, &wanted) != 0)
        return refuse("the driver refuses " + DescribeFraming(dcb) + ": " + std::strerror(errno));
    // tcsetattr succeeds when any part was taken; a UART that cannot do the rate or framing
    // reports what it did instead. Then nothing changes.
    termios taken{};
    if (tcgetattr(Device.Fd, &taken) != 0 || !SameFraming(taken, wanted)) {
        tcsetattr(Device.Fd, TCSANOW, &before);
        return refuse("the driver does not take " + DescribeFraming(dcb));
    }
    ApplyModemLines(Device.Fd, dcb);
    Recorded = dcb;
    return CommResult::Success();
}

CommResult CommPort::ClearError(DWORD* errors, COMSTAT* stat) {
    if (errors != nullptr)
        *errors = 0;
    if (stat != nullptr)
        *stat = COMSTAT{};
    if (Device.Fd < 0 || !DrainOutput() || Vanished())
        return NotOpen();
    int inQueue = 0;
    int outQueue = 0;
    if (ioctl(Device.Fd, TIOCINQ, &inQueue) != 0 || ioctl(Device.Fd, TIOCOUTQ, &outQueue) != 0) {
        const int error = errno;
        return Vanished(error) ? NotOpen()
                               : Fail(std::string("its queues cannot be counted: ") + std::strerror(error));
    }
    if (DiscardingInput())
        inQueue = 0;
    if (stat != nullptr) {
        stat->cbInQue = static_cast<DWORD>(inQueue);
        stat->cbOutQue = static_cast<DWORD>(Output.Size() + static_cast<std::size_t>(outQueue));
    }
    return CommResult::Success();
}

CommResult CommPort::Read(void* buffer, DWORD count, DWORD& bytesRead) {
    bytesRead = 0;
    if (Device.Fd < 0)
        return NotOpen();
    // A failed device shows at ClearError and Write; the read below meets it too.
    DrainOutput();
    if (Device.Fd < 0)
        return NotOpen();
    if (count == 0 || DiscardingInput())
        return CommResult::Success();
    for (;;) {
        const ssize_t n = read(Device.Fd, buffer, count);
        if (n >= 0) {
            bytesRead = static_cast<DWORD>(n);
            return CommResult::Success();
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return CommResult::Success();
        if (errno != EINTR) {
            const int error = errno;
            return Vanished(error) ? NotOpen() : Fail(std::string("reading failed: ") + std::strerror(error));
        }
    }
}

CommResult CommPort::Write(const void* buffer, DWORD count, DWORD& bytesWritten) {
    bytesWritten = 0;
    if (Device.Fd < 0)
        return NotOpen();
    Output.Append(static_cast<const std::uint8_t*>(buffer), count);
    if (!DrainOutput())
        return Device.Fd < 0 ? NotOpen() : Fail("writing failed");
    bytesWritten = count;
    return CommResult::Success();
}

CommResult CommPort::Fail(std::string why) {
    LastError = why;
    return CommResult::Failure(std::move(why));
}

CommResult CommPort::NotOpen() {
    return Fail(WentAway ? "its device has gone away" : "the port is closed");
}

bool CommPort::DrainOutput() {
    while (!Output.Empty()) {
        const ssize_t n = write(Device.Fd, Output.Data(), Output.Size());
        if (n > 0) {
            Output.Consume(static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            Output.Clear();
            Vanished(errno);
            return false;
        }
    }
    return true;
}

bool CommPort::Vanished(int error) {
    if (Device.Fd < 0)
        return true;
    if (error == 0) {
        // A hung-up line says so to poll() at once, before any call fails.
        pollfd line{Device.Fd, POLLIN, 0};
        if (poll(&line, 1, 0) != 1 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
            return false;
    } else if (error != EIO && error != ENXIO && error != ENODEV) {
        return false;
    }
    const std::string named =
        Device.Asked == Device.Path ? Device.Path : Device.Asked + " (" + Device.Path + ")";
    const std::string how = error == 0 ? "the line hung up" : std::strerror(error);
    Output.Clear();
    ClosePortDevice(Device);
    WentAway = true;
    TellStandardError(named + " has gone away (" + how + "): the port has let go of it and its locks");
    return true;
}

bool CommPort::DiscardingInput() {
    int lines = 0;
    if (!Recorded.fDsrSensitivity || ioctl(Device.Fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0)
        return false;
    tcflush(Device.Fd, TCIFLUSH);
    if (!DsrNoticeGiven) {
        DsrNoticeGiven = true;
        TellStandardError(Device.Path +
                          ": DSR is low, so received bytes are discarded while it stays low (DSR "
                          "sensitivity); said once while the port is open");
    }
    return true;
}
