// The one writer of notes on standard error, with standard error a pipe of the test's own: what a note
// shows of text from outside, and what becomes of notes when the pipe has no room or no reader.
#include "StandardErrorNotes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ShownCase {
    const char* Name;
    std::string Text;
    std::string Shown;
};

TEST(TerminalLine, ShowsOutsideTextAsTheBoxDoes) {
    const std::vector<ShownCase> cases{
        {"plain text", "com2 (/dev/ttyUSB0) is open", "com2 (/dev/ttyUSB0) is open"},
        {"an escape sequence", "/dev/\x1b[2Jtty", "/dev/\u241b[2Jtty"},
        {"a line break and a NUL", std::string("a\nb\0c", 5), "a\u240ab\u2400c"},
        {"bytes that are not UTF-8", "/dev/\xff\xfe", "/dev/\ufffd\ufffd"},
        {"a C1 control", "a\u0085b", "a\ufffdb"},
        {"a right-to-left override", "/dev/\u202Etty", "/dev/tty"},
        {"Chinese", "打开串口失败", "打开串口失败"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TerminalLine(c.Text), c.Shown);
    }
    const std::string shown = TerminalLine(std::string(10'000'000, 'x'));
    EXPECT_EQ(shown.size(), NOTE_SHOWN_CHARACTERS - 1 + std::string("\u2026").size()) << "not shortened";
}

// Standard error, for the test's lifetime, a pipe the test reads (or not).
class StandardErrorPipe : public testing::Test {
protected:
    void SetUp() override {
        // SIGPIPE left as it is: a note must not raise it, though the program ignores it.
        Saved = dup(STDERR_FILENO);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        Reader = ends[0];
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        fcntl(Reader, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        dup2(Saved, STDERR_FILENO);
        close(Saved);
        if (Reader >= 0)
            close(Reader);
    }
    std::string ReadAll() {
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = read(Reader, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    int Saved = -1;
    int Reader = -1;
};

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// A pipe nobody reads: the notes fill it, then the notes kept, then the rest are dropped; none waits. Read
// again, the pipe takes the kept notes whole and in order, then the count of those dropped.
TEST_F(StandardErrorPipe, NotesWithoutRoomAreKeptThenDroppedAndCounted) {
    const std::string note(99, 'n'); // with the program's name, ": " and the line's end: over 100 bytes
    constexpr int NOTES = 3000;      // 300 kB: more than the pipe and the kept notes hold
    const std::size_t droppedBefore = DroppedStandardErrorNotes();
    for (int i = 0; i < NOTES; ++i)
        WriteStandardErrorNote(std::to_string(i) + " " + note);
    const std::size_t dropped = DroppedStandardErrorNotes() - droppedBefore;
    EXPECT_GT(dropped, 0U);
    EXPECT_LT(dropped, static_cast<std::size_t>(NOTES));

    std::string read = ReadAll();
    while (FlushStandardErrorNotes())
        read += ReadAll();
    read += ReadAll();
    const std::size_t written = Count(read, note);
    EXPECT_EQ(written + dropped, static_cast<std::size_t>(NOTES));
    // Whole notes, in order, from the first: what was dropped is the last ones.
    EXPECT_TRUE(read.starts_with(std::string(program_invocation_short_name) + ": 0 " + note + "\n"));
    EXPECT_NE(read.find(": " + std::to_string(written - 1) + " " + note + "\n"), std::string::npos);
    EXPECT_NE(read.find(": " + std::to_string(dropped) + " notes could not be written to standard error"),
              std::string::npos)
        << read.substr(read.size() - 200);
}

// A pipe whose reader has gone: the notes are lost, counted, and nothing ends or waits.
TEST_F(StandardErrorPipe, NotesToAReaderThatHasGoneAreDropped) {
    close(Reader);
    Reader = -1;
    const std::size_t droppedBefore = DroppedStandardErrorNotes();
    for (int i = 0; i < 100; ++i)
        WriteStandardErrorNote("a note nobody reads");
    EXPECT_FALSE(FlushStandardErrorNotes());
    EXPECT_EQ(DroppedStandardErrorNotes() - droppedBefore, 100U);
}

} // namespace
