// The console as programs meet it: keys from pipes, files and terminals,
// closed input, output that arrives at once, the exit status, and the
// terminal's settings after every way out of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using vntest::Child;
using vntest::Ending;
using vntest::Input;

const std::string kChild = VN_CONSOLE_CHILD;

std::string ScratchFile(const std::string& name) {
    return ::testing::TempDir() + "vn-console-" + std::to_string(getpid()) + "-" + name;
}

// ---------------------------------------------------------------- input that is not a terminal
struct ClosedInputCase {
    const char* name;
    Input input;
    const char* fileBytes;
    const char* expected;
};

void PrintTo(const ClosedInputCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedInput : public ::testing::TestWithParam<ClosedInputCase> {};

// Keys come in order, byte by byte (an escape sequence is several keys); at
// the end of input every key call reports the leaving key at once.
TEST_P(ClosedInput, GivesItsBytesThenTheLeavingKeyWithoutWaiting) {
    const ClosedInputCase& c = GetParam();
    Child child(kChild, {"read", "7", "waiting", "read", "1"}, c.input, c.fileBytes,
                ScratchFile(c.name));
    const Ending ending = child.Wait();
    ASSERT_FALSE(ending.timedOut) << "the program waited on a closed input";
    EXPECT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(child.Output(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ClosedInput,
    ::testing::Values(
        ClosedInputCase{"File", Input::File, "ab\x1b[A\n",
                        "key 97\nkey 98\nkey 27\nkey 91\nkey 65\nkey 10\nkey 113\n"
                        "waiting 1\nkey 113\n"},
        ClosedInputCase{"DevNull", Input::Nothing, "",
                        "key 113\nkey 113\nkey 113\nkey 113\nkey 113\nkey 113\nkey 113\n"
                        "waiting 1\nkey 113\n"},
        ClosedInputCase{"NoDescriptor", Input::Closed, "",
                        "key 113\nkey 113\nkey 113\nkey 113\nkey 113\nkey 113\nkey 113\n"
                        "waiting 1\nkey 113\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe: nothing waiting while the writer is quiet, bytes in order with
// values up to 255, and a read that is blocked when the writer goes wakes up
// with the leaving key. The machine runs in real time meanwhile, so its
// timer signal keeps interrupting the waits.
TEST(PipedInput, KeysInOrderAndTheEndWakesABlockedRead) {
    Child child(kChild, {"boot-realtime", "waiting", "read", "3", "waiting", "read", "1"},
                Input::Pipe);
    ASSERT_TRUE(child.WaitForOutput("waiting 0\n"));
    child.Type("z\xff");
    ASSERT_TRUE(child.WaitForOutput("key 122\nkey 255\n"));
    child.Type("!");
    ASSERT_TRUE(child.WaitForOutput("key 33\nwaiting 0\n"));
    child.CloseInput();
    const Ending ending = child.Wait();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(child.Output(), "waiting 0\nkey 122\nkey 255\nkey 33\nwaiting 0\nkey 113\n");
}

// Output without a newline reaches the reader while the program still runs.
TEST(Output, ReachesThePipeAtOnceWithoutANewline) {
    Child child(kChild, {"status", "Volume: 50 Timer: 7", "read", "1"}, Input::Pipe);
    EXPECT_TRUE(child.WaitForOutput("Volume: 50 Timer: 7", 5000))
        << "the status line stayed in a buffer; seen: " << child.Output();
    child.CloseInput();
    EXPECT_FALSE(child.Wait().timedOut);
}

struct ExitCase {
    const char* status;
    int expected;
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << "exit " << c.status;
}

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

// The process status is the low 8 bits of the exit status, and text still
// waiting in the output buffer goes out first.
TEST_P(ExitStatus, IsTheLowEightBitsAfterTheOutput) {
    Child child(kChild, {"status", "bye", "exit", GetParam().status}, Input::Nothing);
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, GetParam().expected);
    EXPECT_EQ(child.Output(), "bye");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatus,
                         ::testing::Values(ExitCase{"0", 0}, ExitCase{"3", 3}, ExitCase{"-1", 255},
                                           ExitCase{"256", 0}));

// With no key waiting, the waiting test rests a moment before it answers,
// so a loop of them does not spin (a lower bound only: rest can only grow).
TEST(WaitingTest, RestsWhenNoKeyWaits) {
    for (const char* machine : {"none", "boot-realtime"}) {
        std::vector<std::string> commands;
        if (std::string(machine) != "none") commands.push_back(machine);
        commands.insert(commands.end(), {"idle", "100"});
        Child child(kChild, commands, Input::Pipe);
        const Ending ending = child.Wait();
        ASSERT_TRUE(ending.exited) << machine;
        int found = -1;
        int elapsed_ms = -1;
        ASSERT_EQ(std::sscanf(child.Output().c_str(), "idle %d %d", &found, &elapsed_ms), 2)
            << machine << ": " << child.Output();
        EXPECT_EQ(found, 0) << machine;
        EXPECT_GE(elapsed_ms, 50) << machine << ": 100 waiting tests did not rest";
    }
}

// ---------------------------------------------------------------- terminals
bool IsRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// The settings a program must give back: everything a shell relies on.
void ExpectSameSettings(const termios& expected, const termios& actual) {
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_cc[VMIN], expected.c_cc[VMIN]);
    EXPECT_EQ(actual.c_cc[VTIME], expected.c_cc[VTIME]);
}

// A key is read in raw mode, without echo, with output processing and the
// signal keys still on; after the end the terminal is as it was.
TEST(Terminal, ReadsAKeyWithoutEchoAndRestoresTheSettings) {
    Child child(kChild, {"boot-realtime", "waiting", "read", "1"}, Input::Terminal);
    const termios before = child.InitialTerminalSettings();
    ASSERT_FALSE(IsRaw(before));
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    const termios raw = child.TerminalSettings();
    EXPECT_TRUE(IsRaw(raw));
    EXPECT_NE(raw.c_oflag & OPOST, 0u) << "\"\\n\" must still start a new line";
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    child.Type("x");
    ASSERT_TRUE(child.WaitForOutput("key 120\r\n")) << child.Output();
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(child.Output().find('x'), std::string::npos) << "the key was echoed";
    ExpectSameSettings(before, child.TerminalSettings());
}

// Every way out gives the terminal back, and a signal still ends the
// process as that signal would have. The program first reads one key in raw
// mode, then takes its way out.
struct WayOut {
    const char* name;
    std::vector<std::string> commands;  // after the key
    const char* typed;                  // typed on the keyboard after the key
    int sent;                           // or sent with kill
    int exitStatus;                     // -1: ends by signal
    int endingSignal;
    bool sanitizerHandlesIt;  // the sanitizer's own handler may end it instead
};

void PrintTo(const WayOut& w, std::ostream* out) {
    *out << w.name;
}

class TerminalWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(TerminalWayOut, RestoresTheSettings) {
    const WayOut& w = GetParam();
    std::vector<std::string> commands{"waiting", "read", "1"};
    commands.insert(commands.end(), w.commands.begin(), w.commands.end());
    Child child(kChild, commands, Input::Terminal);
    const termios before = child.InitialTerminalSettings();
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    ASSERT_TRUE(IsRaw(child.TerminalSettings()));
    child.Type("k");
    ASSERT_TRUE(child.WaitForOutput("key 107\r\n")) << child.Output();
    if (w.typed != nullptr) child.Type(w.typed);
    if (w.sent != 0) kill(child.Pid(), w.sent);
    const Ending ending = child.Wait();
    ASSERT_FALSE(ending.timedOut);
#ifdef VN_SANITIZER_BUILD
    const bool either = w.sanitizerHandlesIt;
#else
    const bool either = false;
#endif
    if (either && ending.exited) {
        EXPECT_NE(ending.status, 0);
    } else if (w.exitStatus >= 0) {
        ASSERT_TRUE(ending.exited);
        EXPECT_EQ(ending.status, w.exitStatus);
    } else {
        ASSERT_TRUE(ending.signaled) << "exit status " << ending.status;
        EXPECT_EQ(ending.signal, w.endingSignal);
    }
    ExpectSameSettings(before, child.TerminalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TerminalWayOut,
    ::testing::Values(WayOut{"ExitCall", {"exit", "7"}, nullptr, 0, 7, 0, false},
                      WayOut{"ReturnFromMain", {}, nullptr, 0, 0, 0, false},
                      WayOut{"CtrlC", {"hold"}, "\x03", 0, -1, SIGINT, false},
                      WayOut{"CtrlBackslash", {"hold"}, "\x1c", 0, -1, SIGQUIT, false},
                      WayOut{"Terminate", {"hold"}, nullptr, SIGTERM, -1, SIGTERM, false},
                      WayOut{"HangupSignal", {"hold"}, nullptr, SIGHUP, -1, SIGHUP, false},
                      WayOut{"Abort", {"abort"}, nullptr, 0, -1, SIGABRT, false},
                      WayOut{"SegmentationFault", {"fatal", "11"}, nullptr, 0, -1, SIGSEGV, true},
                      WayOut{"BusError", {"fatal", "7"}, nullptr, 0, -1, SIGBUS, true},
                      WayOut{"ArithmeticFault", {"fatal", "8"}, nullptr, 0, -1, SIGFPE, true},
                      WayOut{"IllegalInstruction", {"fatal", "4"}, nullptr, 0, -1, SIGILL, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that hangs up is closed input: a read blocked on it ends with
// the leaving key instead of waiting for ever.
TEST(Terminal, HangupEndsABlockedReadWithTheLeavingKey) {
    Child child(kChild, {"ignore-hangup", "waiting", "exit-with-key"}, Input::Terminal);
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    child.HangUp();
    const Ending ending = child.Wait();
    ASSERT_FALSE(ending.timedOut) << "the read waited on a hung-up terminal";
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 'q');
}

// Stopped (Ctrl-Z), the program gives the terminal back; continued, it takes
// its raw mode again and goes on reading keys.
TEST(Terminal, StopGivesTheSettingsBackAndContinueTakesRawModeAgain) {
    Child child(kChild, {"waiting", "read", "1"}, Input::PlainTerminal);
    const termios before = child.InitialTerminalSettings();
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    kill(child.Pid(), SIGTSTP);
    const Ending stop = child.Wait(vntest::kDefaultLimitMs, true);
    ASSERT_TRUE(stop.stopped);
    ExpectSameSettings(before, child.TerminalSettings());
    kill(child.Pid(), SIGCONT);
    const long long give_up = vntest::MonotonicMs() + 5000;
    while (!IsRaw(child.TerminalSettings()) && vntest::MonotonicMs() < give_up) usleep(5000);
    ASSERT_TRUE(IsRaw(child.TerminalSettings()));
    child.Type("y");
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_NE(child.Output().find("key 121"), std::string::npos) << child.Output();
    ExpectSameSettings(before, child.TerminalSettings());
}

// A program started by a script is one process of the job: the shell may
// take the terminal back as soon as the script stops, before the program's
// own stop handler runs. The settings still go back from the background:
// the write would otherwise stop the program (SIGTTOU) with the raw mode
// left in place, to be continued twice. (The child leads a session of its
// own, where that write fails instead and a stop does not stop it; the
// settings must come back all the same.)
TEST(Terminal, StopGivesTheSettingsBackEvenWhenTheShellHasTakenTheTerminal) {
    Child child(kChild, {"waiting", "give-terminal", "hold"}, Input::Terminal);
    const termios before = child.InitialTerminalSettings();
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    ASSERT_TRUE(IsRaw(child.TerminalSettings()));
    usleep(200000);  // the terminal handed away
    kill(child.Pid(), SIGTSTP);
    const long long give_up = vntest::MonotonicMs() + 3000;
    while (IsRaw(child.TerminalSettings()) && vntest::MonotonicMs() < give_up) usleep(5000);
    ExpectSameSettings(before, child.TerminalSettings());
}

struct TimePoint {
    double machineMs = 0;
    double hostMs = 0;
};

// The child's line "time LABEL ..." once it is whole.
bool ReadTimePoint(Child& child, const std::string& label, TimePoint& point) {
    const std::string start = "time " + label + " ";
    if (!child.WaitForOutput(start)) return false;
    const std::string out = child.Output();
    const std::size_t at = out.find(start);
    return child.WaitForOutput(" ms\r\n") &&
           std::sscanf(child.Output().c_str() + at + start.size(), "%lf %lf", &point.machineMs,
                       &point.hostMs) == 2;
}

// The user's pause (Ctrl-Z, then fg) is no time on the machine: its clock
// stands still while the program is stopped, and runs on afterwards, so
// that nothing plays the pause or counts it as sound made late.
TEST(Terminal, MachineTimeStandsStillWhileTheUserKeepsTheProgramStopped) {
    constexpr int kPauseMs = 1500;
    Child child(kChild,
                {"boot-realtime", "waiting", "machine-time", "before", "read", "1", "machine-time",
                 "after", "ticks"},
                Input::PlainTerminal);
    ASSERT_TRUE(child.WaitForOutput("waiting 0\r\n")) << child.Output();
    TimePoint before;
    ASSERT_TRUE(ReadTimePoint(child, "before", before)) << child.Output();
    kill(child.Pid(), SIGTSTP);
    ASSERT_TRUE(child.Wait(vntest::kDefaultLimitMs, true).stopped);
    usleep(kPauseMs * 1000);
    kill(child.Pid(), SIGCONT);
    child.Type("k");
    TimePoint after;
    ASSERT_TRUE(ReadTimePoint(child, "after", after)) << child.Output();
    const double hostMs = after.hostMs - before.hostMs;
    const double machineMs = after.machineMs - before.machineMs;
    EXPECT_GE(hostMs, kPauseMs);
    EXPECT_GE(machineMs, 0);
    EXPECT_LE(machineMs, hostMs - kPauseMs + 200) << "the pause counted as machine time";
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_NE(child.Output().find("ticks advanced"), std::string::npos) << child.Output();
}

}  // namespace
