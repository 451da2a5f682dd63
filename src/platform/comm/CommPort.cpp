#include "CommPort.h"

#include "LineSettings.h"
#include "PortDevice.h"

#include <cerrno>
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

} // namespace

CommPort::CommPort(int fd) : Fd(fd), Recorded(DefaultRecorded(fd)) {}

CommPort::~CommPort() {
    Close();
}

bool CommPort::Close() {
    std::lock_guard guard(Lock);
    if (Fd < 0)
        return false;
    DrainOutput();
    ClosePortDevice(Fd);
    Fd = -1;
    Output.Clear();
    return true;
}

bool CommPort::Setup(DWORD inQueue, DWORD outQueue) {
    std::lock_guard guard(Lock);
    if (Fd < 0)
        return false;
    InQueueSize = inQueue;
    OutQueueSize = outQueue;
    return true;
}

bool CommPort::SetMask(DWORD eventMask) {
    std::lock_guard guard(Lock);
    if (Fd < 0)
        return false;
    EventMask = eventMask;
    return true;
}

bool CommPort::GetState(DCB& dcb) {
    std::lock_guard guard(Lock);
    termios tio{};
    if (Fd < 0 || tcgetattr(Fd, &tio) != 0)
        return false;
    dcb = Recorded;
    ReadDcbFromTermios(tio, dcb);
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    dcb.wReserved1 = 0;
    return true;
}

bool CommPort::SetState(const DCB& dcb) {
    std::lock_guard guard(Lock);
    termios before{};
    if (Fd < 0 || tcgetattr(Fd, &before) != 0)
        return false;
    termios wanted = before;
    if (!ApplyDcbToTermios(dcb, wanted) || tcsetattr(Fd, TCSANOW, &wanted) != 0)
        return false;
    // tcsetattr succeeds when any part was taken; a UART that cannot do the rate or framing
    // reports what it did instead. Then nothing changes.
    termios taken{};
    if (tcgetattr(Fd, &taken) != 0 || !SameFraming(taken, wanted)) {
        tcsetattr(Fd, TCSANOW, &before);
        return false;
    }
    ApplyModemLines(Fd, dcb);
    Recorded = dcb;
    return true;
}

bool CommPort::ClearError(DWORD* errors, COMSTAT* stat) {
    if (errors != nullptr)
        *errors = 0;
    if (stat != nullptr)
        *stat = COMSTAT{};
    std::lock_guard guard(Lock);
    if (Fd < 0 || !DrainOutput())
        return false;
    int inQueue = 0;
    int outQueue = 0;
    if (ioctl(Fd, TIOCINQ, &inQueue) != 0 || ioctl(Fd, TIOCOUTQ, &outQueue) != 0)
        return false;
    if (DiscardingInput())
        inQueue = 0;
    if (stat != nullptr) {
        stat->cbInQue = static_cast<DWORD>(inQueue);
        stat->cbOutQue = static_cast<DWORD>(Output.Size() + static_cast<std::size_t>(outQueue));
    }
    return true;
}

bool CommPort::Read(void* buffer, DWORD count, DWORD& bytesRead) {
    bytesRead = 0;
    std::lock_guard guard(Lock);
    if (Fd < 0)
        return false;
    // A failed device shows at ClearError and Write; the read below meets it too.
    DrainOutput();
    if (count == 0 || DiscardingInput())
        return true;
    for (;;) {
        const ssize_t n = read(Fd, buffer, count);
        if (n >= 0) {
            bytesRead = static_cast<DWORD>(n);
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool CommPort::Write(const void* buffer, DWORD count, DWORD& bytesWritten) {
    bytesWritten = 0;
    std::lock_guard guard(Lock);
    if (Fd < 0)
        return false;
    Output.Append(static_cast<const std::uint8_t*>(buffer), count);
    if (!DrainOutput())
        return false;
    bytesWritten = count;
    return true;
}

bool CommPort::DrainOutput() {
    while (!Output.Empty()) {
        const ssize_t n = write(Fd, Output.Data(), Output.Size());
        if (n > 0) {
            Output.Consume(static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            Output.Clear();
            return false;
        }
    }
    return true;
}

bool CommPort::DiscardingInput() {
    int lines = 0;
    if (!Recorded.fDsrSensitivity || ioctl(Fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0)
        return false;
    tcflush(Fd, TCIFLUSH);
    return true;
}
