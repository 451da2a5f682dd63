// The log memo as the window makes it, shown at the size of the log pane: the log writes to the control
// (TMemo) as the window's traffic log does, the operator works its widget.
#pragma once

#include "Controls.h"
#include "MemoLogText.h"
#include "MemoView.h"
#include "TrafficLog.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr int WAIT_MS = static_cast<int>(WAIT_LIMIT.count()); // the suites' one wait limit

// One received frame per line, as the traffic log writes it.
void AppendFrames(LogText& log, int frames) {
    for (int i = 0; i < frames; ++i) {
        BeginLogEntry(log, RX_PREFIX);
        for (const std::uint8_t b : {0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B})
            AppendLogByte(log, b);
    }
}

// The log memo as the window makes it: the log writes to the control, the operator works the widget.
constexpr ControlDesign MEMO_DESIGN{.Name = "Memo1",
                                    .Kind = ControlKind::Memo,
                                    .Width = 329,
                                    .Height = 465,
                                    .TabOrder = 0,
                                    .ScrollBars = TScrollStyle::Both,
                                    .WordWrap = true};

// A memo at the size of the log pane, on screen.
class ShownMemo : public ::testing::Test {
protected:
    void SetUp() override {
        Memo.resize(329, 465);
        Memo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Memo, WAIT_MS));
    }

    // Lets the appends reach the view and paints it.
    void Settle() {
        QCoreApplication::processEvents();
        Memo.Settle();
        Memo.viewport()->repaint();
    }

    void Focus() {
        Memo.activateWindow();
        Memo.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Memo.hasFocus(); }, WAIT_MS));
    }

    QScrollBar& Bar() { return *Memo.verticalScrollBar(); }

    TMemo Control{MEMO_DESIGN, nullptr};
    MemoView& Memo = Control.View();
    MemoLogText Log{Control};
};

} // namespace
