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
};

struct RunOptions {
    std::vector<std::string> args;        // without the program itself
    std::string cwd;                      // empty: the test's own
    std::string input;                    // standard input bytes, then end of input
    std::vector<std::string> env;         // NAME=value, added to the test's environment
    double timeoutSeconds = 20.0;
};

// Runs `program` with pipes for its three standard streams.
RunResult RunProgram(const std::string& program, const RunOptions& options);

// A step of a terminal session: wait until the output holds `waitFor` (or
// until `delaySeconds` passed when waitFor is empty), then type `keys`.
struct TerminalStep {
    std::string waitFor;
    double delaySeconds = 0.0;
    std::string keys;
};

// Runs `program` under a pseudo-terminal, typing each step's keys in turn.
// After the last step it waits for the program to end (up to the time limit).
RunResult RunInTerminal(const std::string& program, const RunOptions& options,
                        const std::vector<TerminalStep>& steps);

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
