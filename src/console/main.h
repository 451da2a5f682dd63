// The main window: the operator's fields and lists, the three commands, the port and the traffic log.
#pragma once

#include "CommandFrame.h"
#include "Controls.h"
#include "Forms.h"
#include "MemoLogText.h"
#include "SerialPort.h"

#include <string_view>

class TForm1 : public TForm {
public: // the published controls, in the order the window declares them
    PUBLISHED_CONTROL(TEdit, Edit1);
    PUBLISHED_CONTROL(TEdit, Edit2);
    PUBLISHED_CONTROL(TLabel, Label1);
    PUBLISHED_CONTROL(TLabel, Label2);
    PUBLISHED_CONTROL(TButton, Button1);
    PUBLISHED_CONTROL(TLabel, Label9);
    PUBLISHED_CONTROL(TEdit, Edit3);
    PUBLISHED_CONTROL(TComboBox, ComboBox2);
    PUBLISHED_CONTROL(TComboBox, ComboBox3);
    PUBLISHED_CONTROL(TComboBox, ComboBox4);
    PUBLISHED_CONTROL(TComboBox, ComboBox5);
    PUBLISHED_CONTROL(TComboBox, ComboBox6);
    PUBLISHED_CONTROL(TLabel, Label10);
    PUBLISHED_CONTROL(TLabel, Label11);
    PUBLISHED_CONTROL(TLabel, Label12);
    PUBLISHED_CONTROL(TLabel, Label13);
    PUBLISHED_CONTROL(TLabel, Label14);
    PUBLISHED_CONTROL(TButton, Button2);
    PUBLISHED_CONTROL(TButton, Button3);
    PUBLISHED_CONTROL(TMemo, Memo1);
    PUBLISHED_CONTROL(TComboBox, ComboBox1);
    PUBLISHED_CONTROL(TButton, Button4);
    PUBLISHED_CONTROL(TTimer, Timer1);
    PUBLISHED_CONTROL(TButton, Button5);
    PUBLISHED_CONTROL(TLabel, Label3);
    PUBLISHED_CONTROL(TButton, Button6);

private:
    SerialPort Port;         // PortOverlapped, then PortHandle (null while no port is open)
    MemoLogText Log{*Memo1}; // the traffic log: the text of Memo1

public: // the published handlers
    PUBLISHED_HANDLER(TForm1, Button4Click);
    PUBLISHED_HANDLER(TForm1, Button1Click);
    PUBLISHED_HANDLER(TForm1, Timer1Timer);
    PUBLISHED_HANDLER(TForm1, FormCreate);
    PUBLISHED_HANDLER(TForm1, Button2Click);
    PUBLISHED_HANDLER(TForm1, Button3Click);
    PUBLISHED_HANDLER(TForm1, Button5Click);
    PUBLISHED_HANDLER(TForm1, Button6Click);

    TForm1();
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The open port's handle, or null while none is open (or its device is away).
    HANDLE PortHandle() const { return Port.PortHandle(); }
    // The traffic log, written as the program writes it.
    LogText& TrafficLog() { return Log; }
    // True while the port's device is away.
    bool PortAway() const { return Port.State() == PortState::Away; }
    // True while an open the operator asked for still waits for its device.
    bool PortOpening() const { return ::PortOpening(Port); }
    // Why the port is not open now, as standard error said it; empty when it is, or was closed.
    std::string PortNotOpenReason() const { return Port.NotOpenReason(); }
    // The port's whole state, to look at.
    const SerialPort& PortObject() const { return Port; }

private:
    bool OpenPort(std::string_view name);
    // An open that waited finished: the selector follows the port, and a failure is shown as at once.
    void OpenFinished(bool opened);
    void SendFrame(const CommandFrame& frame);
    void SendQuery(std::uint8_t command);
};

extern TForm1* Form1;
