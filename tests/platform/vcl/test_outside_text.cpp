/*
 * Pins down how text from outside the program is made fit to show, in three stages. The first test
 * calls DisplayOutsideText directly on tables of raw and expected strings. The next two check that
 * an exception keeps its raw argument in Message() while DisplayMessage() carries the cleaned,
 * isolated form. The last feeds DisplayMessage() to TerminalText, which must drop the directional
 * marks again.
 */
#include "OutsideText.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string FSI = "\u2068";
const std::string PDI = "\u2069";

// Expected values wrap the text here, so a table row shows only what happens inside the isolate.
std::string Isolated(const std::string& text) {
    return FSI + text + PDI;
}

struct ShownCase {
    const char* Name;
    std::string Text;
    std::string Shown;
};

TEST(DisplayOutsideText, ShowsEveryCharacterIsolatedAndShort) {
    // Sixty characters is the longest text kept whole. The 65-character row keeps 30 from the
    // front and 29 from the end, which with the ellipsis makes 60 again.
    const std::string sixty(60, 'x');
    const std::vector<ShownCase> cases{
        {"plain text", "abc", Isolated("abc")},
        {"empty", "", Isolated("")},
        {"markup stays characters", "<b>x</b>", Isolated("<b>x</b>")},
        {"Chinese", "主机", Isolated("主机")},
        {"NUL in the middle", std::string("a\0b", 3), Isolated("a\u2400b")},
        {"line breaks and escape", "a\r\n\x1b[2J", Isolated("a\u240d\u240a\u241b[2J")},
        {"delete and a C1 control", "\x7f\xc2\x85", Isolated("\u2421\ufffd")},
        {"line separator", "a\u2028b", Isolated("a\u2424b")},
        {"malformed UTF-8", "a\xff\xc3(", Isolated("a\ufffd\ufffd(")},
        {"overlong encoding", "\xc0\xaf", Isolated("\ufffd\ufffd")},
        {"encoded surrogate", "\xed\xa0\x80", Isolated("\ufffd\ufffd\ufffd")},
        {"right-to-left override stays inside", "\u202eabc", Isolated("\u202eabc")},
        {"a stray isolate end cannot close ours", "\u2069\u202eabc", Isolated("\u202eabc")},
        {"an isolate left open is closed", "\u2067abc", Isolated("\u2067abc" + PDI)},
        {"sixty characters are kept", sixty, Isolated(sixty)},
        {"a longer text loses its middle", std::string(30, 'a') + "MIDDLE" + std::string(29, 'z'),
         Isolated(std::string(30, 'a') + "\u2026" + std::string(29, 'z'))},
        {"shortening counts characters, not bytes", std::string(100000, 'x') + "主",
         Isolated(std::string(30, 'x') + "\u2026" + std::string(28, 'x') + "主")},
    };
    for (const auto& c : cases) {
        // Names the failing row, since every row shares one assertion.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DisplayOutsideText(c.Text), c.Shown);
    }
}

TEST(FormattedException, KeepsTheArgumentExactlyAndShowsItSafely) {
    // The explicit length keeps the NUL, where a bare literal would stop after "<b>".
    const std::string field("<b>\0x", 5);
    const EConvertError error("'%s' is not a valid integer value", {field});
    EXPECT_EQ(error.Message(), "'" + field + "' is not a valid integer value");
    EXPECT_EQ(error.DisplayMessage(), "'" + Isolated("<b>\u2400x") + "' is not a valid integer value");
}

TEST(FormattedException, APlainMessageIsShownAsItStands) {
    // With no argument list, "%s" must survive as literal text.
    const Exception error("100%s sure");
    EXPECT_EQ(error.Message(), "100%s sure");
    EXPECT_EQ(error.DisplayMessage(), "100%s sure");
}

} // namespace

TEST(TerminalText, ShowsTheOutsideTextWithoutDirectionalMarks) {
    const std::vector<ShownCase> cases{
        {"the isolate around the text goes", "display ':99' gone", "display ':99' gone"},
        {"escape stays a picture", "\x1b[2J", "\u241b[2J"},
        {"an override inside goes too", "\u202eabc\u200f", "abc"},
        {"isolates of its own go", "\u2067abc\u2066x\u2069", "abcx"},
        {"Chinese stays", "主机\u061c", "主机"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Going through a formatted message also proves that the fixed words around the argument
        // survive.
        const EConvertError error("before '%s' after", {c.Text});
        EXPECT_EQ(TerminalText(error.DisplayMessage()), "before '" + c.Shown + "' after");
    }
}
