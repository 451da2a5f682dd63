#include "CommPort.h"

#include "LineSettings.h"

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

// How long a poll that finds the line hung up waits for the reader to take the line's last bytes.
constexpr std::chrono::milliseconds HANG_UP_READ_LIMIT{100};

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

CommPort::CommPort(PortDevice device)
    : Device(std::move(device)), StatusWatch(Device.Path), Recorded(DefaultRecorded(Device.Fd)) {}

CommPort::~CommPort() {
    if (Device.Fd >= 0)
        static_cast<void>(Close());
}

CommResult CommPort::StartReading() {
    if (Device.Fd < 0)
        return NotOpen();
    if (!Input.Start(Device.Fd))
        return Fail(ERROR_NO_SYSTEM_RESOURCES,
                    std::string("no thread could be started to read it: ") + std::strerror(EAGAIN));
    return CommResult::Success();
}

CommResult CommPort::Close() {
    if (Device.Fd < 0)
        return Fail(ERROR_INVALID_HANDLE, "the port is closed");
    Input.Stop();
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
        return Vanished(errno) ? NotOpen()
                               : Fail(ERROR_GEN_FAILURE,
                                      std::string("its settings cannot be read: ") + std::strerror(errno));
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
    if (WentAway)
        return NotOpen();
    if (tcgetattr(Device.Fd, &before) != 0)
        return Vanished(errno) ? NotOpen()
                               : Fail(ERROR_GEN_FAILURE,
                                      std::string("its settings cannot be read: ") + std::strerror(errno));
    const auto refuse = [&](const std::string& why) {
        return Fail(ERROR_INVALID_PARAMETER, Device.Path + ": the line keeps its settings: " + why);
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
    PendingNote.clear();
    if (Device.Fd < 0)
        return NotOpen();
    if (!WentAway)
        DrainOutput();
    if (WentAway || Vanished()) {
        // What was read before the line went is delivered first.
        const std::size_t left = Input.Queued();
        if (stat != nullptr) {
            stat->cbInQue = static_cast<DWORD>(left);
            stat->cbOutQue = NeverSent;
        }
        return left > 0 ? CommResult::Success() : NotOpen();
    }
    int outQueue = 0;
    if (ioctl(Device.Fd, TIOCOUTQ, &outQueue) != 0) {
        const int error = errno;
        return Vanished(error) ? ClearError(errors, stat)
                               : Fail(ERROR_GEN_FAILURE,
                                      std::string("its queues cannot be counted: ") + std::strerror(error));
    }
    DriverUnsent = static_cast<std::size_t>(outQueue);
    std::size_t inQueue = Input.Queued();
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
    if (!WentAway) {
        DrainOutput(); // a failed device shows at ClearError and Write
        if (!WentAway && DiscardingInput())
            return CommResult::Success();
    }
    bytesRead = static_cast<DWORD>(Input.Take(buffer, count));
    if (bytesRead == 0 && count > 0 && WentAway)
        return NotOpen();
    return CommResult::Success();
}

CommResult CommPort::Write(const void* buffer, DWORD count, DWORD& bytesWritten) {
    bytesWritten = 0;
    if (Device.Fd < 0 || WentAway || Vanished())
        return NotOpen();
    Output.Append(static_cast<const std::uint8_t*>(buffer), count);
    if (!DrainOutput()) {
        if (!WentAway)
            return Fail(ERROR_GEN_FAILURE, LastError);
        // Of what was dropped, only what earlier writes had queued counts as lost: this write failed.
        NeverSent = NeverSent > count ? NeverSent - count : 0;
        return NotOpen();
    }
    if (int unsent = 0; ioctl(Device.Fd, TIOCOUTQ, &unsent) == 0)
        DriverUnsent = static_cast<std::size_t>(unsent);
    bytesWritten = count;
    return CommResult::Success();
}

CommResult CommPort::Fail(DWORD kind, std::string why) {
    LastError = why;
    return CommResult::Failure(kind, std::move(why));
}

CommResult CommPort::NotOpen() {
    if (Device.Fd < 0)
        return Fail(ERROR_INVALID_HANDLE, "the port is closed");
    const std::string named =
        Device.Asked == Device.Path ? Device.Path : Device.Asked + " (" + Device.Path + ")";
    return Fail(Device.NumberedPseudoTerminal ? ERROR_DEVICE_REMOVED : ERROR_DEV_NOT_EXIST,
                named + " has gone away (" + HowItWent + ")");
}

bool CommPort::DrainOutput() {
    while (!Output.Empty()) {
        const ssize_t n = write(Device.Fd, Output.Data(), Output.Size());
        if (n > 0) {
            Output.Consume(static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            const int error = errno;
            if (!Vanished(error)) {
                Output.Clear();
                LastError = std::string("writing failed: ") + std::strerror(error);
            }
            return false;
        }
    }
    return true;
}

bool CommPort::Vanished(int error) {
    if (WentAway)
        return true;
    if (error == 0) {
        int readerError = 0;
        if (!Input.Ended(readerError)) {
            // A hung-up line says so to poll() at once; the reader, woken by the same, takes what it
            // still gives before the port counts it as gone.
            pollfd line{Device.Fd, 0, 0};
            if (poll(&line, 1, 0) != 1 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
                return false;
            Input.WaitUntilEnded(HANG_UP_READ_LIMIT);
        }
        error = readerError;
    } else if (error != EIO && error != ENXIO && error != ENODEV) {
        return false;
    }
    WentAway = true;
    HowItWent = error == 0 ? "the line hung up" : std::strerror(error);
    NeverSent = static_cast<DWORD>(Output.Size() + DriverUnsent);
    Output.Clear();
    return true;
}

bool CommPort::DiscardingInput() {
    if (!Recorded.fDsrSensitivity)
        return false;
    // The status is read only when it may have changed: on a USB adapter a read is a request to the device.
    if (StatusWatch.MayHaveChanged(Device.Fd)) {
        int lines = 0;
        DsrLow = ioctl(Device.Fd, TIOCMGET, &lines) == 0 && (lines & TIOCM_DSR) == 0;
    }
    if (!DsrLow)
        return false;
    tcflush(Device.Fd, TCIFLUSH);
    Input.Discard();
    if (!DsrNoticeGiven) {
        DsrNoticeGiven = true;
        PendingNote = Device.Path + ": DSR is low, so received bytes are discarded while it stays low (DSR "
                                    "sensitivity); said once while the port is open";
    }
    return true;
}
