// The registry of finishers for the terminating signals: every layer's
// finisher runs once, the latest first, then a handler that was there
// before, and the process still ends by the signal itself.
#include "machine/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void Mark(char what) {
    if (write(STDERR_FILENO, &what, 1) != 1) _exit(3);
}
void FinishCapture() {
    Mark('c');
}
void RestoreTerminal() {
    Mark('t');
}
void Forgotten() {
    Mark('x');
}
void EarlierHandler(int) {
    Mark('p');
}

// How the signal stands when the program first registers a finisher.
enum class Before { kDefault, kHandler, kIgnored };

// Registers the finishers and raises the signal; the finishers write their
// marks on standard error, in the order they run.
[[noreturn]] void RegisterAndRaise(int signal_number, Before before) {
    signal(signal_number, before == Before::kHandler   ? &EarlierHandler
                          : before == Before::kIgnored ? SIG_IGN
                                                       : SIG_DFL);
    vnpc::exit_signals::Add(&FinishCapture);
    vnpc::exit_signals::Add(&Forgotten);
    vnpc::exit_signals::Add(&RestoreTerminal);
    vnpc::exit_signals::Add(&FinishCapture);  // a second time: still one entry
    vnpc::exit_signals::Remove(&Forgotten);
    raise(signal_number);
    _exit(5);
}

// Each case runs in a fresh run of this test program (a death test in the
// style that executes the program anew), where nothing is registered yet
// and the signal stands as the case says, as in a program's own process:
// a forked copy of this process would carry the registrations of the
// tests before, and the signals this process was started with ignored (a
// shell's background job has interrupt and quit ignored).
TEST(ExitSignals, EveryFinisherRunsThenTheSignalEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        int signal;
        Before before;
        const char* marks;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM, Before::kDefault, "tc"},
        {"SIGINT", SIGINT, Before::kDefault, "tc"},
        {"SIGHUP", SIGHUP, Before::kDefault, "tc"},
        {"SIGQUIT", SIGQUIT, Before::kDefault, "tc"},
        {"SIGPIPE", SIGPIPE, Before::kDefault, "tc"},
        {"SIGABRT", SIGABRT, Before::kDefault, "tc"},
        {"SIGTERM over an earlier handler", SIGTERM, Before::kHandler, "tcp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(RegisterAndRaise(c.signal, c.before), ::testing::KilledBySignal(c.signal),
                    std::string("^") + c.marks + "$");
    }
}

// A signal the program was started with ignored stays ignored (as under
// nohup): no finisher runs, and the program goes on.
TEST(ExitSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal_number : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EXIT(RegisterAndRaise(signal_number, Before::kIgnored), ::testing::ExitedWithCode(5),
                    "^$");
    }
}

}  // namespace
