// The main window: the operator's fields and lists, the three commands, the port and the traffic log.
#pragma once

#include "CommandFrame.h"
#include "Controls.h"
#include "Forms.h"
#include "SerialPort.h"

class TForm1 : public TForm {
public: // the published controls, in the order the window declares them
    TEdit* Edit1;
    TEdit* Edit2;
    TLabel* Label1;
    TLabel* Label2;
    TButton* Button1;
    TLabel* Label9;
    TEdit* Edit3;
    TComboBox* ComboBox2;
    TComboBox* ComboBox3;
    TComboBox* ComboBox4;
    TComboBox* ComboBox5;
    TComboBox* ComboBox6;
    TLabel* Label10;
    TLabel* Label11;
    TLabel* Label12;
    TLabel* Label13;
    TLabel* Label14;
    TButton* Button2;
    TButton* Button3;
    TMemo* Memo1;
    TComboBox* ComboBox1;
    TButton* Button4;
    TTimer* Timer1;
    TButton* Button5;
    TLabel* Label3;
    TButton* Button6;

private:
    SerialPort Port; // PortOverlapped, then PortHandle (null while no port is open)

public: // the published handlers
    void Button4Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void FormCreate(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Button6Click(TObject* Sender);

    TForm1();

    // The open port's handle, or null while none is open.
    HANDLE PortHandle() const { return Port.PortHandle; }

private:
    bool OpenPort(const char* name);
    void SendFrame(const CommandFrame& frame);
    void SendQuery(std::uint8_t command);
};

extern TForm1* Form1;
