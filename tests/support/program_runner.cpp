/*
 * Drives one child process from start to end, with the same loop for pipes and for a terminal.
 * Each pass reads output, lets StepFeeder judge from all output so far whether the next keys are
 * due, sends them, and checks for the child's end and then the time limit. With pipes, the input
 * is closed once the last step is sent.
 */
#include "tests/support/program_runner.h"

#include <termios.h>

#include <cctype>
#include <cstddef>
#include <string>

namespace vntest {
namespace {

// Feeds the input steps one after the other as their conditions come true.
class StepFeeder {
  public:
    // Keeps a reference, so the vector must outlive the feeder.
    explicit StepFeeder(const std::vector<InputStep>& steps) : steps_(steps) {}
    bool Done() const { return next_ == steps_.size(); }
    // The keys of the next step when it is due now, else null.
    const std::string* Due(const std::string& out) {
        if (Done()) return nullptr;
        const InputStep& s = steps_[next_];
        bool ready;
        // `until` takes precedence over `waitFor`, and that over the delay. `waitFor` searches the
        // whole output, so text that appeared before an earlier step also satisfies it.
        if (s.until) {
            ready = s.until(out);
        } else if (!s.waitFor.empty()) {
            ready = out.find(s.waitFor) != std::string::npos;
        } else {
            // Counts from the previous step, or from the feeder's construction for the first one.
            ready = MonotonicMs() - sinceMs_ >= static_cast<long long>(s.delaySeconds * 1000);
        }
        if (!ready) return nullptr;
        sinceMs_ = MonotonicMs();
        // Hands out a step once; the pointer stays valid because it points into the caller's
        // steps.
        return &steps_[next_++].keys;
    }

  private:
    const std::vector<InputStep>& steps_;
    std::size_t next_ = 0;
    long long sinceMs_ = MonotonicMs();
};

RunResult Run(const std::string& program, const RunOptions& options, Input input) {
    ChildOptions childOptions;
    childOptions.args = options.args;
    childOptions.input = input;
    childOptions.cwd = options.cwd;
    childOptions.env = options.env;
    Child child(program, childOptions);
    const bool pipe = input == Input::Pipe;
    // Once the child stopped reading, the rest of the input is dropped.
    bool inputOpen = true;
    // A failed write closes the input only for a pipe; under a terminal the failure is ignored and
    // later steps are still tried.
    const auto send = [&](const std::string& bytes) {
        if (inputOpen && !child.Type(bytes) && pipe) {
            child.CloseInput();
            inputOpen = false;
        }
    };
    StepFeeder feeder(options.steps);
    const auto closeWhenDone = [&] {
        if (pipe && inputOpen && feeder.Done()) {
            child.CloseInput();
            inputOpen = false;
        }
    };
    // One write: up to the pipe's atomic size the child finds it all at once.
    if (!options.input.empty()) send(options.input);
    // Without steps the child gets its end of input here, before the loop.
    closeWhenDone();
    const long long giveUp = MonotonicMs() + static_cast<long long>(options.timeoutSeconds * 1000);
    Ending ending;
    for (;;) {
        child.ReadSome(10);
        if (const std::string* keys = feeder.Due(child.Output())) send(*keys);
        closeWhenDone();
        // Checked before the time limit, so a child that ended in this pass is not reported as
        // timed out.
        if (child.Ended(ending)) break;
        if (MonotonicMs() > giveUp) {
            ending = child.Kill();
            ending.timedOut = true;
            break;
        }
    }
    RunResult result;
    result.out = child.Output();
    result.err = child.Errors();
    result.timedOut = ending.timedOut;
    // A killed run never counts as exited, whatever status the ending holds.
    result.exited = ending.exited && !ending.timedOut;
    result.status = ending.status;
    result.signal = ending.signal;
    // Read after the child ended, so these are the settings it left behind; both echo and line
    // mode must be on.
    if (!pipe && input != Input::Nothing) {
        const termios after = child.TerminalSettings();
        result.terminalRestored = (after.c_lflag & ECHO) && (after.c_lflag & ICANON);
    }
    return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const RunOptions& options) {
    return Run(program, options, Input::Pipe);
}

RunResult RunInTerminal(const std::string& program, const RunOptions& options) {
    return Run(program, options, Input::Terminal);
}

long LateGeneralMidiFrames(const std::string& output) {
    const std::string late = " frames of General MIDI sound were late";
    const std::size_t at = output.find(late);
    if (at == std::string::npos) return 0;
    std::size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(output[from - 1]))) from--;
    // Only the first match counts. From "12 frames of..." the walk back stops before the 1 and
    // yields 12; digits must stand directly before the text, as std::stol throws on an empty
    // string.
    return std::stol(output.substr(from, at - from));
}

}  // namespace vntest
