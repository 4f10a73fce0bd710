// Runs a built program the way a user does and collects what it did: its
// standard output and error, its exit status, and whether a signal ended it.
// Used by the end-to-end tests of the demo and the tools.
#ifndef VARNEK_TESTS_PROGRAM_RUNNER_H
#define VARNEK_TESTS_PROGRAM_RUNNER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vntest {

struct RunResult {
    std::string out;  // standard output (under a terminal: everything it wrote)
    std::string err;
    bool exited = false;  // false: a signal ended it, or it was killed at the time limit
    int status = -1;      // exit status when exited
    int signal = 0;
    bool timedOut = false;
    bool terminalRestored = false;  // RunInTerminal only
};

// A step of an input session: wait until `until` holds for the output so far
// (or, without it, until the output holds `waitFor`, or until `delaySeconds`
// passed), then type `keys`.
struct InputStep {
    std::string waitFor;
    double delaySeconds = 0.0;
    std::function<bool(const std::string& out)> until;
    std::string keys;
};

struct RunOptions {
    std::vector<std::string> args;  // without the program itself
    std::string cwd;                // empty: the test's own
    std::string input;              // written at once (atomically up to 4 KB)
    std::vector<InputStep> steps;   // then typed in turn; then end of input
    std::vector<std::string> env;   // NAME=value, added to the test's environment
    double timeoutSeconds = 20.0;
};

// Runs `program` with pipes for its three standard streams.
RunResult RunProgram(const std::string& program, const RunOptions& options);

// Runs `program` under a pseudo-terminal: the input, then each step's keys
// in turn; then it waits for the program to end (up to the time limit).
// `terminalRestored` tells whether echo and line mode were back on after it.
RunResult RunInTerminal(const std::string& program, const RunOptions& options);

// A fresh, empty folder under `parent`, removed by the destructor.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

}  // namespace vntest

#endif  // VARNEK_TESTS_PROGRAM_RUNNER_H
