// Running a test program with its standard input on a pipe, a file, nothing
// or a pseudo-terminal, reading what it prints and waiting for its end, each
// with a time limit, so that a program that blocks fails the test instead of
// hanging it.
#ifndef VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H
#define VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace vntest {

inline constexpr int kDefaultLimitMs = 10000;

inline long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How the child's standard input is connected.
enum class Input {
    Pipe,          // a pipe whose writing end the test holds
    Nothing,       // /dev/null
    Closed,        // no descriptor 0 at all
    File,          // a file with the given bytes
    Terminal,      // a pseudo-terminal that is the child's controlling terminal
    PlainTerminal  // a pseudo-terminal that is only the child's standard input
};

// The end of a child: exited with a status, killed by a signal, stopped, or
// still running when the time ran out.
struct Ending {
    bool exited = false;
    int status = -1;
    bool signaled = false;
    int signal = 0;
    bool stopped = false;
    bool timedOut = false;
};

class Child {
  public:
    // `fileBytes` is used for Input::File, written to `scratchFile`.
    Child(const std::string& program, const std::vector<std::string>& arguments, Input input,
          const std::string& fileBytes = "", const std::string& scratchFile = "",
          const std::vector<std::string>& environment = {}) {
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int inputRead = -1;
        int inputWrite = -1;
        int outputRead = -1;
        int outputWrite = -1;
        int fileInput = -1;
        int slave = -1;
        if (IsTerminal(input)) {
            if (openpty(&terminal_, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
            fcntl(terminal_, F_SETFD, FD_CLOEXEC);
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            terminalSide_ = slave;  // kept open: the settings stay readable after the child
            // Taken before the child runs: once it runs it may already be in raw mode.
            if (tcgetattr(slave, &initialSettings_) != 0) std::abort();
        } else {
            MakePipe(outputRead, outputWrite);
            output_ = outputRead;
        }
        if (input == Input::Pipe) {
            MakePipe(inputRead, inputWrite);
            input_ = inputWrite;
        }
        if (input == Input::File) {
            const int f = open(scratchFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (f < 0 || write(f, fileBytes.data(), fileBytes.size()) !=
                             static_cast<ssize_t>(fileBytes.size()))
                std::abort();
            close(f);
            fileInput = open(scratchFile.c_str(), O_RDONLY | O_CLOEXEC);
        }
        const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            rlimit noCore{0, 0};  // the fatal endings leave no core files behind
            setrlimit(RLIMIT_CORE, &noCore);
            for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            if (input == Input::Terminal) {
                if (login_tty(slave) != 0) _exit(127);
            } else if (input == Input::PlainTerminal) {
                setpgid(0, 0);
                dup2(slave, 0);
                dup2(slave, 1);
                dup2(slave, 2);
            } else {
                dup2(outputWrite, 1);
                if (input == Input::Pipe) dup2(inputRead, 0);
                if (input == Input::Nothing) dup2(nullInput, 0);
                if (input == Input::File) dup2(fileInput, 0);
                if (input == Input::Closed) close(0);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int fd : {inputRead, outputWrite, fileInput, nullInput}) {
            if (fd >= 0) close(fd);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_, terminal_, terminalSide_}) {
            if (fd >= 0) close(fd);
        }
    }

    pid_t Pid() const { return pid_; }

    // Bytes to the child's input: the pipe, or the terminal's keyboard side.
    void Type(const std::string& bytes) {
        const int fd = terminal_ >= 0 ? terminal_ : input_;
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
    }

    void CloseInput() { CloseFd(input_); }

    // Hangs the terminal up: both of the test's ends go.
    void HangUp() {
        CloseFd(terminal_);
        CloseFd(terminalSide_);
    }

    // Reads output until `text` has appeared; false when the time ran out
    // or the output ended first.
    bool WaitForOutput(const std::string& text, int limitMs = kDefaultLimitMs) {
        const long long giveUp = MonotonicMs() + limitMs;
        while (seen_.find(text) == std::string::npos) {
            const long long left = giveUp - MonotonicMs();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
        }
        return true;
    }

    // Everything the child printed until now (and, after Wait, until its end).
    const std::string& Output() const { return seen_; }

    // The terminal's settings before the child ran.
    const termios& InitialTerminalSettings() const { return initialSettings_; }

    // The terminal's settings as the child left them.
    termios TerminalSettings() const {
        termios settings{};
        if (tcgetattr(terminalSide_, &settings) != 0) std::abort();
        return settings;
    }

    // Waits for the end of the child (or, with untilStopped, for its stop).
    Ending Wait(int limitMs = kDefaultLimitMs, bool untilStopped = false) {
        Ending ending;
        const long long giveUp = MonotonicMs() + limitMs;
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG | (untilStopped ? WUNTRACED : 0));
            if (got == pid_) {
                if (WIFSTOPPED(status)) {
                    ending.stopped = true;
                    return ending;
                }
                ended_ = true;
                ending.exited = WIFEXITED(status);
                ending.status = ending.exited ? WEXITSTATUS(status) : -1;
                ending.signaled = WIFSIGNALED(status);
                ending.signal = ending.signaled ? WTERMSIG(status) : 0;
                while (ReadSome(0)) {
                }
                return ending;
            }
            if (MonotonicMs() >= giveUp) {
                ending.timedOut = true;
                return ending;
            }
            ReadSome(10);
        }
    }

  private:
    static bool IsTerminal(Input input) {
        return input == Input::Terminal || input == Input::PlainTerminal;
    }
    // Both ends close on exec; the child's copies made by dup2 stay open.
    static void MakePipe(int& readEnd, int& writeEnd) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    static void CloseFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    // One read of what is there within limitMs; false at the end of output.
    bool ReadSome(int limitMs) {
        const int fd = terminal_ >= 0 ? terminal_ : output_;
        if (fd < 0) return false;
        pollfd request{fd, POLLIN, 0};
        if (poll(&request, 1, limitMs) <= 0) return false;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    pid_t pid_ = -1;
    bool ended_ = false;
    int input_ = -1;
    int output_ = -1;
    int terminal_ = -1;
    termios initialSettings_{};
    int terminalSide_ = -1;
    std::string seen_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H
