/*
 * Translates serial settings between a DCB and a termios, in both directions, and sets DTR and
 * RTS, which termios does not hold. Apart from ApplyModemLines, which acts on a descriptor, the
 * functions only change or compare structures in memory, so the caller fetches the termios and
 * hands it to the driver. The small helpers map one field each, and an empty optional from any of
 * them makes ApplyDcbToTermios refuse the whole DCB.
 */
#include "LineSettings.h"

#include <array>
#include <sys/ioctl.h>

namespace {

struct Rate {
    DWORD BitsPerSecond;
    speed_t Speed;
};

// The B constants are codes, not bit rates, so both directions search this table. A rate missing
// here can be neither set nor reported.
constexpr std::array RATES{
    Rate{50, B50},           Rate{75, B75},           Rate{110, B110},         Rate{134, B134},
    Rate{150, B150},         Rate{200, B200},         Rate{300, B300},         Rate{600, B600},
    Rate{1200, B1200},       Rate{1800, B1800},       Rate{2400, B2400},       Rate{4800, B4800},
    Rate{9600, B9600},       Rate{19200, B19200},     Rate{38400, B38400},     Rate{57600, B57600},
    Rate{115200, B115200},   Rate{230400, B230400},   Rate{460800, B460800},   Rate{500000, B500000},
    Rate{576000, B576000},   Rate{921600, B921600},   Rate{1000000, B1000000}, Rate{1152000, B1152000},
    Rate{1500000, B1500000}, Rate{2000000, B2000000}, Rate{2500000, B2500000}, Rate{3000000, B3000000},
    Rate{3500000, B3500000}, Rate{4000000, B4000000},
};

std::optional<tcflag_t> SizeFlag(BYTE byteSize) {
    switch (byteSize) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        return std::nullopt;
    }
}

// CMSPAR makes the parity bit constant instead of computed; PARODD then selects mark (1) over
// space (0). ParityOf undoes the same combinations.
std::optional<tcflag_t> ParityFlags(BYTE parity) {
    switch (parity) {
    case NOPARITY:
        return 0;
    case ODDPARITY:
        return PARENB | PARODD;
    case EVENPARITY:
        return PARENB;
    case MARKPARITY:
        return PARENB | CMSPAR | PARODD;
    case SPACEPARITY:
        return PARENB | CMSPAR;
    default:
        return std::nullopt;
    }
}

// CSTOPB gives two stop bits, or one and a half with five data bits; like Windows, the other two
// pairings are refused.
std::optional<tcflag_t> StopFlags(BYTE stopBits, BYTE byteSize) {
    switch (stopBits) {
    case ONESTOPBIT:
        return 0;
    case ONE5STOPBITS:
        return byteSize == 5 ? std::optional<tcflag_t>(CSTOPB) : std::nullopt;
    case TWOSTOPBITS:
        return byteSize != 5 ? std::optional<tcflag_t>(CSTOPB) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// CSIZE masks a field with four values, so the default case is CS8.
BYTE ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

BYTE ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0)
        return NOPARITY;
    const bool odd = (cflag & PARODD) != 0;
    if ((cflag & CMSPAR) != 0)
        return odd ? MARKPARITY : SPACEPARITY;
    return odd ? ODDPARITY : EVENPARITY;
}

// TIOCMBIS and TIOCMBIC change only the bits given in line, so setting DTR leaves RTS as it was,
// and the reverse.
void SetModemLine(int fd, int line, bool raised) {
    ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

} // namespace

void MakeRawBinary(termios& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                     IXON | IXANY | IXOFF | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &=
        ~(ISIG | ICANON | XCASE | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN);
    // CLOCAL makes the line ignore carrier detect, so a cable without that signal still works;
    // CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read never waits for bytes: it can return 0 when none are there, which the
    // reading thread takes as nothing more for now unless the line hung up.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

std::optional<speed_t> SpeedForBaudRate(DWORD baudRate) {
    for (const Rate& rate : RATES) {
        if (rate.BitsPerSecond == baudRate)
            return rate.Speed;
    }
    return std::nullopt;
}

// Gives 0 for a speed outside the table. SpeedForBaudRate has no entry for 0, so a DCB read from
// such a line is refused if it is applied unchanged.
DWORD BaudRateForSpeed(speed_t speed) {
    for (const Rate& rate : RATES) {
        if (rate.Speed == speed)
            return rate.BitsPerSecond;
    }
    return 0;
}

// Every field is translated before tio is touched, so on false it is unchanged. For example, 8
// data bits with ONE5STOPBITS gives no stop flags and ends here.
bool ApplyDcbToTermios(const DCB& dcb, termios& tio) {
    const auto speed = SpeedForBaudRate(dcb.BaudRate);
    const auto size = SizeFlag(dcb.ByteSize);
    const auto parity = ParityFlags(dcb.Parity);
    const auto stop = StopFlags(dcb.StopBits, dcb.ByteSize);
    if (!speed || !size || !parity || !stop)
        return false;

    // This has to come before the flags below, as it clears INPCK, IXON and IXOFF, which the DCB
    // may turn on again.
    MakeRawBinary(tio);
    // Checking with no parity bit would still turn a byte with a framing error into 0x00 on Linux; on
    // the line as the DCB describes it, checking without a parity bit never fires.
    if (dcb.fParity && dcb.Parity != NOPARITY)
        tio.c_iflag |= INPCK;
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;

    // Old bits are cleared first because flags are only OR-ed in: CS7 added to a leftover CS8
    // would still read as CS8.
    tio.c_cflag &= ~FRAMING_FLAGS;
    tio.c_cflag |= *size | *parity | *stop;
    // CRTSCTS switches RTS and CTS flow control together on Linux, and fOutxCtsFlow alone decides
    // it here; fRtsControl is used only in ApplyModemLines.
    if (dcb.fOutxCtsFlow)
        tio.c_cflag |= CRTSCTS;

    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    cfsetispeed(&tio, *speed);
    cfsetospeed(&tio, *speed);
    return true;
}

void ReadDcbFromTermios(const termios& tio, DCB& dcb) {
    dcb.BaudRate = BaudRateForSpeed(cfgetospeed(&tio));
    // Without a parity bit INPCK is left off whatever fParity asked for, so it says nothing about
    // the caller's choice and dcb keeps the value it came with.
    if ((tio.c_cflag & PARENB) != 0)
        dcb.fParity = (tio.c_iflag & INPCK) != 0;
    dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    dcb.fOutX = (tio.c_iflag & IXON) != 0;
    dcb.fInX = (tio.c_iflag & IXOFF) != 0;
    dcb.ByteSize = ByteSizeOf(tio.c_cflag);
    dcb.Parity = ParityOf(tio.c_cflag);
    const bool stopFlag = (tio.c_cflag & CSTOPB) != 0;
    // CSTOPB is ambiguous by itself: with 5 data bits it means one and a half stop bits, with 8 it
    // means two. ByteSize must therefore be filled in before this line.
    dcb.StopBits = !stopFlag ? ONESTOPBIT : dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

// Compares speeds and framing bits only. tcsetattr succeeds if it could make any of the requested
// changes, so comparing what the driver reports afterwards shows whether these were taken.
bool SameFraming(const termios& actual, const termios& wanted) {
    return cfgetispeed(&actual) == cfgetispeed(&wanted) && cfgetospeed(&actual) == cfgetospeed(&wanted) &&
           (actual.c_cflag & FRAMING_FLAGS) == (wanted.c_cflag & FRAMING_FLAGS);
}

// Any control mode other than DISABLE raises the line, handshake modes included.
void ApplyModemLines(int fd, const DCB& dcb) {
    SetModemLine(fd, TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE);
    SetModemLine(fd, TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
}
