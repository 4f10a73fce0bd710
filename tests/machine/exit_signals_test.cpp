// The registry of finishers for the terminating signals: every layer's
// finisher runs once, the latest first, then a handler that was there
// before, and the process still ends by the signal itself.
#include "machine/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int g_markerFd = -1;

void Mark(char what) {
    if (write(g_markerFd, &what, 1) != 1) _exit(3);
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

// Runs in a child: registers the finishers, raises the signal; returns what
// the finishers wrote, in order, and how the child ended.
struct Ending {
    std::string marks;
    bool signaled = false;
    int signal = 0;
};

Ending RunChild(int signal_number, bool earlierHandler) {
    int marker[2];
    EXPECT_EQ(pipe(marker), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(marker[0]);
        g_markerFd = marker[1];
        if (earlierHandler) signal(signal_number, &EarlierHandler);
        vnpc::exit_signals::Add(&FinishCapture);
        vnpc::exit_signals::Add(&Forgotten);
        vnpc::exit_signals::Add(&RestoreTerminal);
        vnpc::exit_signals::Add(&FinishCapture);  // a second time: still one entry
        vnpc::exit_signals::Remove(&Forgotten);
        raise(signal_number);
        _exit(5);
    }
    close(marker[1]);
    Ending ending;
    char byte;
    while (read(marker[0], &byte, 1) == 1) ending.marks += byte;
    close(marker[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ending.signaled = WIFSIGNALED(status);
    ending.signal = ending.signaled ? WTERMSIG(status) : -1;
    return ending;
}

TEST(ExitSignals, EveryFinisherRunsThenTheSignalEndsTheProcess) {
    struct Case {
        const char* what;
        int signal;
        bool earlierHandler;
        const char* marks;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM, false, "tc"},
        {"SIGINT", SIGINT, false, "tc"},
        {"SIGHUP", SIGHUP, false, "tc"},
        {"SIGQUIT", SIGQUIT, false, "tc"},
        {"SIGPIPE", SIGPIPE, false, "tc"},
        {"SIGABRT", SIGABRT, false, "tc"},
        {"SIGTERM over an earlier handler", SIGTERM, true, "tcp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ending ending = RunChild(c.signal, c.earlierHandler);
        EXPECT_EQ(ending.marks, c.marks);
        EXPECT_TRUE(ending.signaled);
        EXPECT_EQ(ending.signal, c.signal);
    }
}

}  // namespace
