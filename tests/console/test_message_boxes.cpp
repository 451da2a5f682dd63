// What the operator sees when a field holds hostile text: the real window reports the bad field, and the
// real box shows exactly its characters, as plain text, without letting them reorder the message or push
// the box off the screen.
#include "MainWindowFixture.h"
#include "QtMessagePresenter.h"
#include "SysUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace {

const QString FSI = QStringLiteral("\u2068");
const QString PDI = QStringLiteral("\u2069");
const QString MESSAGE_END = QStringLiteral("' is not a valid integer value.");

// A FIFO nobody writes to: reading it blocks for ever.
class Fifo {
public:
    Fifo() {
        Folder = std::filesystem::temp_directory_path() / ("acprobe-fifo-" + std::to_string(getpid()));
        std::filesystem::create_directories(Folder);
        Path = (Folder / "never-written").string();
        mkfifo(Path.c_str(), 0600);
    }
    ~Fifo() { std::filesystem::remove_all(Folder); }
    std::filesystem::path Folder;
    std::string Path;
};

struct HostileFieldCase {
    const char* Name;
    QString Field;
    QString ShownField; // between the quotes in the box, inside the isolate; empty: the field as it is
};

// The label of the box that carries its message.
QLabel* MessageLabel(QMessageBox& box) {
    for (auto* label : box.findChildren<QLabel*>())
        if (label->text() == box.text())
            return label;
    return nullptr;
}

TEST_F(MainWindowTest, ABadFieldsBoxShowsExactlyItsTextAndStaysOnScreen) {
    const Fifo fifo;
    const QString img = QStringLiteral("<img src='%1'>").arg(QString::fromStdString(fifo.Path));
    const QString longField(100000, QChar('9'));
    const std::vector<HostileFieldCase> cases{
        {"markup", "<b>x</b>", ""},
        {"an image from a FIFO", img, ""},
        {"an image from an endless device", "<img src='/dev/zero'>", ""},
        {"an entity", "&lt;", ""},
        {"a NUL", QString("1") + QChar(0) + "2", QString("1") + QChar(0x2400) + "2"},
        {"a right-to-left override", QStringLiteral("\u202eabc"), ""},
        {"an over-long text", longField, QString(30, '9') + QChar(0x2026) + QString(29, '9')},
    };
    const QRect screen = Window->Widget()->screen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Shown.clear();
        static_cast<QLineEdit*>(Window->Edit1->Widget())->setText(c.Field);
        Click(Window->Button1);
        ASSERT_EQ(Messages.Shown.size(), 1u);
        const MessageRequest& request = Messages.Shown[0];
        EXPECT_TRUE(request.Text == "'" + c.Field.toStdString() + "' is not a valid integer value.")
            << "the message itself does not keep the field's text exactly";

        auto box = CreateMessageBox(request);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(),
                  "'" + FSI + (c.ShownField.isEmpty() ? c.Field : c.ShownField) + PDI + MESSAGE_END);
        QLabel* label = MessageLabel(*box);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_LE(box->frameGeometry().width(), screen.width());
        EXPECT_LE(box->frameGeometry().height(), screen.height());

        // The words after the field still run left to right, whatever the field holds.
        QTextLayout layout(box->text(), label->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const int is = static_cast<int>(box->text().lastIndexOf("is not"));
        const int valid = static_cast<int>(box->text().lastIndexOf("valid"));
        EXPECT_LT(layout.lineAt(0).cursorToX(is), layout.lineAt(0).cursorToX(valid));
    }
}

// The application's error display: the message with one "." at its end, under the application's title.
TEST_F(MainWindowTest, AnExceptionIsShownWithOneFullStopUnderTheTitle) {
    struct StopCase {
        std::string Message;
        std::string Shown;
    };
    const std::vector<StopCase> cases{
        {"Port lost", "Port lost."},
        {"Port lost.", "Port lost."},
        {"", "."},
        {"Ends in an ellipsis...", "Ends in an ellipsis..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        Messages.Shown.clear();
        Application->ShowException(Exception(c.Message));
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Text, c.Shown);
        EXPECT_EQ(Messages.Shown[0].DisplayText, c.Shown);
        EXPECT_EQ(Messages.Shown[0].Caption, SUITE_TITLE);
        EXPECT_EQ(Messages.Shown[0].Icon, MessageIcon::Error);
    }
}

} // namespace
