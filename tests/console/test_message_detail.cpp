// A box's smaller second text: why something failed, under the text the box always shows. It reaches the
// presenter exactly and the real box shows it as plain text under its unchanged caption, icon, button and
// text; a box without one shows none.
#include "Dialogs.h"
#include "Forms.h"
#include "QtMessagePresenter.h"
#include "RecordingPresenter.h"
#include "WaitUntil.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The box's label that shows text, or null.
QLabel* LabelShowing(QMessageBox& box, const QString& text) {
    for (auto* label : box.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

struct DetailCase {
    const char* Name;
    std::string Detail;
};

TEST(MessageDetail, ReachesThePresenterExactlyAndShowsAsPlainTextUnderTheText) {
    const std::string fifo =
        (std::filesystem::temp_directory_path() / ("acprobe-detail-fifo-" + std::to_string(getpid())))
            .string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // nobody writes to it: reading it would block for ever
    const std::vector<DetailCase> cases{
        {"a reason", "cannot open /dev/ttyS1: No such file or directory"},
        {"markup in a device's name", "cannot open /dev/<b>x</b>: No such file or directory"},
        {"an image from a FIFO", "cannot open <img src='" + fifo + "'>: not a serial line"},
        {"a line break", "cannot open /dev/a\nb: No such file or directory"},
        {"a long reason", "cannot open /dev/" + std::string(1000, 'x') + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingPresenter messages;
        Application->MessageBox("打开串口失败!", "acprobe", MB_OK, c.Detail);
        ShowMessage("请打开COM口.", c.Detail);
        ASSERT_EQ(messages.Shown.size(), 2U);
        const std::vector<std::pair<std::string, std::string>> expected{{"acprobe", "打开串口失败!"},
                                                                        {ApplicationTitle(), "请打开COM口."}};
        for (std::size_t i = 0; i < 2; ++i) {
            const MessageRequest& request = messages.Shown[i];
            EXPECT_EQ(request.Caption, expected[i].first);
            EXPECT_EQ(request.Text, expected[i].second);
            EXPECT_EQ(request.DisplayText, expected[i].second);
            EXPECT_EQ(request.Icon, MessageIcon::None);
            EXPECT_EQ(request.Detail, c.Detail);
            EXPECT_EQ(request.DisplayDetail, MessageDetail(c.Detail));

            auto box = CreateMessageBox(request);
            box->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
            EXPECT_EQ(box->windowTitle().toStdString(), request.Caption);
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->text().toStdString(), request.Text);
            EXPECT_EQ(box->informativeText().toStdString(), request.DisplayDetail);
            QLabel* detail = LabelShowing(*box, box->informativeText());
            ASSERT_NE(detail, nullptr) << "the detail is not shown";
            EXPECT_EQ(detail->textFormat(), Qt::PlainText);
            EXPECT_NE(detail, LabelShowing(*box, box->text()));
        }
    }
    unlink(fifo.c_str());
}

// The safe form of a detail: its characters as they are, control characters as their pictures, the middle of
// a long one left out, all of it isolated so that it cannot reorder the box's text.
TEST(MessageDetail, IsShownAsOutsideTextUpToItsLimit) {
    EXPECT_EQ(MessageDetail(""), "");
    EXPECT_EQ(MessageDetail("held by <b>x</b>"), "\u2068held by <b>x</b>\u2069");
    EXPECT_EQ(MessageDetail("a\nb"), "\u2068a\u240Ab\u2069");
    const std::string shown = MessageDetail(std::string(1000, 'x'));
    EXPECT_EQ(shown, "\u2068" + std::string(MESSAGE_DETAIL_SHOWN_CHARACTERS / 2, 'x') + "\u2026" +
                         std::string(
                             MESSAGE_DETAIL_SHOWN_CHARACTERS - MESSAGE_DETAIL_SHOWN_CHARACTERS / 2 - 1, 'x') +
                         "\u2069");
}

TEST(MessageDetail, ABoxWithoutOneShowsNone) {
    RecordingPresenter messages;
    Application->MessageBox("打开串口失败!", "acprobe", MB_OK);
    ShowMessage("请打开COM口.");
    ASSERT_EQ(messages.Shown.size(), 2U);
    for (const MessageRequest& request : messages.Shown) {
        EXPECT_EQ(request.Detail, "");
        EXPECT_EQ(request.DisplayDetail, "");
        auto box = CreateMessageBox(request);
        EXPECT_EQ(box->informativeText(), QString());
        EXPECT_EQ(box->findChildren<QLabel*>().size(), 2) << "a label besides the icon and the text";
    }
}

} // namespace
