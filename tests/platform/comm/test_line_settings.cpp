// How a DCB reaches the line: the probe's own settings, other framings, settings the line cannot
// take, and GetCommState reading the driver.
#include "HandleRegistry.h"
#include "LineSettings.h"
#include "PortOnPty.h"

#include <cstring>

namespace {

// Opens the port without the SetupComm, SetCommState and SetCommMask calls of ProgramPort::Open,
// so a test can see what the open alone does. The caller has to close the handle.
HANDLE OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Compares field by field with EXPECT, so one run reports every setting that differs. The speeds
// go through the cfget functions because POSIX does not say where termios keeps them.
void ExpectSameTermios(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
    EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
    for (std::size_t i = 0; i < NCCS; ++i)
        EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc[" << i << "]";
}

// Names the fields instead of comparing memory, so the reserved fields and any padding play no
// part and a failure tells which field differs. A field added to the comparison here is checked by
// the tests for refused settings too.
void ExpectSameDcb(const DCB& a, const DCB& b) {
    EXPECT_EQ(a.DCBlength, b.DCBlength);
    EXPECT_EQ(a.BaudRate, b.BaudRate);
    EXPECT_EQ(a.fBinary, b.fBinary);
    EXPECT_EQ(a.fParity, b.fParity);
    EXPECT_EQ(a.fOutxCtsFlow, b.fOutxCtsFlow);
    EXPECT_EQ(a.fOutxDsrFlow, b.fOutxDsrFlow);
    EXPECT_EQ(a.fDtrControl, b.fDtrControl);
    EXPECT_EQ(a.fDsrSensitivity, b.fDsrSensitivity);
    EXPECT_EQ(a.fTXContinueOnXoff, b.fTXContinueOnXoff);
    EXPECT_EQ(a.fOutX, b.fOutX);
    EXPECT_EQ(a.fInX, b.fInX);
    EXPECT_EQ(a.fErrorChar, b.fErrorChar);
    EXPECT_EQ(a.fNull, b.fNull);
    EXPECT_EQ(a.fRtsControl, b.fRtsControl);
    EXPECT_EQ(a.fAbortOnError, b.fAbortOnError);
    EXPECT_EQ(a.XonLim, b.XonLim);
    EXPECT_EQ(a.XoffLim, b.XoffLim);
    EXPECT_EQ(a.ByteSize, b.ByteSize);
    EXPECT_EQ(a.Parity, b.Parity);
    EXPECT_EQ(a.StopBits, b.StopBits);
    EXPECT_EQ(a.XonChar, b.XonChar);
    EXPECT_EQ(a.XoffChar, b.XoffChar);
    EXPECT_EQ(a.ErrorChar, b.ErrorChar);
    EXPECT_EQ(a.EofChar, b.EofChar);
    EXPECT_EQ(a.EvtChar, b.EvtChar);
}

// Input bits that must be clear on a raw line. IXON, IXOFF and INPCK are left out because the
// tests check them apart: they depend on the DCB.
constexpr tcflag_t RAW_INPUT_OFF = IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY;
constexpr tcflag_t RAW_LOCAL_OFF = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;

// What an open port reports of its settings.
struct LineAsOpened {
    DCB Dcb;
    // The queue sizes and the event mask have no field in a DCB, so the test fills them from the
    // port object that FindPort returns.
    DWORD InputQueue;
    DWORD OutputQueue;
    DWORD EventMask;
};

// One row of the settings table. Read is a function because C++ has no pointer to a bit-field
// member, and many DCB fields are bit-fields. The character fields are cast to BYTE before
// widening, so that a value such as 0xFF would read as 255 and not as a sign-extended number.
struct ExpectedSetting {
    const char* Name;
    DWORD (*Read)(const LineAsOpened&);
    DWORD Expected;
};

// The program's settings for its port, every one of them.
const ExpectedSetting PROGRAM_SETTINGS[] = {
    {"BaudRate", [](const LineAsOpened& s) -> DWORD { return s.Dcb.BaudRate; }, 1200},
    {"fBinary", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fBinary; }, 1},
    {"fParity", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fParity; }, 1},
    {"fOutxCtsFlow", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fOutxCtsFlow; }, 0},
    {"fOutxDsrFlow", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fOutxDsrFlow; }, 0},
    {"fDtrControl", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fDtrControl; }, DTR_CONTROL_DISABLE},
    {"fDsrSensitivity", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fDsrSensitivity; }, 1},
    {"fTXContinueOnXoff", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fTXContinueOnXoff; }, 0},
    {"fErrorChar", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fErrorChar; }, 1},
    {"fNull", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fNull; }, 0},
    {"fRtsControl", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fRtsControl; }, RTS_CONTROL_ENABLE},
    {"fAbortOnError", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fAbortOnError; }, 0},
    {"ByteSize", [](const LineAsOpened& s) -> DWORD { return s.Dcb.ByteSize; }, 8},
    {"Parity", [](const LineAsOpened& s) -> DWORD { return s.Dcb.Parity; }, NOPARITY},
    {"StopBits", [](const LineAsOpened& s) -> DWORD { return s.Dcb.StopBits; }, ONESTOPBIT},
    {"XonChar", [](const LineAsOpened& s) -> DWORD { return static_cast<BYTE>(s.Dcb.XonChar); }, 0x11},
    {"XoffChar", [](const LineAsOpened& s) -> DWORD { return static_cast<BYTE>(s.Dcb.XoffChar); }, 0x13},
    {"ErrorChar", [](const LineAsOpened& s) -> DWORD { return static_cast<BYTE>(s.Dcb.ErrorChar); }, 0x00},
    {"EofChar", [](const LineAsOpened& s) -> DWORD { return static_cast<BYTE>(s.Dcb.EofChar); }, 0x00},
    {"EvtChar", [](const LineAsOpened& s) -> DWORD { return static_cast<BYTE>(s.Dcb.EvtChar); }, 0x00},
    // Kept as the driver had them: software flow control as the open leaves it (off), the layer's
    // usual flow-control limits, the record's own length.
    {"fOutX", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fOutX; }, 0},
    {"fInX", [](const LineAsOpened& s) -> DWORD { return s.Dcb.fInX; }, 0},
    {"XonLim", [](const LineAsOpened& s) -> DWORD { return s.Dcb.XonLim; }, 2048},
    {"XoffLim", [](const LineAsOpened& s) -> DWORD { return s.Dcb.XoffLim; }, 512},
    {"DCBlength", [](const LineAsOpened& s) -> DWORD { return s.Dcb.DCBlength; }, sizeof(DCB)},
    {"SetupComm input queue", [](const LineAsOpened& s) { return s.InputQueue; }, 1024},
    {"SetupComm output queue", [](const LineAsOpened& s) { return s.OutputQueue; }, 1024},
    {"SetCommMask", [](const LineAsOpened& s) { return s.EventMask; }, EV_RXCHAR},
};

} // namespace

// The software flow control bits found on the line before the open. The suite runs all four
// combinations, as the result must not depend on them.
struct SoftwareFlow {
    bool Ixon;
    bool Ixoff;
};

void PrintTo(const SoftwareFlow& flow, std::ostream* os) {
    *os << "IXON " << flow.Ixon << ", IXOFF " << flow.Ixoff;
}

class ProgramSettings : public testing::TestWithParam<SoftwareFlow> {};

// Puts the line into a state unlike the wanted one, opens it as the probe does, then checks the
// result twice: in the termios seen from the pty, and in what the port reports through
// GetCommState and its own object.
TEST_P(ProgramSettings, MakeTheLineRaw1200Baud8N1WithSoftwareFlowControlOff) {
    PtyPeer line;
    // A line left cooked and framed otherwise by whoever used it before.
    termios cooked = line.LineSettings();
    // Sets the very bits that are later expected to be clear; without this the checks could pass
    // on a line that was raw from the start.
    cooked.c_iflag |= RAW_INPUT_OFF | IMAXBEL;
    // Both bits are cleared first so that the parameter alone decides them, whatever the pty
    // started with.
    cooked.c_iflag &= ~(IXON | IXOFF);
    cooked.c_iflag |= (GetParam().Ixon ? IXON : 0) | (GetParam().Ixoff ? IXOFF : 0);
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= RAW_LOCAL_OFF;
    cooked.c_cflag = (cooked.c_cflag & ~FRAMING_FLAGS) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    // With these values a read would wait for a first byte. The port has to bring both to 0, where
    // a read returns at once with whatever has arrived.
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    // Sets both directions to a rate other than the expected 1200.
    cfsetspeed(&cooked, B9600);
    line.SetLineSettings(cooked);

    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    ProgramPort port;
    ASSERT_TRUE(port.Open("com1"));

    const termios now = line.LineSettings();
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B1200));
    EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B1200));
    // Comparing the whole mask with CS8 also proves that parity, the second stop bit and CRTSCTS
    // are gone.
    EXPECT_EQ(now.c_cflag & FRAMING_FLAGS, static_cast<tcflag_t>(CS8));
    // CREAD enables the receiver, and CLOCAL makes the line ignore the modem control lines.
    EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(now.c_iflag & RAW_INPUT_OFF, 0u);
    EXPECT_EQ(now.c_iflag & INPCK, 0u) << "fParity with no parity bit: checking never fires";
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF), 0u) << "software flow control";
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_lflag & RAW_LOCAL_OFF, 0u);
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    // The XON and XOFF characters of the DCB reach the line even though flow control itself is
    // off.
    EXPECT_EQ(now.c_cc[VSTART], 0x11);
    EXPECT_EQ(now.c_cc[VSTOP], 0x13);

    LineAsOpened state{};
    ASSERT_TRUE(GetCommState(port.Handle, &state.Dcb));
    // The pointer is asserted before use, since the lines below read through it.
    const auto opened = FindPort(port.Handle);
    ASSERT_NE(opened, nullptr);
    state.InputQueue = opened->InputQueueSize();
    state.OutputQueue = opened->OutputQueueSize();
    state.EventMask = opened->EventMask();
    for (const ExpectedSetting& setting : PROGRAM_SETTINGS)
        EXPECT_EQ(setting.Read(state), setting.Expected) << setting.Name;
}

INSTANTIATE_TEST_SUITE_P(FlowBeforeOpen, ProgramSettings,
                         testing::Values(SoftwareFlow{false, false}, SoftwareFlow{true, true},
                                         SoftwareFlow{true, false}, SoftwareFlow{false, true}),
                         [](const testing::TestParamInfo<SoftwareFlow>& info) {
                             // Builds a distinct name for each pair, for example "IxonNoIxoff" for
                             // {true, false}.
                             return std::string(info.param.Ixon ? "Ixon" : "NoIxon") +
                                    (info.param.Ixoff ? "Ixoff" : "NoIxoff");
                         });

// The fields the program does not set keep what GetCommState gave, whatever that was.
TEST(ProgramDcb, LeavesTheFieldsItDoesNotNameAsTheDriverHadThem) {
    // 0xA5 and 0x5A are complements, as are 0x00 and 0xFF, so each bit is seen both set and clear.
    // A field overwritten with a constant would therefore differ from the driver's in at least one
    // round.
    for (const unsigned char fill : {0x00, 0xA5, 0x5A, 0xFF}) {
        // The cast makes the trace print a number, 165 for 0xA5, instead of a raw character.
        SCOPED_TRACE(static_cast<int>(fill));
        DCB driver;
        std::memset(&driver, fill, sizeof driver);
        // The copy is changed and the original kept, so that the two can be compared below.
        DCB set = driver;
        ProgramPort::ApplyProgramSettings(set);
        EXPECT_EQ(set.DCBlength, driver.DCBlength);
        EXPECT_EQ(set.fOutX, driver.fOutX);
        EXPECT_EQ(set.fInX, driver.fInX);
        EXPECT_EQ(set.fDummy2, driver.fDummy2);
        EXPECT_EQ(set.wReserved, driver.wReserved);
        EXPECT_EQ(set.XonLim, driver.XonLim);
        EXPECT_EQ(set.XoffLim, driver.XoffLim);
        EXPECT_EQ(set.wReserved1, driver.wReserved1);
    }
}

using RawLine = PortOnPty;

// All 256 values are sent because each cooked setting harms only some of them: ICRNL would turn
// 0x0D into 0x0A, ISTRIP would turn 0x80 into 0x00, and IXON would swallow 0x11 and 0x13.
TEST_F(RawLine, CarriesEveryByteValueUnchangedBothWays) {
    std::vector<std::uint8_t> everyValue(256);
    for (std::size_t i = 0; i < everyValue.size(); ++i)
        everyValue[i] = static_cast<std::uint8_t>(i);

    Line.Send(everyValue);
    std::vector<std::uint8_t> received;
    WaitUntil([&] {
        const DWORD count = Port.Poll();
        const auto bytes = Port.Received(count);
        // Received is a view of the port's buffer, which the next Poll writes from its start
        // again, so the bytes are copied out in each round.
        received.insert(received.end(), bytes.begin(), bytes.end());
        return received.size() >= everyValue.size();
    });
    EXPECT_EQ(FirstDifference(received, everyValue), std::nullopt) << "line to port";

    DWORD written = 0;
    ASSERT_TRUE(Port.Write(everyValue, written));
    EXPECT_EQ(FirstDifference(Line.Receive(everyValue.size()), everyValue), std::nullopt) << "port to line";
}

// One framing in both forms: the DCB fields to set, and the termios speed and flag bits they must
// become.
struct Framing {
    const char* Name;
    DWORD BaudRate;
    speed_t Speed;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    bool CtsFlow;
    bool ParityCheck;  // fParity
    tcflag_t Expected; // the FRAMING_FLAGS bits
    // True needs both ParityCheck and a parity bit: Baud1200_8N1 asks for the check but has no
    // parity, and Baud4800_6S2_Cts has parity but does not ask.
    bool Checked;      // INPCK: only with a parity bit, else a framing error would still read as 0x00
};

void PrintTo(const Framing& framing, std::ostream* os) {
    *os << framing.Name;
}

class Framings : public testing::TestWithParam<Framing> {};

// Without a line: a pty carries only eight data bits and no parity, whatever it is told.
TEST_P(Framings, BecomeTheirTermiosBitsAndReadBackTheSame) {
    // Takes the framing from DCB to termios and back, checking the bits in between. Checking only
    // the round trip would miss two conversions that are wrong in matching ways.
    const Framing& f = GetParam();
    DCB set{};
    set.BaudRate = f.BaudRate;
    set.ByteSize = f.ByteSize;
    set.Parity = f.Parity;
    set.StopBits = f.StopBits;
    set.fOutxCtsFlow = f.CtsFlow;
    set.fParity = f.ParityCheck;

    // Starts from set framing bits and a rate that no row uses, so ApplyDcbToTermios has to clear
    // what a framing does not want as well as set what it does.
    termios tio{};
    cfsetspeed(&tio, B38400);
    tio.c_cflag |= CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    ASSERT_TRUE(ApplyDcbToTermios(set, tio));
    EXPECT_EQ(cfgetospeed(&tio), f.Speed);
    EXPECT_EQ(cfgetispeed(&tio), f.Speed);
    EXPECT_EQ(tio.c_cflag & FRAMING_FLAGS, f.Expected);
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, f.Checked);

    DCB got{};
    // Reads into a zeroed DCB, so the values can come only from the termios. CSTOPB alone is
    // ambiguous and the data bits settle it: with CS5 it must read back as ONE5STOPBITS, with CS6
    // or CS7 as TWOSTOPBITS.
    ReadDcbFromTermios(tio, got);
    EXPECT_EQ(got.BaudRate, f.BaudRate);
    EXPECT_EQ(got.ByteSize, f.ByteSize);
    EXPECT_EQ(got.Parity, f.Parity);
    EXPECT_EQ(got.StopBits, f.StopBits);
    EXPECT_EQ(got.fOutxCtsFlow, f.CtsFlow);
    EXPECT_EQ(got.fParity, f.Checked) << "with no parity bit, fParity is the handle's to keep";
}

// The rows cover each parity kind. PARENB alone is even, and PARODD makes it odd. With CMSPAR
// added the bit is constant: mark with PARODD, space without it.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framings,
    testing::Values(Framing{"Baud110_7E1", 110, B110, 7, EVENPARITY, ONESTOPBIT, false, true, CS7 | PARENB,
                            true},
                    Framing{"Baud1200_8N1", 1200, B1200, 8, NOPARITY, ONESTOPBIT, false, true, CS8, false},
                    Framing{"Baud19200_7O2", 19200, B19200, 7, ODDPARITY, TWOSTOPBITS, false, true,
                            CS7 | PARENB | PARODD | CSTOPB, true},
                    Framing{"Baud115200_5N1half", 115200, B115200, 5, NOPARITY, ONE5STOPBITS, false, false,
                            CS5 | CSTOPB, false},
                    Framing{"Baud2400_8M1", 2400, B2400, 8, MARKPARITY, ONESTOPBIT, false, true,
                            CS8 | PARENB | CMSPAR | PARODD, true},
                    Framing{"Baud4800_6S2_Cts", 4800, B4800, 6, SPACEPARITY, TWOSTOPBITS, true, false,
                            CS6 | PARENB | CMSPAR | CSTOPB | CRTSCTS, false},
                    Framing{"Baud57600_8E1_Cts", 57600, B57600, 8, EVENPARITY, ONESTOPBIT, true, true,
                            CS8 | PARENB | CRTSCTS, true}),
    [](const testing::TestParamInfo<Framing>& info) { return std::string(info.param.Name); });

// Nearly every value set here differs from what ProgramPort::Open left, so a field that
// SetCommState dropped would come back with its old value and show in the comparison.
TEST(SetCommState, EveryFieldComesBackFromGetCommState) {
    PtyPeer line;
    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    ProgramPort port;
    ASSERT_TRUE(port.Open("com1"));

    // Starting from the port's own record keeps DCBlength and the fields not named below as the
    // port reported them.
    DCB set{};
    ASSERT_TRUE(GetCommState(port.Handle, &set));
    set.BaudRate = 4800;
    // The data bits and parity stay as they were, since a pty takes no others.
    set.ByteSize = 8;
    set.Parity = NOPARITY;
    set.StopBits = TWOSTOPBITS;
    set.fOutxCtsFlow = 1;
    set.fParity = 0;
    // fOutX and fInX get opposite values so that a mix-up would show: fOutX must become IXON, and
    // IXOFF must stay clear.
    set.fOutX = 1;
    set.fInX = 0;
    set.XonChar = 0x01;
    set.XoffChar = 0x02;
    // Fields the line has no place for come back as they were set.
    set.fOutxDsrFlow = 1;
    set.fDtrControl = DTR_CONTROL_HANDSHAKE;
    set.fDsrSensitivity = 0;
    set.fTXContinueOnXoff = 1;
    set.fErrorChar = 0;
    set.fNull = 1;
    set.fRtsControl = RTS_CONTROL_TOGGLE;
    set.fAbortOnError = 1;
    set.XonLim = 100;
    set.XoffLim = 300;
    set.ErrorChar = '?';
    set.EofChar = 0x1A;
    set.EvtChar = 0x7E;
    ASSERT_TRUE(SetCommState(port.Handle, &set));

    const termios now = line.LineSettings();
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B4800));
    EXPECT_EQ(now.c_cflag & FRAMING_FLAGS, static_cast<tcflag_t>(CS8 | CSTOPB | CRTSCTS));
    // INPCK is in the mask to show that it stays off with fParity at 0.
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | INPCK), static_cast<tcflag_t>(IXON));
    EXPECT_EQ(now.c_cc[VSTART], 0x01);
    EXPECT_EQ(now.c_cc[VSTOP], 0x02);

    // Starts zeroed, so nothing in the comparison can be left over from the record that was set.
    DCB got{};
    ASSERT_TRUE(GetCommState(port.Handle, &got));
    ExpectSameDcb(got, set);
}

// One way to make a good DCB unacceptable. Spoil gets a record that is otherwise valid, so the
// refusal can be traced to its change.
struct Refused {
    const char* Name;
    void (*Spoil)(DCB&);
};

void PrintTo(const Refused& refused, std::ostream* os) {
    *os << refused.Name;
}

// PortOnPty is a plain fixture without a parameter. WithParamInterface adds GetParam, which lets
// TEST_P use the open port.
class RefusedSettings : public PortOnPty, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedSettings, FailAndChangeNothing) {
    // Both sides are recorded, the termios of the line and the DCB of the port, because a refused
    // call could still alter either one.
    const termios lineBefore = Line.LineSettings();
    DCB before{};
    ASSERT_TRUE(GetCommState(Port.Handle, &before));

    DCB spoilt = before;
    spoilt.BaudRate = 9600; // valid changes alongside the bad one must not get through either
    // XonLim and fDtrControl have no place in the termios, so they would reveal a port that stored
    // the new record before the line accepted it.
    spoilt.XonLim = 7;
    spoilt.fDtrControl = DTR_CONTROL_ENABLE;
    // Runs after the valid changes, so that the rate rows replace the 9600 set above.
    GetParam().Spoil(spoilt);
    EXPECT_FALSE(SetCommState(Port.Handle, &spoilt));
    // The code and the text are read before any further port call, which could replace them.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const std::string said = GetLastErrorText();
    EXPECT_NE(said.find(Line.Path() + ": the line keeps its settings: "), std::string::npos) << said;

    // The rate is part of this comparison, so a 9600 that got through would fail here.
    ExpectSameTermios(Line.LineSettings(), lineBefore);
    DCB after{};
    ASSERT_TRUE(GetCommState(Port.Handle, &after));
    ExpectSameDcb(after, before);
}

// The rows cover values just outside a range, such as 4 and 9 data bits, rates with no standard
// speed, and pairs that are wrong only in combination.
INSTANTIATE_TEST_SUITE_P(Settings, RefusedSettings,
                         testing::Values(Refused{"RateZero", [](DCB& d) { d.BaudRate = 0; }},
                                         Refused{"RateNotStandard", [](DCB& d) { d.BaudRate = 1234; }},
                                         Refused{"RateTiny", [](DCB& d) { d.BaudRate = 7; }},
                                         Refused{"FourDataBits", [](DCB& d) { d.ByteSize = 4; }},
                                         Refused{"NineDataBits", [](DCB& d) { d.ByteSize = 9; }},
                                         Refused{"UnknownParity", [](DCB& d) { d.Parity = 5; }},
                                         Refused{"UnknownStopBits", [](DCB& d) { d.StopBits = 3; }},
                                         Refused{"OneAndAHalfStopBitsWithEightDataBits",
                                                 [](DCB& d) {
                                                     // Both values are valid on their own; one and a half
                                                     // stop bits are accepted with five data bits, as in
                                                     // Baud115200_5N1half.
                                                     d.ByteSize = 8;
                                                     d.StopBits = ONE5STOPBITS;
                                                 }},
                                         Refused{"TwoStopBitsWithFiveDataBits",
                                                 [](DCB& d) {
                                                     // The reverse case: two stop bits are accepted with
                                                     // six or seven data bits, but not with five.
                                                     d.ByteSize = 5;
                                                     d.StopBits = TWOSTOPBITS;
                                                 }}),
                         [](const testing::TestParamInfo<Refused>& info) {
                             return std::string(info.param.Name);
                         });

// The driver answers tcsetattr with what it did; a pty keeps eight data bits and no parity.
TEST(DriverRefusal, AFramingTheDriverDoesNotTakeFailsAndChangesNothing) {
    PtyPeer line;
    termios probe = line.LineSettings();
    // Tries seven data bits with even parity on the bare pty, before any port is open, to learn
    // whether this kernel would refuse them.
    probe.c_cflag = (probe.c_cflag & ~CSIZE) | CS7 | PARENB;
    tcsetattr(line.SlaveFd(), TCSANOW, &probe); // fails outright when nothing else changes
    // The line is read back because the return value of tcsetattr does not tell: it reports
    // success when any of the changes was made. If the pty did keep the framing there is no
    // refusal to test, so the test is skipped.
    if ((line.LineSettings().c_cflag & (CSIZE | PARENB)) == (CS7 | PARENB))
        GTEST_SKIP() << "this kernel's pty keeps any framing";

    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    ProgramPort port;
    ASSERT_TRUE(port.Open("com1"));
    // Taken after the open, which changes the line itself; a copy from before it would not match
    // at the end.
    const termios lineBefore = line.LineSettings();
    DCB before{};
    ASSERT_TRUE(GetCommState(port.Handle, &before));

    DCB framed = before;
    framed.BaudRate = 9600; // taken, so tcsetattr succeeds and only the read-back shows the refusal
    framed.ByteSize = 7;
    framed.Parity = EVENPARITY;
    // Kept only in the port's record, so it shows whether that record was left alone too.
    framed.XonLim = 7;
    EXPECT_FALSE(SetCommState(port.Handle, &framed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const std::string said = GetLastErrorText();
    // The message names the framing that was asked for, so 9600 and 7 come from the record above
    // and must change along with it.
    EXPECT_NE(said.find(": the line keeps its settings: the driver does not take 9600 baud, 7 data bits"),
              std::string::npos)
        << said;
    // The driver had already taken the new rate, so this holds only if the earlier settings, with
    // 1200 baud, were put back.
    ExpectSameTermios(line.LineSettings(), lineBefore);
    DCB after{};
    ASSERT_TRUE(GetCommState(port.Handle, &after));
    ExpectSameDcb(after, before);
}

// The open makes the line raw binary with software flow control off and keeps its rate, framing and
// flow-control characters; that is the driver's state GetCommState reports.
TEST(GetCommState, ReportsTheLineAsTheOpenLeftItBeforeAnyIsSet) {
    PtyPeer line;
    termios tio = line.LineSettings();
    cfsetspeed(&tio, B9600);
    // Two stop bits and CRTSCTS are settings a pty does keep, and they differ from the usual
    // defaults, so reading them back proves that they came from the line.
    tio.c_cflag = (tio.c_cflag & ~FRAMING_FLAGS) | CS8 | CSTOPB | CRTSCTS;
    // Set so that the zeros expected below for fOutX, fInX and fParity are the work of the open.
    tio.c_iflag |= IXON | IXOFF | INPCK;
    // Unlike the usual 0x11 and 0x13, so a port that reported fixed characters would fail.
    tio.c_cc[VSTART] = 0x05;
    tio.c_cc[VSTOP] = 0x06;
    line.SetLineSettings(tio);

    setenv("ACPROBE_COM1", line.Path().c_str(), 1);
    // ProgramPort would apply its own settings straight after opening and hide the ones looked for
    // here.
    const HANDLE port = OpenPort("com1");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    // A DCB holds the rate as a plain number, so the speed constant B9600 must come back as 9600.
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.XonChar, 0x05);
    EXPECT_EQ(dcb.XoffChar, 0x06);
    // No ProgramPort owns this handle, so the test has to close it.
    EXPECT_TRUE(CloseHandle(port));
}
