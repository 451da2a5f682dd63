#include "main.h"

#include "Dialogs.h"
#include "Form1Design.h"
#include "SysUtils.h"
#include "TrafficLog.h"
#include "TrafficPaths.h"

TForm1* Form1 = nullptr;

namespace {

// Reads a field as the platform's integer and keeps its low 8 bits; a text that is not an integer
// raises the conversion error with the field's text.
std::uint8_t ReadFieldByte(const TEdit& edit) {
    return static_cast<std::uint8_t>(StrToInt(edit.Text()) & 0xFF);
}

// The device text typed into the port selector, without the blanks around it.
std::string TypedDevice(const TComboBox& selector) {
    const std::string text = selector.Text();
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

TForm1::TForm1() : TForm(FORM1_DESIGN, PublishedHandlers(this)) {
    Port.OnOpenFinished = [this](bool opened) { OpenFinished(opened); };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject* /*Sender*/) {
    ComboBox1->SetItemIndex(1); // COM2
    ComboBox2->SetItemIndex(0); // cooling
    ComboBox3->SetItemIndex(1); // on
    ComboBox4->SetItemIndex(8); // 24 degrees
    ComboBox5->SetItemIndex(0); // automatic fan
    ComboBox6->SetItemIndex(0); // angle 1
}

void TForm1::Button4Click(TObject* /*Sender*/) {
    // An entry ("COM1", "COM2", chosen or typed) opens its port. Other typed text names a device: a
    // path, or a name under /dev; whatever names no serial line fails like a device that won't open.
    const int position = ComboBox1->ItemIndex();
    const bool known = position >= 0 && position < static_cast<int>(PortNames.size());
    const std::string device =
        known ? PortNames[static_cast<std::size_t>(position)] : TypedDevice(*ComboBox1);
    const bool openWaitedBefore = ::PortOpening(Port);
    if (!device.empty() && OpenPort(device)) {
        ComboBox1->SetEnabled(false);
        return;
    }
    if (!openWaitedBefore && ::PortOpening(Port)) {
        // Its device is slow to answer: the result comes later (OpenFinished), and the window goes on.
        ComboBox1->SetEnabled(false);
        return;
    }
    // Under the box's text, why: the port's reason as standard error gives it.
    const std::string why =
        device.empty() ? "the port selector names no port or device" : Port.NotOpenReason();
    Application->MessageBox("打开串口失败!", Caption(), MB_OK, why);
}

void TForm1::OpenFinished(bool opened) {
    ComboBox1->SetEnabled(!PortInUse(Port));
    if (!opened)
        Application->MessageBox("打开串口失败!", Caption(), MB_OK, Port.NotOpenReason());
}

void TForm1::Button6Click(TObject* /*Sender*/) {
    // A port whose device is away is closed as an open one is: it stops looking for the device. An open
    // that still waits is abandoned.
    if (!PortInUse(Port))
        return;
    ClosePort(Port);
    ComboBox1->SetEnabled(true);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    StateSettings settings;
    settings.Host = ReadFieldByte(*Edit1);
    settings.Remote = ReadFieldByte(*Edit2);
    settings.Model = ReadFieldByte(*Edit3);
    settings.Temperature = ComboBox4->ItemIndex();
    settings.Power = ComboBox3->ItemIndex();
    settings.Mode = ComboBox2->ItemIndex();
    settings.Direction = ComboBox6->ItemIndex();
    settings.Fan = ComboBox5->ItemIndex();
    SendFrame(BuildStateFrame(settings));
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    SendQuery(CMD_GET_SETTINGS);
}

void TForm1::Button3Click(TObject* /*Sender*/) {
    SendQuery(CMD_GET_VERSION);
}

void TForm1::Button5Click(TObject* /*Sender*/) {
    ClearLog(Log);
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
    ReceiveTick(Port, Log);
}

void TForm1::SendQuery(std::uint8_t command) {
    const std::uint8_t host = ReadFieldByte(*Edit1);
    const std::uint8_t remote = ReadFieldByte(*Edit2);
    SendFrame(BuildQueryFrame(host, remote, command));
}

bool TForm1::OpenPort(std::string_view name) {
    return OpenSerialPort(Port, name);
}

void TForm1::SendFrame(const CommandFrame& frame) {
    // Refused with no port open, and as well while the port is opening or away or when this write finds
    // its device gone: nothing is logged then, for nothing went out.
    if (TransmitFrame(Port, Log, frame))
        return;
    // A port in use but not open (opening or away) says why under the text; a port plainly closed needs
    // no more words.
    ShowMessage("请打开COM口.", PortInUse(Port) ? Port.NotOpenReason() : std::string());
}
