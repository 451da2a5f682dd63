// The memo's line store and its UTF-8 helpers, which need no toolkit: the log's text rules, edits
// small and large against a plain list of lines, and places counted as the toolkit counts them.
#include "LineStore.h"
#include "RepeatedText.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The break goes before each line but the first, so n lines give n - 1 breaks: {"a", ""} becomes
// "a\n", and the single empty line becomes the empty text.
std::string JoinModel(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// The store against a plain list of lines, through appends and edits big and small, with enough text
// for many chunks.
TEST(LineStoreModel, MatchesAPlainListOfLinesThroughAppendsAndEdits) {
    LineStore store;
    // An empty store counts one empty line, so the model starts with one too; back() also relies
    // on the model never being empty.
    std::vector<std::string> model{""};
    // The fixed seed makes a failing step come back on the next run with the same standard
    // library.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for zero; that is why
    // callers picking a place in a line that may be empty pass its size plus one.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto append = [&] {
        const std::string piece = Repeat(pick(2) ? "7E " : "收", static_cast<int>(pick(20)) + 1);
        store.Append(piece);
        model.back() += piece;
    };
    const auto lineBreak = [&] {
        store.AppendLineBreak();
        model.emplace_back();
    };
    const auto replace = [&] {
        const std::size_t fromLine = pick(model.size());
        // One edit in ten may reach up to 2999 lines further, enough to swallow whole chunks; the
        // others stay within two lines. The next line stops the range at the last line.
        const std::size_t span = pick(10) == 0 ? pick(3000) : pick(3);
        const std::size_t toLine = std::min(model.size() - 1, fromLine + span);
        // Byte offsets at character starts: the lines hold "7E " and the three-byte "收".
        const auto charStart = [&](const std::string& line, std::size_t at) {
            // Steps back over continuation bytes (10xxxxxx): offset 2 in "收" becomes 0. The line's
            // size is left alone, being a boundary already and having no byte to look at.
            while (at > 0 && at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
                --at;
            return at;
        };
        const std::size_t fromByte = charStart(model[fromLine], pick(model[fromLine].size() + 1));
        // Within one line the end is picked from fromByte onwards. Rounding it down cannot take it
        // before fromByte, which is a character start itself, so the range is never reversed.
        const std::size_t toByte =
            fromLine == toLine
                ? charStart(model[toLine], fromByte + pick(model[toLine].size() - fromByte + 1))
                : charStart(model[toLine], pick(model[toLine].size() + 1));
        static const char* const TEXTS[] = {"", "x", "ab\ncd", "\n", "\n\n"};
        const std::string text = TEXTS[pick(5)];
        store.Replace(static_cast<LineStore::Index>(fromLine), fromByte,
                      static_cast<LineStore::Index>(toLine), toByte, text);
        // The model's version of the edit: what precedes the range, the new text and what follows
        // it become one string, which is then cut at its line feeds. It has to be built before the
        // old lines are erased below.
        const std::string joined = model[fromLine].substr(0, fromByte) + text + model[toLine].substr(toByte);
        std::vector<std::string> pieces;
        for (std::size_t at = 0;;) {
            // The piece after the last line feed is kept even when empty, so there is always at
            // least one: "x" gives one piece, and "\n\n" put into an empty line gives three empty
            // ones.
            const std::size_t lf = joined.find('\n', at);
            pieces.push_back(joined.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
            if (lf == std::string::npos)
                break;
            at = lf + 1;
        }
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(fromLine),
                    model.begin() + static_cast<std::ptrdiff_t>(toLine) + 1);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(fromLine), pieces.begin(), pieces.end());
    };

    // Builds 20001 lines before the first edit, the last one empty.
    for (int i = 0; i < 20000; ++i) {
        append();
        lineBreak();
    }
    for (int step = 0; step < 3000; ++step) {
        // Of ten steps about six replace, two append and two break the line, so appends keep
        // landing on a last line that edits have just changed.
        const std::size_t action = pick(10);
        if (action < 6)
            replace();
        else if (action < 8)
            append();
        else
            lineBreak();
        ASSERT_EQ(store.LineCount(), static_cast<LineStore::Index>(model.size())) << "step " << step;
        // Comparing the full text after each step would be slow, so twenty random lines are
        // sampled. The last line is checked each time because appends depend on it, and the full
        // text is compared once at the end.
        for (int probe = 0; probe < 20; ++probe) {
            const std::size_t line = pick(model.size());
            ASSERT_EQ(store.Line(static_cast<LineStore::Index>(line)), model[line])
                << "step " << step << " line " << line;
        }
        ASSERT_EQ(store.Line(store.LineCount() - 1), model.back()) << "step " << step;
    }
    EXPECT_EQ(store.Joined("\n"), JoinModel(model));

    // Clearing goes back to one empty line, not to zero lines.
    store.Clear();
    EXPECT_EQ(store.LineCount(), 1);
    EXPECT_EQ(store.Joined("\r\n"), "");
}

// ---- The log's text as it arrives ----

struct IntakeCase {
    const char* Name;
    std::vector<std::string> Pieces; // each through AppendText; "|" alone: a line break added
    std::string Expected;            // the lines joined by CR LF
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would dump the raw bytes of the case.
void PrintTo(const IntakeCase& c, std::ostream* os) {
    *os << c.Name;
}

class Intake : public ::testing::TestWithParam<IntakeCase> {};

// Checks the counts against the joined text, so a store that keeps the right bytes but miscounts
// while splitting or repairing still fails.
TEST_P(Intake, KeepsTheTextAndCountsItsLinesAndCharacters) {
    const IntakeCase& c = GetParam();
    LineStore store;
    for (const std::string& piece : c.Pieces) {
        if (piece == "|")
            store.AppendLineBreak();
        else
            store.AppendText(piece);
    }
    EXPECT_EQ(store.Joined("\r\n"), c.Expected);
    std::size_t breaks = 0;
    // Going on two bytes after each find keeps pairs apart: "a\r\n\r\nb" has two breaks and so
    // three lines.
    for (std::size_t at = c.Expected.find("\r\n"); at != std::string::npos;
         at = c.Expected.find("\r\n", at + 2))
        ++breaks;
    EXPECT_EQ(store.LineCount(), static_cast<LineStore::Index>(breaks + 1));
    // Joined without a separator, because Utf16Count leaves line breaks out.
    std::string withoutBreaks = store.Joined("");
    EXPECT_EQ(store.Utf16Count(), utf8::Utf16Length(withoutBreaks));
}

// A CR that ends a piece breaks the line at once, so an LF opening the next piece is a second
// break: "a\r" then "\nb" gives three lines, where "\r\n" in one piece gives a single break. Bad
// input costs one replacement character per refused byte, five for C0 AF ED A0 80. Some literals
// are split because a hex escape would otherwise take a following letter such as b as another
// digit.
const IntakeCase INTAKE_CASES[] = {
    {"Nothing", {}, ""},
    {"PiecesJoinOnTheLastLine", {"7E ", "", "01 "}, "7E 01 "},
    {"LineBreakOnEmptyText", {"|"}, "\r\n"},
    {"LineBreakAfterABreak", {"a", "|", "|"}, "a\r\n\r\n"},
    {"CrLfLfAndCrBreakTheLine", {"a\r\nb\nc\rd"}, "a\r\nb\r\nc\r\nd"},
    {"CrAtAPiecesEndThenLf", {"a\r", "\nb"}, "a\r\n\r\nb"},
    {"Chinese", {"收：", "7E "}, "收：7E "},
    {"OutsideTheBasicPlane", {"\xF0\x9F\x98\x80"}, "\xF0\x9F\x98\x80"},
    {"InvalidBytesBecomeReplacementCharacters",
     {"a\xFF"
      "b\xC3"},
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"TruncatedSequenceIsOneReplacementPerByte",
     {"\xE4\xB8"
      "x"},
     "\xEF\xBF\xBD\xEF\xBF\xBD"
     "x"},
    {"OverlongAndSurrogateAreRefused", {"\xC0\xAF\xED\xA0\x80"}, Repeat("\xEF\xBF\xBD", 5)},
    {"LongLineOverManyChunks", {Repeat("7E 01 02 ", 20000)}, Repeat("7E 01 02 ", 20000)},
};

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(LineStore, Intake, ::testing::ValuesIn(INTAKE_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Edits ----

struct EditCase {
    const char* Name;
    std::string Text;
    LineStore::Index FromLine;
    std::size_t FromByte;
    LineStore::Index ToLine;
    std::size_t ToByte;
    std::string Replacement;
    std::string Expected; // lines joined by '\n'
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.Name;
}

class Edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edits, ReplaceTheRangeAndKeepTheCounts) {
    const EditCase& c = GetParam();
    LineStore store;
    store.AppendText(c.Text);
    store.Replace(c.FromLine, c.FromByte, c.ToLine, c.ToByte, c.Replacement);
    ASSERT_EQ(store.Joined("\n"), c.Expected);
    // Recounted from the resulting text, since an edit has to take away the units it removes and
    // add those it brings in.
    EXPECT_EQ(store.Utf16Count(), utf8::Utf16Length(store.Joined("")));
    std::size_t breaks = 0;
    for (const char ch : c.Expected)
        breaks += ch == '\n';
    EXPECT_EQ(store.LineCount(), static_cast<LineStore::Index>(breaks + 1));
}

// Ends with a line feed, so it makes 5000 lines and an empty one after them. It has to stay above
// EDIT_CASES, which copies it while being initialized in order of definition.
const std::string BIG_LINES = Repeat("7E 01 02 03 04 05 06 07 08 09 0A 0B\n", 5000); // many chunks

const EditCase EDIT_CASES[] = {
    {"TypeInsideALine", "abcd", 0, 2, 0, 2, "X", "abXcd"},
    {"DeleteInsideALine", "abcd", 0, 1, 0, 3, "", "ad"},
    {"SplitALine", "abcd", 0, 2, 0, 2, "\n", "ab\ncd"},
    {"JoinTwoLines", "ab\ncd", 0, 2, 1, 0, "", "abcd"},
    {"ReplaceAcrossLinesWithLines", "ab\ncd\nef", 0, 1, 2, 1, "1\n2\n3", "a1\n2\n3f"},
    {"DeleteAChineseCharacter", "收发中文", 0, 3, 0, 6, "", "收中文"},
    {"DeleteAcrossManyChunks", "head\n" + BIG_LINES + "tail", 0, 2, 5001, 2, "", "heil"},
    {"ReplaceAcrossTwoChunks", BIG_LINES, 1000, 3, 3000, 3, "x\ny",
     Repeat("7E 01 02 03 04 05 06 07 08 09 0A 0B\n", 1000) + "7E x\ny01 02 03 04 05 06 07 08 09 0A 0B\n" +
         Repeat("7E 01 02 03 04 05 06 07 08 09 0A 0B\n", 1999)},
    {"PasteManyLinesIntoOne", "ab", 0, 1, 0, 1, BIG_LINES, "a" + BIG_LINES + "b"},
    {"TypeInALineOfAMegabyte", Repeat("5A ", 400000), 0, 600000, 0, 600000, "X",
     Repeat("5A ", 200000) + "X" + Repeat("5A ", 200000)},
};

INSTANTIATE_TEST_SUITE_P(LineStore, Edits, ::testing::ValuesIn(EDIT_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Places counted as the toolkit counts them, each line break one character ----

TEST(LineStoreOffsets, FindEveryLineStartAndEndOverManyChunks) {
    LineStore store;
    std::vector<std::int64_t> starts; // where each line starts in the whole text
    std::int64_t offset = 0;
    for (int line = 0; line < 30000; ++line) {
        if (line > 0) {
            store.AppendLineBreak();
            ++offset;
        }
        starts.push_back(offset);
        // Lines of one to four characters, some of them outside the basic plane (two units each).
        const std::string piece = Repeat(line % 3 == 0   ? "\xF0\x9F\x98\x80"
                                         : line % 3 == 1 ? "收"
                                                         : "7",
                                         line % 4 + 1);
        store.AppendText(piece);
        offset += utf8::Utf16Length(piece);
    }
    // The store's count has no breaks in it, so one for each line after the first is added.
    ASSERT_EQ(store.Utf16Count() + store.LineCount() - 1, offset);
    // Both patterns together repeat every 12 lines and 997 is one more than a multiple of 12, so
    // successive samples walk through the different contents and lengths.
    for (LineStore::Index line = 0; line < store.LineCount(); line += 997) {
        SCOPED_TRACE(line);
        const auto index = static_cast<std::size_t>(line);
        // Utf16Before leaves breaks out too; line number n has n of them before it.
        EXPECT_EQ(store.Utf16Before(line) + line, starts[index]);
        EXPECT_EQ(store.LineAtOffset(starts[index]), (std::pair<LineStore::Index, std::int64_t>{line, 0}));
        const std::int64_t length = utf8::Utf16Length(store.Line(line));
        // The place just after the last character still belongs to this line. The next line starts
        // one further on, past the break.
        EXPECT_EQ(store.LineAtOffset(starts[index] + length),
                  (std::pair<LineStore::Index, std::int64_t>{line, length}));
    }
    EXPECT_EQ(store.LineAtOffset(offset + 100).first, store.LineCount() - 1) << "past the end: the end";
}

// Places in lines far longer than a chunk, found through the store's marks, agree with reading the
// line from its start: before and after edits that move, cut and join the marked bytes, and for
// offsets anywhere (negative, inside a character, past the end, the largest int).
TEST(LineStoreOffsets, PlacesInLongLinesAgreeWithReadingThemThroughEdits) {
    LineStore store;
    std::mt19937 random(14);
    const auto pick = [&](std::int64_t n) {
        return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
    };
    // Characters of one to four bytes (the emoji two units), so that marks fall inside characters.
    static const char* const PIECES[] = {"5A ", "收", "\xF0\x9F\x98\x80", "\xC3\xA9", "7"};
    // Counts pieces rather than characters: "5A " is one pick but three characters, so the length
    // in units varies from call to call.
    const auto text = [&](int characters) {
        std::string piece;
        for (int i = 0; i < characters; ++i)
            piece += PIECES[pick(5)];
        return piece;
    };
    // A line of about a megabyte in a chunk of its own, then short lines in the next chunk.
    for (int piece = 0; piece < 300; ++piece)
        store.Append(text(1000));
    for (int line = 0; line < 40; ++line) {
        store.AppendLineBreak();
        store.Append(text(static_cast<int>(pick(30))));
    }
    // Reads each line from its start with the UTF-8 helpers and holds the store's answers against
    // that. A failed ASSERT leaves only this lambda, so the later edits and their checks still
    // run.
    const auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        std::int64_t lineStart = 0;
        for (LineStore::Index line = 0; line < store.LineCount(); ++line) {
            // A view into the store, good here because nothing edits the store during a check.
            const std::string_view bytes = store.Line(line);
            const std::int64_t length = utf8::Utf16Length(bytes);
            ASSERT_EQ(store.Utf16Length(line), length) << "line " << line;
            ASSERT_EQ(store.Utf16Before(line) + line, lineStart) << "line " << line;
            // A long line gets 300 probes, to land near many of its marks; a short one gets three.
            for (int probe = 0; probe < (length > 10000 ? 300 : 3); ++probe) {
                // From -1 to length + 1, so one column before the line and one past its end are
                // tried as well. An empty line gives -1, 0 or 1.
                const std::int64_t column = pick(length + 3) - 1;
                const std::size_t byte = column <= 0 ? 0 : utf8::OffsetOfUnits(bytes, column);
                ASSERT_EQ(store.ByteOfColumn(line, column), byte) << "line " << line << " column " << column;
                // The column of the byte found, not the one asked for: column 1 inside a leading
                // emoji rounds down to byte 0, whose column is 0.
                ASSERT_EQ(store.ColumnOfByte(line, byte), utf8::Utf16Length(bytes.substr(0, byte)));
                // Clamped because an offset in the whole text has no outside of a line: one before
                // the start would be the end of the previous line. Unlike ByteOfColumn,
                // LineAtOffset does not round, so the second unit of an emoji stays column 1.
                const std::int64_t inLine = std::clamp<std::int64_t>(column, 0, length);
                ASSERT_EQ(store.LineAtOffset(lineStart + inLine), (std::pair{line, inLine}));
            }
            lineStart += length + 1;
        }
        const LineStore::Index last = store.LineCount() - 1;
        const std::int64_t lastLength = utf8::Utf16Length(store.Line(last));
        // After the loop lineStart has counted a break that the last line does not have, so it is
        // already one past the end of the text.
        for (const std::int64_t beyond : {lineStart, lineStart + 12345, std::int64_t{0x7FFFFFFF}})
            EXPECT_EQ(store.LineAtOffset(beyond), (std::pair{last, lastLength}));
        EXPECT_EQ(store.LineAtOffset(-5), (std::pair{LineStore::Index{0}, std::int64_t{0}}));
    };
    check("appends");
    // Replace takes bytes while the edits below are placed in UTF-16 units. ByteOfColumn rounds
    // down to a character start, so no edit splits a character.
    const auto charStart = [&](LineStore::Index line, std::int64_t column) {
        return store.ByteOfColumn(line, column);
    };
    store.Replace(0, charStart(0, 500'000), 0, charStart(0, 500'003), "X");
    check("a small edit in the long line");
    // Takes out 299,000 units and puts fifty pieces in their place, so what follows the cut moves
    // far towards the front of the line.
    store.Replace(0, charStart(0, 1000), 0, charStart(0, 300'000), text(50));
    check("a long cut in the long line");
    store.Replace(0, charStart(0, 70'000), 0, charStart(0, 70'000), "\n" + text(20) + "\n");
    check("lines broken out of the long line");
    store.Replace(2, charStart(2, 10), 5, charStart(5, 1), "");
    check("short lines joined to the long one");
}

// ---- UTF-8 helpers ----

struct Utf8Case {
    const char* Name;
    std::string Text;
    bool Valid;
    std::ptrdiff_t Units; // of the text, when valid
};

class Utf8Helpers : public ::testing::TestWithParam<Utf8Case> {};

// Invalid text is only tested for being refused, as its case has no unit count to compare with.
TEST_P(Utf8Helpers, TellValidityUnitsAndOffsets) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(utf8::IsValid(c.Text), c.Valid);
    if (!c.Valid)
        return;
    EXPECT_EQ(utf8::Utf16Length(c.Text), c.Units);
    EXPECT_EQ(utf8::OffsetOfUnits(c.Text, c.Units), c.Text.size());
    // Asking for more units than there are stops at the end of the text.
    EXPECT_EQ(utf8::OffsetOfUnits(c.Text, c.Units + 5), c.Text.size());
    std::string repaired;
    utf8::AppendRepaired(repaired, c.Text);
    EXPECT_EQ(repaired, c.Text) << "valid text comes through as it is";
}

// The refused sequences sit at the edges of the encoding: E0 80 80 spells U+0000 in three bytes,
// ED A0 80 is the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code
// point. Their Units are not read.
const Utf8Case UTF8_CASES[] = {
    {"Ascii", "7E 01", true, 5},
    {"Chinese", "收：", true, 2},
    {"FourBytesAreTwoUnits", "a\xF0\x9F\x98\x80", true, 3},
    {"LoneContinuation", "\x80", false, 0},
    {"Overlong", "\xE0\x80\x80", false, 0},
    {"Surrogate", "\xED\xA0\x80", false, 0},
    {"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", false, 0},
    {"Truncated", "\xE6\x94", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Helpers, ::testing::ValuesIn(UTF8_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// Long text is counted a word at a time: the count agrees with one character at a time, at every length
// around the word and block sizes.
TEST(Utf8Offsets, LongTextCountsAsCharacterByCharacter) {
    std::mt19937 random(16);
    static const std::pair<const char*, std::ptrdiff_t> PIECES[] = {
        {"5A ", 3}, {"收", 1}, {"\xF0\x9F\x98\x80", 2}, {"\xC3\xA9", 1}};
    std::string text;
    std::ptrdiff_t units = 0;
    while (text.size() < 5000) {
        const auto& [piece, width] = PIECES[std::uniform_int_distribution<int>(0, 3)(random)];
        text += piece;
        units += width;
    }
    // Each length up to 1100 is tried, then steps of 37 to keep the test short. Those steps may
    // miss the full length, which is why it is checked separately after the loop.
    for (std::size_t length = 0; length <= text.size(); length += length < 1100 ? 1 : 37) {
        // Cut inside a character, a slice counts the characters that start in it.
        std::ptrdiff_t expected = 0;
        // A character counts at its first byte, and once more if that byte is F0 or above, since
        // four-byte characters take two units. Continuation bytes are below C0 and add nothing, so
        // a slice ending right after F0 already has both units.
        for (std::size_t i = 0; i < length; ++i)
            expected += !utf8::IsContinuation(static_cast<unsigned char>(text[i])) +
                        (static_cast<unsigned char>(text[i]) >= 0xF0);
        ASSERT_EQ(utf8::Utf16Length(std::string_view(text).substr(0, length)), expected)
            << "length " << length;
    }
    EXPECT_EQ(utf8::Utf16Length(text), units);
}

// An offset inside a surrogate pair must give the start of its character, or a cut made there
// would leave broken UTF-8.
TEST(Utf8Offsets, RoundDownInsideACharacter) {
    const std::string text = "a\xF0\x9F\x98\x80收"; // units: a, two for the emoji, 收
    EXPECT_EQ(utf8::OffsetOfUnits(text, 1), 1u);
    EXPECT_EQ(utf8::OffsetOfUnits(text, 2), 1u) << "half of a surrogate pair";
    // One byte for the letter and four for the emoji.
    EXPECT_EQ(utf8::OffsetOfUnits(text, 3), 5u);
    // The way back: the UTF-8 size of UTF-16 text, where the surrogate pair counts as four bytes
    // and not as two characters of three. Here 1 + 4 + 3 = 8.
    EXPECT_EQ(utf8::LengthOf(u"a\U0001F600收"), text.size());
}

} // namespace
