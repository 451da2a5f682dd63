// A program of the project run as a child process for a test: its arguments and environment chosen by
// the test, its standard output and error on pipes, its end awaited with a deadline. A child still
// running when the fixture goes is killed.
#pragma once

#include "WaitUntil.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts program with args; environment: "NAME=value" entries replacing the whole environment, or
    // nothing to pass this process's own.
    ChildProcess(const std::string& program, std::vector<std::string> args,
                 std::optional<std::vector<std::string>> environment = std::nullopt) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        args.insert(args.begin(), program);
        const std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp;
        if (environment)
            envp = Pointers(*environment);
        const int error = posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(),
                                      environment ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        OutPipe = out[0];
        ErrPipe = err[0];
        if (error != 0) {
            Pid = -1;
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (Pid > 0 && !Status) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        close(OutPipe);
        close(ErrPipe);
    }

    pid_t ProcessId() const { return Pid; }
    void Signal(int signal) const { kill(Pid, signal); }

    // The wait status once the child has ended, or nothing when it is still running at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = WAIT_LIMIT) {
        const auto end = Clock::now() + limit;
        while (!Status) {
            int status = 0;
            const pid_t ended = waitpid(Pid, &status, WNOHANG);
            if (ended == Pid)
                Status = status;
            else if (Clock::now() >= end)
                break;
            else
                poll(nullptr, 0, 5);
        }
        return Status;
    }

    bool ExitedWith(int code) {
        const auto status = WaitForExit();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
    }

    // What the child wrote so far, everything once it has ended.
    std::string Output() { return Out += Drain(OutPipe); }
    std::string Errors() { return Err += Drain(ErrPipe); }

    // Reads standard output until it holds text or the deadline passes; returns whether it does.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = WAIT_LIMIT) {
        const auto end = Clock::now() + limit;
        while (Out.find(text) == std::string::npos) {
            if (!ReadSome(OutPipe, Out, end))
                return Out.find(text) != std::string::npos;
        }
        return true;
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    static int RemainingMs(Clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

    // Appends what the pipe has by the deadline; false at its end or the deadline.
    static bool ReadSome(int fd, std::string& text, Clock::time_point end) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, RemainingMs(end)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Everything the pipe holds now, or until its writer closes it once the child has ended.
    std::string Drain(int fd) {
        std::string text;
        const auto end = Clock::now() + (Status ? WAIT_LIMIT : std::chrono::milliseconds(0));
        while (ReadSome(fd, text, end)) {
        }
        return text;
    }

    pid_t Pid = -1;
    int OutPipe = -1;
    int ErrPipe = -1;
    std::string Out;
    std::string Err;
    std::optional<int> Status;
};
