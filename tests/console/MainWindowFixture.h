// The real main window, offscreen, with a recording message presenter; driven through its controls.
#pragma once

#include "LayerWiring.h"
#include "RecordingPresenter.h"
#include "WaitUntil.h"
#include "main.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The suites' one wait limit, as Qt's waits take it.
inline constexpr int WAIT_MS = static_cast<int>(WAIT_LIMIT.count());

// The application's title in this suite: the test program's file name, lower-cased after its first
// character. Message boxes carry it as their caption.
inline constexpr const char* SUITE_TITLE = "test_console";

// The layers tied together as the program ties them as it starts.
class LayersConnected : public ::testing::Environment {
public:
    void SetUp() override { ConnectLayers(); }
};
inline ::testing::Environment* const LAYERS_CONNECTED =
    ::testing::AddGlobalTestEnvironment(new LayersConnected);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(Form1);
        Window = Form1;
        Window->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window->Widget()));
    }

    void TearDown() override {
        Application->DestroyForms();
        Form1 = nullptr;
    }

    // Points the program's COM2 at path before the port is opened.
    static void RouteCom2(const std::string& path) { setenv("ACPROBE_COM2", path.c_str(), 1); }

    void Click(TButton* button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }

    // Clicks "打开端口" and lets an open that outlasts the window's short wait (a busy machine, the
    // sanitizers) finish, as the window does when its result comes.
    void ClickOpen() {
        Click(Window->Button4);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->PortOpening(); }, WAIT_MS));
    }

    // The operator moves a list's selection with the keyboard, as from a focused list.
    void PressInList(TComboBox* list, Qt::Key key) {
        list->Widget()->setFocus();
        QTest::keyClick(list->Widget(), key);
    }

    void TypeInto(TEdit* edit, const QString& text) {
        edit->SetText("");
        QTest::keyClicks(edit->Widget(), text);
    }

    std::string Log() const { return Window->Memo1->Text(); }

    // Lets the window's receive timer fire count more times.
    bool WaitForTicks(int count) {
        auto* timer = Window->Widget()->findChild<QTimer*>("Timer1");
        if (!timer)
            return false;
        QSignalSpy ticks(timer, &QTimer::timeout);
        return QTest::qWaitFor([&] { return ticks.count() >= count; }, WAIT_MS);
    }

    bool WaitForLog(const std::string& tail) {
        return QTest::qWaitFor([&] { return Log().ends_with(tail); }, WAIT_MS);
    }

    RecordingPresenter Messages;
    TForm1* Window = nullptr;
};
