// The one way tests and benchmarks run a program: its standard input on a
// pipe, a file, nothing or a pseudo-terminal; what it prints read as it
// comes (standard output and error apart, or everything the terminal shows);
// its end waited for with a time limit, so that a program that blocks fails
// the test instead of hanging it. RunProgram and RunInTerminal
// (program_runner.h) are whole runs built on it.
#ifndef VARNEK_TESTS_SUPPORT_CHILD_PROCESS_H
#define VARNEK_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vntest {

inline constexpr int kDefaultLimitMs = 10000;

long long MonotonicMs();

// How the child's standard input is connected.
enum class Input {
    Pipe,          // a pipe whose writing end the test holds
    Nothing,       // /dev/null
    Closed,        // no descriptor 0 at all
    File,          // a file with the given bytes
    Terminal,      // an 80x25 pseudo-terminal that is the child's controlling terminal
    PlainTerminal  // a pseudo-terminal that is only the child's standard streams
};

// The end of a child: exited with a status, killed by a signal, stopped, or
// still running when the time ran out.
struct Ending {
    bool exited = false;
    int status = -1;
    bool signaled = false;
    int signal = 0;  // the signal that ended it, or that stopped it
    bool stopped = false;
    bool timedOut = false;
    rusage usage{};  // the child's resource use, once it has ended
};

struct ChildOptions {
    std::vector<std::string> args;  // without the program itself
    Input input = Input::Pipe;
    std::string cwd;               // empty: the test's own
    std::vector<std::string> env;  // NAME=value, added to the test's environment
    std::string fileBytes;         // Input::File: the bytes, written to fileInputPath
    std::string fileInputPath;
};

class Child {
  public:
    Child(const std::string& program, const ChildOptions& options);
    // The short form the console tests use.
    Child(const std::string& program, const std::vector<std::string>& arguments, Input input,
          const std::string& fileBytes = "", const std::string& scratchFile = "",
          const std::vector<std::string>& environment = {});
    // Kills a child that is still running.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Bytes to the child's input: the pipe, or the terminal's keyboard side.
    // False when they could not all be written (the child closed its input).
    bool Type(const std::string& bytes);
    void CloseInput();
    // Hangs the terminal up: both of the test's ends go.
    void HangUp();
    // A terminal child's window takes a new size, as when the user resizes
    // it (its foreground gets SIGWINCH); false without a terminal.
    bool Resize(unsigned short rows, unsigned short columns);
    // Sends a signal to the child.
    void Signal(int signalNumber);

    // One read of what is there within limitMs (into Output() and Errors());
    // false when nothing came in that time or the output has ended.
    bool ReadSome(int limitMs);
    // Keeps reading for `ms`, so that the child never blocks on a full terminal.
    void ReadFor(int ms);
    // Reads output until `text` has appeared; false when the time ran out
    // or the output ended first.
    bool WaitForOutput(const std::string& text, int limitMs = kDefaultLimitMs);

    // Everything the child printed until now (and, after Wait, until its
    // end): its standard output, or all the terminal showed.
    const std::string& Output() const { return seen_; }
    // Its standard error (empty under a terminal, where it goes to Output()).
    const std::string& Errors() const { return errors_; }
    // Bytes of output read in all, also those that ForgetOutput dropped.
    std::size_t BytesRead() const { return bytesRead_; }
    // Drops the output kept until now (a long run that only counts it).
    void ForgetOutput() { seen_.clear(); }

    // The terminal's settings before the child ran.
    const termios& InitialTerminalSettings() const { return initialSettings_; }
    // The terminal's settings as the child left them.
    termios TerminalSettings() const;

    // Waits for the end of the child (or, with untilStopped, for its stop),
    // reading its output meanwhile. On time out the child goes on running.
    Ending Wait(int limitMs = kDefaultLimitMs, bool untilStopped = false);
    // True, with its ending, once the child has ended; does not wait.
    bool Ended(Ending& ending);
    // Kills the child and returns its end.
    Ending Kill();

  private:
    void Start(const std::string& program, const ChildOptions& options);
    bool Reap(int flags, Ending& ending);
    pid_t pid_ = -1;
    bool ended_ = false;
    Ending ending_;
    int input_ = -1;
    int output_ = -1;
    int errorsFd_ = -1;
    int terminal_ = -1;
    int terminalSide_ = -1;
    termios initialSettings_{};
    std::string seen_;
    std::string errors_;
    std::size_t bytesRead_ = 0;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_CHILD_PROCESS_H
