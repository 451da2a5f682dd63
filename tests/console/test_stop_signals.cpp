// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: it ends with 0 and lets go
// of its port on the way out, though it never closes the port itself. Another program, one without
// root included, can then open the line at once.
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "StuckFileSystem.h"
#include "TempFolder.h"
#include "UucpLock.h"
#include "WinComm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsExclusive(int fd) {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    return exclusive != 0;
}

bool IsLocked(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // EBUSY: still exclusive
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

// Opens and closes the line through the port layer, as the program would.
bool PortOpens(const std::string& path) {
    setenv("ACPROBE_COM1", path.c_str(), 1);
    const HANDLE port = CreateFileA("com1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    return port != INVALID_HANDLE_VALUE && CloseHandle(port);
}

// Whether a user without root opens the line: this process when it has no root; else a child that
// gives root up for the user nobody, to whom the line is handed.
bool PortOpensForAUserWithoutRoot(const PtyPeer& line) {
    if (geteuid() != 0)
        return PortOpens(line.Path());
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        ADD_FAILURE() << "no user nobody to open the line as";
        return false;
    }
    EXPECT_EQ(fchown(line.SlaveFd(), nobody->pw_uid, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(2);
        _exit(PortOpens(line.Path()) ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not give root up";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct StopCase {
    const char* Name;
    int Signal;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class StopSignal : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
        setenv("ACPROBE_COM2", Line.Path().c_str(), 1); // the window's port selector starts on COM2
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_RUNTIME_DIR", RuntimeFolder.Path().c_str(), 1);
    }

    PtyPeer Line;
    TempFolder RuntimeFolder;
};

TEST_P(StopSignal, EndsTheProgramWithZeroAndFreesItsPort) {
    const std::string lockPath =
        std::string(UUCP_LOCK_FOLDER) + "/LCK.." + Line.Path().substr(Line.Path().rfind('/') + 1);
    const bool lockFolderWritable = access(UUCP_LOCK_FOLDER, W_OK) == 0;
    ChildProcess program(ACPROBE_WITH_PORT_OPEN, {});
    ASSERT_TRUE(program.WaitForOutput("port open\n")) << program.Output() << program.Errors();
    EXPECT_TRUE(IsExclusive(Line.SlaveFd()));
    EXPECT_TRUE(IsLocked(Line.Path()));
    if (lockFolderWritable) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(program.ProcessId()));
        EXPECT_EQ(FileText(lockPath), expected);
    }

    program.Signal(GetParam().Signal);
    const auto status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_TRUE(program.ExitedWith(0)) << program.Errors();
    EXPECT_FALSE(Exists(lockPath)) << "the lock file outlived the program";
    EXPECT_FALSE(IsExclusive(Line.SlaveFd()));
    EXPECT_FALSE(IsLocked(Line.Path()));
    EXPECT_TRUE(PortOpensForAUserWithoutRoot(Line));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Interrupt", SIGINT},
                                         StopCase{"Hangup", SIGHUP}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.Name);
                         });

// Whether a thread of process is held in the kernel (state D), as one looking at a path whose file
// system does not answer is.
bool AThreadWaitsInTheKernel(pid_t process) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        const std::string stat = FileText(task.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'D')
            return true;
    }
    return false;
}

// A stop signal that comes while the click's open waits for a path whose file system does not answer:
// the window's thread never waits for the open, so it takes the signal at once and the program ends
// with 0 before the open's result comes (which would say "port not open" and why).
TEST(StopSignalWhileAnOpenWaits, EndsTheProgramWithZeroBeforeTheOpensResult) {
    TempFolder runtimeFolder;
    StuckFileSystem stuck; // the program, started from here, sees it too
    if (!stuck.Why().empty())
        GTEST_SKIP() << stuck.Why();
    const std::string path = stuck.Path("ttyUSB0");
    setenv("ACPROBE_COM1", "/nonexistent/acprobe-com1", 1);
    setenv("ACPROBE_COM2", path.c_str(), 1); // the window's port selector starts on COM2
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtimeFolder.Path().c_str(), 1);
    // The leak check at the program's end stops every thread (ptrace), and the one the file system
    // holds in the kernel never stops: under the sanitizers that check would wait for ever.
    const std::string sanitizerOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (sanitizerOptions + ":detect_leaks=0").c_str(), 1);
    ChildProcess program(ACPROBE_WITH_PORT_OPEN, {});
    setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
    ASSERT_TRUE(program.WaitForOutput("clicking\n")) << program.Output() << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return AThreadWaitsInTheKernel(program.ProcessId()); }))
        << "the open never reached the path";

    program.Signal(SIGTERM);
    const auto status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_TRUE(program.ExitedWith(0)) << program.Errors();
    EXPECT_EQ(program.Output().find("port "), std::string::npos)
        << "the open's result came first: " << program.Output();
    EXPECT_EQ(program.Errors().find("did not answer"), std::string::npos) << program.Errors();
}

} // namespace
