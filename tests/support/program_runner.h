// Whole runs of a built program the way a user runs it, on the one child
// runner (child_process.h): the input and the keys of each step typed in
// turn, then what it did: its standard output and error, its exit status,
// and whether a signal ended it.
#ifndef VARNEK_TESTS_SUPPORT_PROGRAM_RUNNER_H
#define VARNEK_TESTS_SUPPORT_PROGRAM_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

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

// The frames of General MIDI sound that a program's machine said at its
// exit were late, read from what the program wrote; 0 when it said none.
long LateGeneralMidiFrames(const std::string& output);

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_PROGRAM_RUNNER_H
