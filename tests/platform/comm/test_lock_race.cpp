// Opens of this program racing other programs for a line, round after round, through the lock files
// of both names of the line.
#include "LockFiles.h"
#include "PortDevice.h"
#include "PtyPeer.h"
#include "TempFolder.h"
#include "UucpLock.h"
#include "WaitUntil.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// What the contenders of a race share (a shared mapping, set up before they are forked).
struct RaceBoard {
    std::atomic<int> Round{0};           // the round the contenders may start
    std::atomic<int> Finished{0};        // contenders through with their rounds, all rounds counted
    std::atomic<int> OursTried{0};       // opens of ours that have come to a result in this round
    std::atomic<bool> SlowWriter{false}; // the other programs write their process id only after ours tried
    std::atomic<int> OursHolding{0};     // opens of ours that hold the line now
    std::atomic<int> OthersHolding{0};   // other programs that hold the line now (each under its one name)
    std::atomic<int> DoubleHolds{0};     // times an open of ours and another holder held the line together
    std::atomic<int> LiveLocksLost{0};   // times a holder found its lock file gone or replaced
    std::atomic<int> UnwrittenMet{0};    // opens of ours refused by a lock not yet written
    std::array<std::atomic<int>, 4> HeldRounds{};
};

constexpr int RACE_ROUNDS = 1000;
constexpr int CONTENDERS = 4;

class RaceContender {
public:
    RaceContender(RaceBoard& board, int index) : Board(board), Index(index), Random(20261216U + index) {}

    bool WaitForRound(int round) {
        return WaitUntil([&] { return Board.Round.load() >= round; });
    }

    // A pause of up to most microseconds, different each time, so that the contenders meet in ever other
    // orders.
    void Pause(int most) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, most)(Random)));
    }

    // Two programs that use different names of the line do not see each other's lock: only a holder of
    // ours together with any other holder is two holders.
    void EnterAsOurs() {
        if (Board.OursHolding.fetch_add(1) != 0 || Board.OthersHolding.load() != 0)
            ++Board.DoubleHolds;
        ++Board.HeldRounds[static_cast<std::size_t>(Index)];
    }
    void LeaveAsOurs() { --Board.OursHolding; }
    void EnterAsOther() {
        Board.OthersHolding.fetch_add(1);
        if (Board.OursHolding.load() != 0)
            ++Board.DoubleHolds;
        ++Board.HeldRounds[static_cast<std::size_t>(Index)];
    }
    void LeaveAsOther() { --Board.OthersHolding; }

    RaceBoard& Board;
    int Index;
    std::mt19937 Random;
};

// An open of ours, as the program does it (flock, lock files, TIOCEXCL).
void RaceAsThisProgram(RaceContender& self, const std::string& line, const std::string& folder) {
    const std::vector<std::string> names = LockNamesOf(line);
    for (int round = 1; round <= RACE_ROUNDS && self.WaitForRound(round); ++round) {
        self.Pause(200);
        PortDevice device;
        const CommResult opened = OpenPortDevice(line, device, folder);
        if (!opened && opened.Why().find("not yet written") != std::string::npos)
            ++self.Board.UnwrittenMet;
        ++self.Board.OursTried;
        if (opened) {
            self.EnterAsOurs();
            self.Pause(300);
            for (const std::string& name : names)
                if (LockFileOwner(folder + "/LCK.." + name) != getpid())
                    ++self.Board.LiveLocksLost;
            self.LeaveAsOurs();
            ClosePortDevice(device);
        }
        ++self.Board.Finished;
    }
}

// Another program taking one name the way minicom and Qt's lock files are made: the file is created
// (O_EXCL), locked (flock) in Qt's way, and its process id written into it after.
void RaceAsAnotherProgram(RaceContender& self, const std::string& lockPath, bool qtForm) {
    for (int round = 1; round <= RACE_ROUNDS && self.WaitForRound(round); ++round) {
        self.Pause(200);
        const int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 && qtForm)
            flock(fd, LOCK_EX | LOCK_NB); // as Qt's lock files are kept locked by their writer
        if (fd >= 0) {
            self.EnterAsOther();
            if (self.Board.SlowWriter.load())
                WaitUntil([&] { return self.Board.OursTried.load() >= 2; }, 100ms);
            else
                self.Pause(100);
            char text[64];
            const int length = qtForm ? std::snprintf(text, sizeof text, "%d\nrace\nhost\n", getpid())
                                      : std::snprintf(text, sizeof text, "%10d minicom root\n", getpid());
            if (write(fd, text, static_cast<std::size_t>(length)) != length)
                _exit(3);
            self.Pause(300);
            struct stat mine {};
            struct stat there {};
            const bool stillMine =
                fstat(fd, &mine) == 0 && stat(lockPath.c_str(), &there) == 0 && mine.st_ino == there.st_ino;
            if (!stillMine)
                ++self.Board.LiveLocksLost;
            self.LeaveAsOther();
            if (stillMine)
                unlink(lockPath.c_str());
            close(fd);
        }
        ++self.Board.Finished;
    }
}

} // namespace

// Two opens of ours and two other programs (one for each name of the line) go for the line at once,
// round after round. In every fourth round the other programs leave their lock file empty until both
// opens of ours have come to a result; in every fifth a stale lock file (of a program that ended, or
// left empty for long) is there at the start, under one name or the other. However the rounds go, the
// line never has two holders and no holder's lock file goes while it holds the line.
TEST(LockRace, NeverTwoHoldersAndNoLiveLockRemoved) {
    PtyPeer line;
    TempFolder folder;
    const std::vector<std::string> names = LockNamesOf(line.Path());
    ASSERT_EQ(names.size(), 2U);
    void* shared =
        mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* board = new (shared) RaceBoard;
    std::vector<pid_t> contenders;
    for (int index = 0; index < CONTENDERS; ++index) {
        const pid_t child = fork();
        if (child == 0) {
            RaceContender self(*board, index);
            if (index < 2)
                RaceAsThisProgram(self, line.Path(), folder.Path().string());
            else
                RaceAsAnotherProgram(self, folder / ("LCK.." + names[static_cast<std::size_t>(index - 2)]),
                                     index == 3);
            _exit(0);
        }
        contenders.push_back(child);
    }

    const pid_t ended = EndedPid();
    bool allFinished = true;
    for (int round = 1; round <= RACE_ROUNDS && allFinished; ++round) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            std::filesystem::remove(entry.path());
        if (round % 5 == 0) {
            const std::string path = folder / ("LCK.." + names[static_cast<std::size_t>(round / 5 % 2)]);
            std::ofstream(path) << (round % 10 == 0 ? std::string() : UucpText(ended));
            SetAge(path, LONG_UNWRITTEN);
        }
        board->OursTried = 0;
        board->SlowWriter = round % 4 == 0;
        board->Round = round;
        allFinished = WaitUntil([&] { return board->Finished.load() == CONTENDERS * round; });
        EXPECT_TRUE(allFinished) << "round " << round << " did not end";
    }
    for (const pid_t child : contenders) {
        if (!allFinished)
            kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "contender " << child;
    }

    std::cout << "rounds " << RACE_ROUNDS << ": held by our opens " << board->HeldRounds[0] << " + "
              << board->HeldRounds[1] << ", by the others " << board->HeldRounds[2] << " (LCK.." << names[0]
              << ") + " << board->HeldRounds[3] << " (LCK.." << names[1] << "); our opens refused by a lock "
              << "not yet written " << board->UnwrittenMet << "; double holds " << board->DoubleHolds
              << "; live locks lost " << board->LiveLocksLost << '\n';
    EXPECT_EQ(board->DoubleHolds.load(), 0);
    EXPECT_EQ(board->LiveLocksLost.load(), 0);
    for (const auto& held : board->HeldRounds)
        EXPECT_GT(held.load(), 0) << "a contender never got the line: a lock was left behind";
    board->~RaceBoard();
    munmap(shared, sizeof(RaceBoard));
}
