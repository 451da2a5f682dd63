// Standard error a pipe nobody reads, or one whose reader has gone: after 64 KiB of notes the window's thread
// blocked in the pipe for good (a stop signal did nothing), and a reader gone killed the program with
// SIGPIPE at its first note. Notes are kept or dropped now; the window goes on and a stop signal ends it
// with 0.
#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Far more notes than a pipe (64 KiB) and the notes kept (64 KiB) hold together.
constexpr const char* NOTES_PAST_ANY_ROOM = "noted 4000\n";

struct ErrorsCase {
    const char* Name;
    const char* Kind;
};

TEST(StandardError, NeverHoldsNorEndsTheProgram) {
    const TempFolder runtime;
    for (const ErrorsCase& c :
         {ErrorsCase{"a pipe nobody reads", "full"}, ErrorsCase{"a pipe whose reader has gone", "closed"}}) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        environment.insert(environment.end(),
                           {std::string("ACPROBE_NOTING_ERRORS=") + c.Kind, "QT_QPA_PLATFORM=offscreen",
                            "XDG_RUNTIME_DIR=" + runtime.Path().string()});
        ChildProcess program(ACPROBE_NOTING, {}, environment);
        // The window's thread writes the notes and says so: it goes on far past what any room holds.
        EXPECT_TRUE(program.WaitForOutput(NOTES_PAST_ANY_ROOM))
            << "the window's thread stopped after:\n"
            << program.Output().substr(program.Output().size() > 200 ? program.Output().size() - 200 : 0);
        program.Signal(SIGTERM);
        const auto status = program.WaitForExit();
        ASSERT_TRUE(status) << "the program did not end on SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status))
            << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_TRUE(program.ExitedWith(0));
    }
}

} // namespace
