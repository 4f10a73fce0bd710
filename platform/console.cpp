// The console of the hosted platform: output that reaches the terminal at
// once, single keys without echo, and the process exit.
//
// Keys come from standard input. When it is a terminal, the first key call
// switches it to a raw mode (no line editing, no echo, reads that never wait;
// output post-processing and the signal keys stay on) and arranges that the
// saved settings come back on every way out of the process: normal exit,
// the terminating signals and the fatal ones. When it is a pipe or a file,
// its bytes are the keys. Once input is closed for good (end of a pipe or
// file, a terminal hung up) every key call reports the key that leaves the
// program, so nothing ever waits on an input that cannot come.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "machine/exit_signals.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------- terminal mode
// Written on the main line before any handler that reads them is installed;
// g_terminalRaw is the only one a signal handler changes.
struct termios g_savedTerminal;
struct termios g_rawTerminal;
volatile sig_atomic_t g_terminalRaw = 0;

// Async-signal-safe: tcsetattr is.
void RestoreTerminal() {
    if (g_terminalRaw == 0) return;
    g_terminalRaw = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

void EnterRawTerminal() {
    // Marked first: a signal between the two steps then still restores.
    g_terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_rawTerminal);
}

// ---------------------------------------------------------------- signals
// The terminating signals and the faults restore the terminal through the
// machine's one registry of finishers, which then ends the process with the
// signal's default action, so that the exit status still names the signal.
// The stop signal is the console's own.
void InstallHandler(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the program was started with ignored stays ignored (nohup).
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped, and
// the raw mode returns when the program continues in the foreground.
void OnStopSignal(int signal_number, siginfo_t*, void*) {
    const int saved_errno = errno;
    RestoreTerminal();
    vnpc::exit_signals::RaiseWithDefaultAction(signal_number);  // stops here until continued
    InstallHandler(signal_number, OnStopSignal);
    // Not while in the background of our terminal (that would stop us
    // again); a terminal that is not our controlling one has no foreground.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground < 0 || foreground == getpgrp()) EnterRawTerminal();
    errno = saved_errno;
}

void RestoreTerminalAtExit() {
    RestoreTerminal();
}

void KeepTerminalSafe() {
    vnpc::exit_signals::Add(RestoreTerminal);
    InstallHandler(SIGTSTP, OnStopSignal);
    std::atexit(RestoreTerminalAtExit);
}

// ---------------------------------------------------------------- key input
bool g_inputPrepared = false;
bool g_inputClosed = false;
int g_pendingKey = -1;  // a byte taken by the waiting test, not yet read

void PrepareInput() {
    if (g_inputPrepared) return;
    g_inputPrepared = true;
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;  // a pipe, a file or nothing
    g_rawTerminal = g_savedTerminal;
    g_rawTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    g_rawTerminal.c_cc[VMIN] = 0;  // a read returns what is there, never waits
    g_rawTerminal.c_cc[VTIME] = 0;
    KeepTerminalSafe();
    EnterRawTerminal();
}

enum class Input { Key, Nothing, Closed };

// Waits up to timeout_ms (-1: without limit) for standard input to be
// readable, then takes one byte of it into g_pendingKey.
Input TakeByte(int timeout_ms) {
    pollfd request{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&request, 1, timeout_ms);  // the machine's timer signal interrupts it
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Input::Closed;  // input that cannot even be polled gives no key
    if (ready == 0) return Input::Nothing;
    if ((request.revents & POLLNVAL) != 0) return Input::Closed;  // no standard input at all
    unsigned char byte;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        g_pendingKey = byte;
        return Input::Key;
    }
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Input::Nothing : Input::Closed;
    // A read of nothing from a raw terminal only means no byte yet, unless it hung up.
    const bool hung_up = (request.revents & (POLLHUP | POLLERR)) != 0;
    return (g_terminalRaw != 0 && !hung_up) ? Input::Nothing : Input::Closed;
}

// About a millisecond of rest, for a process whose machine is not running.
void RestBriefly() {
    timespec rest{0, 1000000};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace

int PlatformPrintf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vprintf(format, arguments);
    va_end(arguments);
    if (std::fflush(stdout) != 0) return -1;
    return written;
}

int PlatformPuts(const char* line) {
    if (line == nullptr) return EOF;
    const int result = std::puts(line);
    if (std::fflush(stdout) != 0) return EOF;
    return result;
}

int PlatformKeyWaiting() {
    PrepareInput();
    if (g_pendingKey >= 0 || g_inputClosed) return 1;
    switch (TakeByte(0)) {
        case Input::Key:
            return 1;
        case Input::Closed:
            g_inputClosed = true;
            return 1;
        case Input::Nothing:
            break;
    }
    if (vnpc::Booted()) {
        vnpc::Idle();
    } else {
        RestBriefly();
    }
    return 0;
}

int PlatformReadKey() {
    PrepareInput();
    for (;;) {
        if (g_pendingKey >= 0) {
            const int key = g_pendingKey;
            g_pendingKey = -1;
            return key;
        }
        if (g_inputClosed) return PlatformKeyInputClosed;
        if (TakeByte(-1) == Input::Closed) g_inputClosed = true;
    }
}

void PlatformExit(int status) {
    std::fflush(nullptr);
    RestoreTerminal();
    std::exit(status);  // the process status is its low 8 bits: -1 gives 255
}
