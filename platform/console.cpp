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

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "machine/clock.h"
#include "machine/exit_signals.h"
#include "machine/machine.h"
#include "platform/key_input.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------- terminal mode
// Written on the main line before any handler that reads them is installed;
// g_terminalRaw is the only one a signal handler changes.
struct termios g_savedTerminal;
struct termios g_rawTerminal;
volatile sig_atomic_t g_terminalRaw = 0;

// Async-signal-safe: tcsetattr and sigprocmask are. The settings go back
// even from the background: when the program was one process of a job (a
// script that started it), the shell may have taken the terminal back
// before this runs, and a write of the settings from the background would
// otherwise stop the process (SIGTTOU) with the raw mode left in place.
void RestoreTerminal() {
    if (g_terminalRaw == 0) return;
    g_terminalRaw = 0;
    sigset_t backgroundWrite;
    sigemptyset(&backgroundWrite);
    sigaddset(&backgroundWrite, SIGTTOU);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &backgroundWrite, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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

// A program's own screen, left on a stop and taken again on the continue
// (PlatformKeepScreenOnStop); set on the main line, read by the handler.
void (*volatile g_leaveScreen)() = nullptr;
void (*volatile g_returnToScreen)() = nullptr;

// Ctrl-Z: the shell gets its terminal back while the program is stopped, and
// the raw mode returns when the program continues in the foreground. The
// machine's time stands still meanwhile: the user's pause is no stall.
void OnStopSignal(int signal_number, siginfo_t*, void*) {
    const int saved_errno = errno;
    vnpc::NoteProcessStop();
    if (g_leaveScreen != nullptr) g_leaveScreen();
    RestoreTerminal();
    vnpc::exit_signals::RaiseWithDefaultAction(signal_number);  // stops here until continued
    vnpc::NoteProcessContinue();
    InstallHandler(signal_number, OnStopSignal);
    // Not while in the background of our terminal (that would stop us
    // again); a terminal that is not our controlling one has no foreground.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground < 0 || foreground == getpgrp()) {
        EnterRawTerminal();
        if (g_returnToScreen != nullptr) g_returnToScreen();
    }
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

// Key codes taken from the input and not yet read: one byte, or the two
// codes of a key that a terminal sent as a sequence.
constexpr int kMostPendingKeys = 2;
int g_pendingKeys[kMostPendingKeys];
int g_pendingCount = 0;

void QueueKey(int key) {
    if (g_pendingCount < kMostPendingKeys) g_pendingKeys[g_pendingCount++] = key;
}

int NextPendingKey() {
    const int key = g_pendingKeys[0];
    for (int i = 1; i < g_pendingCount; ++i) g_pendingKeys[i - 1] = g_pendingKeys[i];
    --g_pendingCount;
    return key;
}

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

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits up to timeout_ms (-1: without limit) for standard input to be
// readable, then reads one byte of it.
Input ReadByte(int timeout_ms, unsigned char& byte) {
    pollfd request{STDIN_FILENO, POLLIN, 0};
    const long long deadline_ms = NowMs() + timeout_ms;
    int ready;
    do {
        // The machine's timer signal interrupts the wait; a limited wait
        // keeps its deadline across the interruptions.
        const long long left_ms = timeout_ms < 0 ? -1 : std::max(0LL, deadline_ms - NowMs());
        ready = poll(&request, 1, static_cast<int>(left_ms));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Input::Closed;  // input that cannot even be polled gives no key
    if (ready == 0) return Input::Nothing;
    if ((request.revents & POLLNVAL) != 0) return Input::Closed;  // no standard input at all
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) return Input::Key;
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Input::Nothing : Input::Closed;
    // A read of nothing from a raw terminal only means no byte yet, unless it hung up.
    const bool hung_up = (request.revents & (POLLHUP | POLLERR)) != 0;
    return (g_terminalRaw != 0 && !hung_up) ? Input::Nothing : Input::Closed;
}

// ---------------------------------------------------------------- terminal key sequences
// A terminal sends the editing, cursor and function keys as escape
// sequences (ESC [ 5 ~, ESC O A, ESC [ 1 ; 5 C, ...). The PC's key reading
// gives each such key as two codes, 0 and the key's scan code, one scan code
// for the key alone and one each with Shift, Ctrl or Alt held; they are
// decoded into those, so a program reads the same codes on both. Escape
// alone stays the key 27: nothing follows it within kSequenceByteWaitMs,
// where a sequence's bytes arrive together. A sequence not known here is
// taken whole and gives no key. A terminal sends Alt and a key as ESC and
// the key; the PC gives 0 and the key's Alt scan code.
constexpr unsigned char kEscape = 0x1B;
constexpr int kExtendedKeyLead = 0;
constexpr int kSequenceByteWaitMs = 40;
constexpr int kLongestSequence = 16;

struct ScanCodes {
    std::uint8_t plain, shift, ctrl, alt;
};
constexpr ScanCodes kUp{0x48, 0x48, 0x8D, 0x98};
constexpr ScanCodes kDown{0x50, 0x50, 0x91, 0xA0};
constexpr ScanCodes kLeft{0x4B, 0x4B, 0x73, 0x9B};
constexpr ScanCodes kRight{0x4D, 0x4D, 0x74, 0x9D};
constexpr ScanCodes kHome{0x47, 0x47, 0x77, 0x97};
constexpr ScanCodes kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr ScanCodes kPageUp{0x49, 0x49, 0x84, 0x99};
constexpr ScanCodes kPageDown{0x51, 0x51, 0x76, 0xA1};
constexpr ScanCodes kInsert{0x52, 0x52, 0x92, 0xA2};
constexpr ScanCodes kDelete{0x53, 0x53, 0x93, 0xA3};
// F1 to F10 count up from 0x3B (with Shift 0x54, Ctrl 0x5E, Alt 0x68);
// F11 and F12 came later and have codes of their own.
constexpr ScanCodes kFunctionKeys[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C}};

// The PC's Alt scan codes of the typing keys, by the character the key
// types unshifted (Alt with Shift gives the same code): the letters by
// their key's scan code, the digit row from 0x78 (Alt+1) up, and the
// punctuation keys by their key's scan code.
constexpr char kQwertyRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr std::uint8_t kQwertyRowScanCodes[] = {0x10, 0x1E, 0x2C};
constexpr char kDigitRow[] = "1234567890-=";
constexpr std::uint8_t kAltDigitRowScanCode = 0x78;  // Alt+1; Alt+= is 0x83
constexpr struct {
    char unshifted, shifted;
    std::uint8_t scan;
} kPunctuationKeys[] = {{'[', '{', 0x1A},  {']', '}', 0x1B}, {';', ':', 0x27},
                        {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B},
                        {',', '<', 0x33},  {'.', '>', 0x34}, {'/', '?', 0x35}};
constexpr char kShiftedDigitRow[] = "!@#$%^&*()_+";
constexpr std::uint8_t kAltBackspace = 0x0E;
constexpr std::uint8_t kAltEnter = 0x1C;
constexpr std::uint8_t kAltTab = 0xA5;
// The terminal turns Enter's carriage return into a line feed (ICRNL).
constexpr unsigned char kBackspace = 0x7F, kCtrlH = 0x08, kTab = 0x09, kReturn = 0x0D,
                        kLineFeed = 0x0A;

// The Alt scan code of the key that types `byte`, or 0 for none.
std::uint8_t AltScanCode(unsigned char byte) {
    const auto lower =
        static_cast<unsigned char>((byte >= 'A' && byte <= 'Z') ? byte - 'A' + 'a' : byte);
    for (std::size_t row = 0; row < sizeof kQwertyRowScanCodes; ++row) {
        for (std::size_t i = 0; kQwertyRows[row][i] != '\0'; ++i) {
            if (kQwertyRows[row][i] == lower) return std::uint8_t(kQwertyRowScanCodes[row] + i);
        }
    }
    for (std::size_t i = 0; kDigitRow[i] != '\0'; ++i) {
        if (kDigitRow[i] == byte || kShiftedDigitRow[i] == byte) {
            return std::uint8_t(kAltDigitRowScanCode + i);
        }
    }
    for (const auto& key : kPunctuationKeys) {
        if (key.unshifted == byte || key.shifted == byte) return key.scan;
    }
    if (byte == kBackspace || byte == kCtrlH) return kAltBackspace;
    if (byte == kReturn || byte == kLineFeed) return kAltEnter;
    if (byte == kTab) return kAltTab;
    return 0;
}

// What follows ESC [ or ESC O: up to two numbers and the final byte.
struct Sequence {
    int numbers[2] = {0, 0};  // 0 where a number is left out
    unsigned char final = 0;
};

// Reads a sequence's bytes up to its final byte; false when it breaks off,
// or runs on longer than any key's.
bool ReadSequence(Sequence& sequence) {
    int field = 0;
    for (int i = 0; i < kLongestSequence; ++i) {
        unsigned char byte;
        if (ReadByte(kSequenceByteWaitMs, byte) != Input::Key) return false;
        if (byte >= '0' && byte <= '9') {
            int& number = sequence.numbers[field];
            number = std::min(number * 10 + (byte - '0'), 9999);
        } else if (byte == ';') {
            field = 1;
        } else if (byte < 0x20 || byte > 0x3F) {  // past the parameter bytes
            sequence.final = byte;
            return byte >= 0x40 && byte <= 0x7E;
        }
    }
    return false;
}

// The key of a final letter: ESC [ A, ESC O A, ESC [ 1 ; 5 A, ESC O P, ...
const ScanCodes* KeyOfLetter(unsigned char letter) {
    switch (letter) {
        case 'A':
            return &kUp;
        case 'B':
            return &kDown;
        case 'C':
            return &kRight;
        case 'D':
            return &kLeft;
        case 'H':
            return &kHome;
        case 'F':
            return &kEnd;
        case 'P':
            return &kFunctionKeys[0];
        case 'Q':
            return &kFunctionKeys[1];
        case 'R':
            return &kFunctionKeys[2];
        case 'S':
            return &kFunctionKeys[3];
        default:
            return nullptr;
    }
}

// The key of ESC [ N ~ (N from 1 to 24, with gaps where no key is).
const ScanCodes* KeyOfNumber(int number) {
    switch (number) {
        case 1:
        case 7:
            return &kHome;
        case 2:
            return &kInsert;
        case 3:
            return &kDelete;
        case 4:
        case 8:
            return &kEnd;
        case 5:
            return &kPageUp;
        case 6:
            return &kPageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return &kFunctionKeys[number - 11];
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return &kFunctionKeys[number - 12];
        case 23:
        case 24:
            return &kFunctionKeys[number - 13];
        default:
            return nullptr;
    }
}

// The terminal's modifier number is 1 plus a sum of Shift 1, Alt 2, Ctrl 4;
// the PC gives Alt precedence over Ctrl, and Ctrl over Shift.
int ScanCodeWith(const ScanCodes& key, int modifier) {
    const int held = modifier > 1 ? modifier - 1 : 0;
    if ((held & 2) != 0) return key.alt;
    if ((held & 4) != 0) return key.ctrl;
    if ((held & 1) != 0) return key.shift;
    return key.plain;
}

void QueueExtendedKey(const ScanCodes* key, int modifier) {
    if (key == nullptr) return;  // a sequence of no key we know: taken, nothing read
    QueueKey(kExtendedKeyLead);
    QueueKey(ScanCodeWith(*key, modifier));
}

// After ESC [: numbered keys, letters, and the Linux console's F1 to F5
// (ESC [ [ A to ESC [ [ E).
void TakeControlSequence() {
    Sequence sequence;
    if (!ReadSequence(sequence)) return;
    if (sequence.final == '[') {
        unsigned char letter;
        if (ReadByte(kSequenceByteWaitMs, letter) != Input::Key) return;
        if (letter >= 'A' && letter <= 'E') QueueExtendedKey(&kFunctionKeys[letter - 'A'], 0);
        return;
    }
    if (sequence.final == '~') {
        QueueExtendedKey(KeyOfNumber(sequence.numbers[0]), sequence.numbers[1]);
    } else {
        QueueExtendedKey(KeyOfLetter(sequence.final), sequence.numbers[1]);
    }
}

// After ESC O: a letter, with the modifier before it on some terminals.
void TakeSingleShiftSequence() {
    Sequence sequence;
    if (!ReadSequence(sequence)) return;
    QueueExtendedKey(KeyOfLetter(sequence.final), sequence.numbers[0]);
}

// ESC has been read from the raw terminal: the keys it begins.
void TakeEscape() {
    unsigned char next;
    if (ReadByte(kSequenceByteWaitMs, next) != Input::Key) {
        QueueKey(kEscape);  // Escape pressed on its own
    } else if (next == '[') {
        TakeControlSequence();
    } else if (next == 'O') {
        TakeSingleShiftSequence();
    } else if (next == kEscape) {
        QueueKey(kEscape);  // Escape twice
        QueueKey(kEscape);
    } else if (const std::uint8_t scan = AltScanCode(next); scan != 0) {
        QueueKey(kExtendedKeyLead);  // Alt and a typing key
        QueueKey(scan);
    }  // Alt and a key the PC gives no code for: taken, nothing read
}

// Waits up to timeout_ms (-1: without limit) for a key, and queues the
// codes it gives.
Input TakeByte(int timeout_ms) {
    unsigned char byte;
    const Input got = ReadByte(timeout_ms, byte);
    if (got != Input::Key) return got;
    if (byte == kEscape && g_terminalRaw != 0) {
        TakeEscape();
        return g_pendingCount > 0 ? Input::Key : Input::Nothing;
    }
    QueueKey(byte);
    return Input::Key;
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

void PlatformPrepareKeyInput() {
    PrepareInput();
}

void PlatformKeepScreenOnStop(void (*leave)(), void (*back)()) {
    g_leaveScreen = leave;
    g_returnToScreen = back;
}

int PlatformKeyWaiting() {
    PrepareInput();
    if (g_pendingCount > 0 || g_inputClosed) return 1;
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
        vnpc::Idle(g_inputClosed ? -1 : STDIN_FILENO);
    } else {
        RestBriefly();
    }
    return 0;
}

int PlatformReadKey() {
    PrepareInput();
    for (;;) {
        if (g_pendingCount > 0) return NextPendingKey();
        if (g_inputClosed) return PlatformKeyInputClosed;
        if (TakeByte(-1) == Input::Closed) g_inputClosed = true;
    }
}

void PlatformExit(int status) {
    std::fflush(nullptr);
    RestoreTerminal();
    std::exit(status);  // the process status is its low 8 bits: -1 gives 255
}
