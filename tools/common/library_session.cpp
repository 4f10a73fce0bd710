// The programs' session with the library; see library_session.h.
#include "tools/common/library_session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "drivers/driver_abi.h"
#include "platform/key_input.h"
#include "platform/platform.h"

namespace vntools {
namespace {

// Puts `source` in the place of `target`, with a copy of what was there
// kept in `saved`; nothing when there is no source or no copy can be had.
void Take(int source, int target, int& saved) {
    if (source < 0) return;
    saved = dup(target);
    if (saved >= 0 && dup2(source, target) < 0) {
        close(saved);
        saved = -1;
    }
}

void PutBack(int& saved, int target) {
    if (saved < 0) return;
    dup2(saved, target);
    close(saved);
    saved = -1;
}

// The signals that restore the terminal, held while the terminal's place
// is taken.
class HeldTerminalSignals {
  public:
    HeldTerminalSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldTerminalSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldTerminalSignals(const HeldTerminalSignals&) = delete;
    HeldTerminalSignals& operator=(const HeldTerminalSignals&) = delete;

  private:
    sigset_t previous_;
};

// The MIDI driver table of a session without drivers: VN_SetTimerRate
// tells it the rate, and nothing else is called while its flag is clear.
std::int32_t VN_CALL TakeTickRate(std::int32_t) {
    return 1;
}
std::int32_t VN_CALL NotUp() {
    return 0;
}
MidiDriverOps timerOnlyMidi = {{0, 0, 0, 0}, nullptr, NotUp, nullptr,     NotUp,
                               NotUp,        nullptr, NotUp, TakeTickRate};

}  // namespace

void StandardStreams::Redirect(int input, int output) {
    if (redirected_) return;
    std::fflush(stdout);
    Take(input, STDIN_FILENO, savedIn_);
    Take(output, STDOUT_FILENO, savedOut_);
    redirected_ = true;
}

void StandardStreams::Restore() {
    if (!redirected_) return;
    std::fflush(stdout);
    PutBack(savedIn_, STDIN_FILENO);
    PutBack(savedOut_, STDOUT_FILENO);
    redirected_ = false;
}

std::int8_t InitWithConsole(SetupRecord& setup, std::int8_t voicesWanted, int keys, int output) {
    const HeldTerminalSignals held;
    StandardStreams streams;
    streams.Redirect(keys, output);
    const std::int8_t result = VN_Init(&setup, voicesWanted);
    streams.Restore();
    return result;
}

std::int8_t InitQuietly(SetupRecord& setup, std::int8_t voicesWanted, bool keysFromTerminal) {
    // Not a key call: it would take a key the user already typed into the
    // console's queue, where the banner's wait would find it first.
    if (keysFromTerminal) PlatformPrepareKeyInput();
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int key[2] = {-1, -1};
    if (pipe2(key, O_CLOEXEC) == 0) {
        const char any = ' ';
        if (write(key[1], &any, 1) != 1) { /* the read then finds the pipe closed: no wait either */
        }
        close(key[1]);
    }
    const std::int8_t result = InitWithConsole(setup, voicesWanted, key[0], quiet);
    if (key[0] >= 0) close(key[0]);
    if (quiet >= 0) close(quiet);
    return result;
}

void StartSessionTimer() {
    VN_SetTimerRate(kSessionTickRateHz);
}

void StartTimerWithoutDrivers() {
    VN_MidiDriver = &timerOnlyMidi;
    StartSessionTimer();
}

void EndLibrarySession() {
    VN_RemoveTimer();
    VN_Shutdown();
}

}  // namespace vntools
