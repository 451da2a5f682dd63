// The program started where the system gives it too little: too few open files (a library's abort, exit
// -5), too few processes for its user (a window that never answered, or none and a process that hung), no
// /dev/null for the standard descriptors it was started without (the display connection and the event
// loop's wake-ups took their places). Each start is a child of its own, under its own limit: it either
// ends with 1 and one line saying what is missing, or comes up and ends on SIGTERM with 0.
#include "ChildInNamespaces.h"
#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// This process's environment with the offscreen platform and runtime's folder. The sanitizers' leak check
// is left out: at the end it needs a task of its own, which a process limit may not give it.
std::vector<std::string> ProgramEnvironment(const TempFolder& runtime) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (!variable.starts_with("QT_QPA_PLATFORM=") && !variable.starts_with("XDG_RUNTIME_DIR=") &&
            !variable.starts_with("ASAN_OPTIONS="))
            environment.push_back(variable);
    }
    environment.insert(environment.end(),
                       {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"});
    return environment;
}

// Whether the process catches SIGTERM: the program takes its stop signals just before its window shows
// and its loop runs (a pipe of theirs is there a moment earlier, before the handler is, so a signal sent on
// seeing the pipe could still end the program by its default action).
bool CatchesStopSignal(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1U) != 0;
    return false;
}

// Whether the program's event loop runs: its stop signal then ends it with 0. It is given time to come up
// (its window made, its loop about to run) before the signal.
void ExpectItComesUpAndEndsOnSigterm(ChildProcess& program, pid_t pid) {
    EXPECT_TRUE(WaitUntil([&] {
        return CatchesStopSignal(pid) || program.WaitForExit(std::chrono::milliseconds(0)).has_value();
    })) << "the window did not come";
    program.Signal(SIGTERM);
    const auto status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program did not end on SIGTERM";
    EXPECT_TRUE(program.ExitedWith(0)) << program.Errors();
}

void ExpectOneLineAndOne(ChildProcess& program, const std::string& naming) {
    const auto status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program is still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_TRUE(program.ExitedWith(1));
    const std::string errors = program.Errors();
    EXPECT_TRUE(errors.starts_with("acprobe: The window cannot start: ")) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    EXPECT_NE(errors.find(naming), std::string::npos) << errors;
}

struct LimitCase {
    int Limit;
    bool Enough;
};

// The open-files limit, as ulimit -n sets it (soft and hard) in a shell of its own.
TEST(StartLimits, TooFewOpenFilesEndTheStartWithOneLine) {
    const TempFolder runtime;
    for (const LimitCase& c :
         {LimitCase{8, false}, LimitCase{12, false}, LimitCase{16, false}, LimitCase{1024, true}}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(c.Limit));
        ChildProcess program(
            "/bin/sh", {"-c", "ulimit -n " + std::to_string(c.Limit) + " && exec \"$0\"", ACPROBE_EXECUTABLE},
            ProgramEnvironment(runtime));
        if (c.Enough)
            ExpectItComesUpAndEndsOnSigterm(program, program.ProcessId());
        else
            ExpectOneLineAndOne(program, "ulimit -n");
    }
}

// Tasks (processes and threads) of the user uid now.
int TasksOf(uid_t uid) {
    int count = 0;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        struct stat st {};
        if (stat((process.path() / "task").c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        for (const auto& task [[maybe_unused]] :
             std::filesystem::directory_iterator(process.path() / "task", error))
            ++count;
    }
    return count;
}

// A user id nobody has, for a child to take with root: its limit then counts only its own tasks.
uid_t UnusedUserId() {
    for (uid_t uid = 420000 + static_cast<uid_t>(getpid() % 1000);; ++uid)
        if (getpwuid(uid) == nullptr && TasksOf(uid) == 0)
            return uid;
}

// The user's process limit, as ulimit -u sets it: with root, for a user id of the child's own (root is not
// held to it); without root, for this user, over the tasks it has now.
TEST(StartLimits, TooFewProcessesEndTheStartWithOneLineAndEnoughAnswer) {
    const TempFolder runtime;
    const bool root = geteuid() == 0;
    const uid_t uid = root ? UnusedUserId() : geteuid();
    if (root)
        ASSERT_EQ(chown(runtime.Path().c_str(), uid, static_cast<gid_t>(-1)), 0);
    for (const LimitCase& c :
         {LimitCase{2, false}, LimitCase{5, false}, LimitCase{9, false}, LimitCase{80, true}}) {
        SCOPED_TRACE("ulimit -u " + std::to_string(c.Limit) +
                     (root ? " for a user id of its own" : " over this user's tasks"));
        const int limit = c.Limit + (root ? 0 : TasksOf(uid));
        // The limit set by prlimit (util-linux), which becomes the program; with root, under the user id
        // setpriv sets first.
        std::vector<std::string> args{"--nproc=" + std::to_string(limit), "--", ACPROBE_EXECUTABLE};
        std::string start = "/usr/bin/prlimit";
        if (root) {
            args.insert(args.begin(), {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                       "--clear-groups", "/usr/bin/prlimit"});
            start = "/usr/bin/setpriv";
        }
        ChildProcess program(start, args, ProgramEnvironment(runtime));
        if (c.Enough)
            ExpectItComesUpAndEndsOnSigterm(program, program.ProcessId());
        else
            ExpectOneLineAndOne(program, "ulimit -u");
    }
}

// What a descriptor of process is, as /proc names it ("pipe:[...]", "socket:[...]", a path).
std::string DescriptorOf(pid_t process, int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/fd/" + std::to_string(fd),
                                         error)
        .string();
}

enum : int {
    STANDS_IN = 0,
    NO_MOUNT = 77,
    BECAME_ANOTHER_FILE = 1,
    DID_NOT_END_WITH_ZERO = 2,
    NO_WINDOW = 3
};

// Started with descriptors 0-2 closed where /dev/null cannot be had (a folder /dev without it, in a mount
// namespace of the test's own): each gets a stand-in, never the display connection or an event loop's
// wake-up, and the program comes up and ends on SIGTERM with 0.
TEST(StartLimits, ClosedStandardDescriptorsWithoutDevNullGetStandIns) {
    const TempFolder runtime;
    const std::vector<std::string> environment = ProgramEnvironment(runtime);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const auto result = RunInNamespaces(CLONE_NEWNS, [&] {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
            return int{NO_MOUNT};
        char program[] = ACPROBE_EXECUTABLE;
        char* argv[] = {program, nullptr};
        const pid_t child = fork();
        if (child == 0) {
            for (int fd = 0; fd <= 2; ++fd)
                close(fd);
            execve(program, argv, envp.data());
            _exit(127);
        }
        const bool up = WaitUntil([&] { return CatchesStopSignal(child); });
        int code = up ? int{STANDS_IN} : int{NO_WINDOW};
        for (int fd = 0; fd <= 2 && up; ++fd)
            if (!DescriptorOf(child, fd).starts_with("pipe:"))
                code = BECAME_ANOTHER_FILE;
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        if (code == STANDS_IN && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            code = DID_NOT_END_WITH_ZERO;
        return code;
    });
    if (!result || *result == NO_MOUNT)
        GTEST_SKIP() << "no mount namespace of the test's own here";
    EXPECT_NE(*result, NO_WINDOW) << "the program did not come up";
    EXPECT_NE(*result, BECAME_ANOTHER_FILE) << "a standard descriptor became another of the program's files";
    EXPECT_NE(*result, DID_NOT_END_WITH_ZERO) << "the program did not end on SIGTERM with 0";
    EXPECT_EQ(*result, STANDS_IN);
}

} // namespace
