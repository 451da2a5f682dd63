// A paste of 10 MB into a field held the window for seconds and kept hundreds of megabytes after the field
// was set back. Each field and the port selector takes the whole text, the window answers at once, the
// conversion reads the whole text with its usual message, and the memory goes back once the text has gone.
// Run with the sanitizer's quarantine off (CMakeLists.txt), so that freed memory is given back as it is in
// the program.
#include "MainWindowFixture.h"

#include "FieldEdit.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>

#include <fstream>
#include <unistd.h>

namespace {

constexpr std::size_t PASTE_BYTES = 10'000'000;

// The window answers a paste when it has handled the key and runs the next event it is given. A paste
// that lays the whole text out held the window for seconds; the bound is far above what a paste takes
// now (tens of milliseconds in this build), so that a busy machine does not make it fail.
constexpr qint64 ANSWER_MS = 1000;

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct FieldCase {
    const char* Name;
    TEdit* TForm1::*Edit; // null: the port selector
};

class FieldPasteTest : public MainWindowTest {
protected:
    QLineEdit* LineOf(const FieldCase& c) const {
        if (c.Edit != nullptr)
            return static_cast<QLineEdit*>((Window->*c.Edit)->Widget());
        return static_cast<QComboBox*>(Window->ComboBox1->Widget())->lineEdit();
    }
    std::string TextOf(const FieldCase& c) const {
        return c.Edit != nullptr ? (Window->*c.Edit)->Text() : Window->ComboBox1->Text();
    }

    // Pastes text with the operator's keys, and says how long the window took to handle them and to run
    // its next event.
    qint64 PasteInto(QLineEdit* line, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        line->setFocus();
        line->selectAll();
        QElapsedTimer answer;
        bool answered = false;
        answer.start();
        QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
        QTimer::singleShot(0, [&] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, WAIT_MS));
        return answer.elapsed();
    }
};

const FieldCase FIELDS[] = {{"host address", &TForm1::Edit1},
                            {"remote-controller address", &TForm1::Edit2},
                            {"model", &TForm1::Edit3},
                            {"port selector", nullptr}};

TEST_F(FieldPasteTest, TenMegabytesGoInWholeTheWindowAnswersAndTheMemoryGoesBack) {
    const std::string big(PASTE_BYTES, '7');
    const QString bigText = QString::fromStdString(big);
    for (const FieldCase& c : FIELDS) {
        SCOPED_TRACE(c.Name);
        QLineEdit* line = LineOf(c);
        PasteInto(line, "1"); // the clipboard and the key's path once, before the memory is counted
        QGuiApplication::clipboard()->clear();
        const std::size_t before = ResidentBytes();

        const qint64 took = PasteInto(line, bigText);
        EXPECT_LT(took, ANSWER_MS) << "the window answered the paste after " << took << " ms";
        EXPECT_TRUE(TextOf(c) == big) << "the field holds " << TextOf(c).size() << " bytes";
        EXPECT_LE(line->text().size(), FIELD_SHOWN_UNITS) << "the edit lays out the whole text";
        QGuiApplication::clipboard()->clear();
        // The field's text, and little more: the toolkit's edit kept an undo step per character.
        EXPECT_LT(ResidentBytes(), before + 4 * PASTE_BYTES);

        line->selectAll();
        QTest::keyClicks(line, "0");
        EXPECT_EQ(TextOf(c), "0");
        EXPECT_LT(ResidentBytes(), before + PASTE_BYTES / 2) << "the paste's memory was kept";
    }
}

// The conversion reads the whole pasted text, with its usual message (the box shows the text shortened).
TEST_F(FieldPasteTest, ALongPastedFieldIsReadWholeByTheConversion) {
    for (const std::string& pasted : {std::string(PASTE_BYTES, '7'), "1" + std::string(PASTE_BYTES, '0')}) {
        PasteInto(LineOf(FIELDS[0]), QString::fromStdString(pasted));
        Messages.Shown.clear();
        Click(Window->Button1);
        ASSERT_EQ(Messages.Shown.size(), 1U);
        EXPECT_TRUE(Messages.Shown[0].Text == "'" + pasted + "' is not a valid integer value.")
            << Messages.Shown[0].Text.size() << " bytes";
        EXPECT_LT(Messages.Shown[0].DisplayText.size(), 200U);
    }
    // Leading zeros make a long text that is still a number.
    PasteInto(LineOf(FIELDS[0]), QString::fromStdString(std::string(PASTE_BYTES, '0') + "31"));
    Messages.Shown.clear();
    Click(Window->Button1);
    ASSERT_EQ(Messages.Shown.size(), 1U);
    EXPECT_EQ(Messages.Shown[0].Text, "请打开COM口.") << "the field was not read as 31";
}

struct EditCase {
    const char* Name;
    std::function<void(QLineEdit*)> Keys;
    std::function<std::string(const std::string&)> Expected;
};

// What the operator does to the shown text happens to the whole: the head and the tail stand for
// themselves, "…" for the middle.
TEST_F(FieldPasteTest, EditingAnElidedFieldEditsTheWholeText) {
    const std::string big = std::string(5000, 'a') + std::string(5000, 'b') + std::string(5000, 'c');
    const std::vector<EditCase> cases{
        {"a character typed at the start",
         [](QLineEdit* l) {
             QTest::keyClick(l, Qt::Key_Home);
             QTest::keyClicks(l, "x");
         },
         [](const std::string& t) { return "x" + t; }},
        {"the last character deleted",
         [](QLineEdit* l) {
             QTest::keyClick(l, Qt::Key_End);
             QTest::keyClick(l, Qt::Key_Backspace);
         },
         [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        {"the ellipsis deleted with the middle",
         [](QLineEdit* l) {
             QTest::keyClick(l, Qt::Key_Home);
             for (int i = 0; i < FIELD_SHOWN_UNITS / 2 + 1; ++i)
                 QTest::keyClick(l, Qt::Key_Right);
             QTest::keyClick(l, Qt::Key_Backspace);
         },
         [](const std::string& t) {
             return t.substr(0, FIELD_SHOWN_UNITS / 2) +
                    t.substr(t.size() - (FIELD_SHOWN_UNITS - FIELD_SHOWN_UNITS / 2 - 1));
         }},
        {"everything selected and replaced",
         [](QLineEdit* l) {
             l->selectAll();
             QTest::keyClicks(l, "12");
         },
         [](const std::string&) { return std::string("12"); }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QLineEdit* line = LineOf(FIELDS[1]);
        PasteInto(line, QString::fromStdString(big));
        ASSERT_EQ(Window->Edit2->Text(), big);
        c.Keys(line);
        EXPECT_TRUE(Window->Edit2->Text() == c.Expected(big)) << Window->Edit2->Text().size() << " bytes";
    }
    // Copying takes the whole of what is selected, not the shown "…".
    QLineEdit* line = LineOf(FIELDS[1]);
    PasteInto(line, QString::fromStdString(big));
    line->selectAll();
    QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == big);
}

} // namespace
