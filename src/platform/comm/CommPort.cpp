#include "CommPort.h"

#include "LineSettings.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Windows' usual thresholds; here the driver keeps its own and these are only handed back.
constexpr WORD DEFAULT_XON_LIM = 2048;
constexpr WORD DEFAULT_XOFF_LIM = 512;

// How long a call that finds the device failing waits for the reader to take the line's last bytes (the
// reader sees the same hang-up at once).
constexpr std::chrono::milliseconds HANG_UP_READ_LIMIT{100};

// How often an open port whose lock files cannot be watched checks that they are still its own.
constexpr std::chrono::milliseconds LOCK_LOOK_INTERVAL{500};
// The links to the line are looked at every so many calls (about 2 s at a 50 ms poll), the clock read
// only then, and never twice within the least interval, however often the caller polls.
constexpr int CALLS_PER_LINK_LOOK = 40;
constexpr std::chrono::milliseconds LEAST_LINK_LOOK_INTERVAL{1000};

bool HasModemLines(int fd) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0;
}

std::string Bytes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Where the modem lines cannot be read, as on a pseudo-terminal, DTR and RTS are recorded as
// enabled.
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
    : Device(std::move(device)), ModemLines(HasModemLines(Device.Fd)), StatusWatch(Device.Path),
      Recorded(DefaultRecorded(Device.Fd)) {}

CommPort::~CommPort() {
    if (Device.Fd >= 0)
        static_cast<void>(Close());
}

CommResult CommPort::StartReading() {
    if (Device.Fd < 0)
        return NotOpen();
    int error = 0;
    if (!Input.Start(Device.Fd, error))
        return Fail(
            error == EMFILE || error == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NO_SYSTEM_RESOURCES,
            error == EMFILE || error == ENFILE
                ? std::string("no free file descriptor to read it with (") + std::strerror(error) + ")"
                : std::string("nothing could be started to read it: ") + std::strerror(error));
    LocksLookedAt = std::chrono::steady_clock::now();
    LinksLookedAt = LocksLookedAt;
    WatchLocks();
    return CommResult::Success();
}

CommResult CommPort::LocksStillHeld() const {
    return Device.Lock.StillHeld(true);
}

CommResult CommPort::Close() {
    if (Device.Fd < 0)
        return Fail(ERROR_INVALID_HANDLE, "the port is closed");
    Input.Stop();
    LockChanges.Stop();
    StatusWatch.Stop();
    Output.Clear();
    ClosePortDevice(Device);
    return CommResult::Success();
}

CommResult CommPort::Setup(DWORD inQueue, DWORD outQueue) {
    if (Device.Fd < 0)
        return NotOpen();
    // The sizes are only stored; neither queue is resized here.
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
    // errno is still intact for the message: for an unrelated error Vanished returns false before
    // making any system call.
    if (tcgetattr(Device.Fd, &tio) != 0)
        return Vanished(errno) ? NotOpen()
                               : Fail(ERROR_GEN_FAILURE,
                                      std::string("its settings cannot be read: ") + std::strerror(errno));
    // Recorded goes in first so that fields termios has no place for, such as the XON and XOFF
    // limits, come back as they were set.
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
    StatusWatch.SettingsChanged();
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
    if (!WentAway)
        LookAtLocks();
    if (WentAway || Vanished()) {
        // What was read before the line went is delivered first.
        const std::size_t left = Input.Queued();
        if (stat != nullptr) {
            stat->cbInQue = static_cast<DWORD>(left);
            stat->cbOutQue = NeverSent;
        }
        return left > 0 ? CommResult::Success() : NotOpen();
    }
    if (const int error = CountDriverOutput(); error != 0)
        return Vanished(error) ? ClearError(errors, stat)
                               : Fail(ERROR_GEN_FAILURE,
                                      std::string("its queues cannot be counted: ") + std::strerror(error));
    std::size_t inQueue = Input.Queued();
    if (DiscardingInput())
        inQueue = 0;
    if (stat != nullptr) {
        stat->cbInQue = static_cast<DWORD>(inQueue);
        stat->cbOutQue = static_cast<DWORD>(Output.Size()) + DriverOut;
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
    // The loss is reported only when nothing is left to deliver. On a line still present, zero
    // bytes is a success.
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
            return Fail(ERROR_GEN_FAILURE, WriteFailure);
        // Of what was dropped, only what earlier writes had queued counts as lost: this write failed.
        NeverSent = NeverSent > count ? NeverSent - count : 0;
        return NotOpen();
    }
    // Counted now as well as at the next poll: a device that goes before it takes what the driver held
    // with it, and a frame written just before a pull is then known not to have gone out.
    static_cast<void>(CountDriverOutput()); // a failing line shows at the next call
    bytesWritten = count;
    return CommResult::Success();
}

CommResult CommPort::NotOpen() {
    if (Device.Fd < 0)
        return Fail(ERROR_INVALID_HANDLE, "the port is closed");
    const std::string named =
        Device.Asked == Device.Path ? Device.Path : Device.Asked + " (" + Device.Path + ")";
    if (LockTaken)
        return Fail(ERROR_SHARING_VIOLATION, named + " is another program's now: " + HowItWent);
    return Fail(Device.NumberedPseudoTerminal ? ERROR_DEVICE_REMOVED : ERROR_DEV_NOT_EXIST,
                named + " has gone away (" + HowItWent + ")");
}

bool CommPort::DrainOutput() {
    while (!Output.Empty()) {
        const ssize_t n = write(Device.Fd, Output.Data(), Output.Size());
        if (n > 0) {
            Output.Consume(static_cast<std::size_t>(n));
            DriverMayHoldOutput = true;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            const int error = errno;
            if (!Vanished(error)) {
                Output.Clear();
                WriteFailure = std::string("writing failed: ") + std::strerror(error);
            }
            return false;
        }
    }
    return true;
}

int CommPort::CountDriverOutput() {
    if (!DriverMayHoldOutput)
        return 0;
    int outQueue = 0;
    if (ioctl(Device.Fd, TIOCOUTQ, &outQueue) != 0)
        return errno;
    DriverOut = outQueue > 0 ? static_cast<DWORD>(outQueue) : 0;
    DriverMayHoldOutput = DriverOut > 0;
    return 0;
}

bool CommPort::Vanished(int error) {
    if (WentAway)
        return true;
    if (error == 0) {
        // The reading thread watches the line for a hang-up even while its queue is full, and has taken
        // what the line still gave before it says the line ended.
        if (!Input.Ended(error))
            return false;
    } else if (error != EIO && error != ENXIO && error != ENODEV) {
        return false;
    } else {
        Input.WaitUntilEnded(HANG_UP_READ_LIMIT);
    }
    WentAway = true;
    HowItWent = error == 0 ? "the line hung up" : std::strerror(error);
    if (const std::size_t thrown = Input.ThrownAway(); thrown > 0)
        HowItWent += "; at least " + Bytes(thrown) +
                     " it had sent were still in the kernel's queue, which the hang-up threw away";
    LetOutputGo();
    return true;
}

void CommPort::LetOutputGo() {
    // What the driver held at the last count never went out either, as far as anyone can know.
    NeverSent = static_cast<DWORD>(Output.Size()) + DriverOut;
    Output.Clear();
}

void CommPort::WatchLocks() {
    WatchedLocks = Device.Lock.Paths();
    if (!LockChanges.Start(Device.Lock.Descriptors()))
        LocksLookedAt = std::chrono::steady_clock::now();
}

void CommPort::LookAtLocks() {
    bool look = false;
    if (LockChanges.Watching()) {
        look = LockChanges.MayHaveChanged();
    } else if (const auto now = std::chrono::steady_clock::now(); now - LocksLookedAt >= LOCK_LOOK_INTERVAL) {
        LocksLookedAt = now;
        look = true;
    }
    // A file removed, or another renamed over it, is unlinked: its link count, through the descriptor
    // held, says so without a look in the folder.
    if (look) {
        if (const CommResult held = Device.Lock.StillHeld(false); !held) {
            // Another program has the line by its lock file now: nothing more is read from it or written
            // to it.
            Input.Stop();
            LockChanges.Stop();
            WentAway = true;
            LockTaken = true;
            HowItWent = held.Why();
            LetOutputGo();
            return;
        }
    }
    // Links change seldom (an adapter plugged in, udev's links made after its node).
    if (++CallsSinceLinks < CALLS_PER_LINK_LOOK)
        return;
    CallsSinceLinks = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - LinksLookedAt < LEAST_LINK_LOOK_INTERVAL)
        return;
    LinksLookedAt = now;
    FollowLinks(Device);
    if (Device.Lock.Paths() != WatchedLocks)
        WatchLocks();
}

bool CommPort::DiscardingInput() {
    if (!ModemLines || !Recorded.fDsrSensitivity)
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
