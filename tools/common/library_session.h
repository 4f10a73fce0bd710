// A session with the library, as every program of ours that plays through it
// holds one (vnplay, vnrender, the tests and the benchmarks): where the
// driver files lie (driver_files.h), VN_Init with its banner and key wait
// kept off the program's own console, the timer at the rate the demo runs
// it, and the session's end.
#ifndef VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H
#define VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H

#include <cstdint>

#include "lib/varnek.h"
#include "tools/common/driver_files.h"

namespace vntools {

// The rate of the library's timer, and so of the drivers' Ticks, in every
// session: the demo's.
inline constexpr std::int16_t kSessionTickRateHz = 120;

// ---------------------------------------------------------------- the console

// Standard input and output put in place of the process's own while the
// library's banner and key wait use them, and the process's own again
// afterwards (at Restore() or at the end of the object).
class StandardStreams {
  public:
    StandardStreams() = default;
    ~StandardStreams() { Restore(); }
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    // Standard input reads `input` and standard output writes `output`
    // (descriptors the caller keeps; -1 leaves that stream as it is).
    // Standard output is flushed first. Nothing when already redirected.
    void Redirect(int input, int output);
    // Standard output flushed, then both streams the process's own again.
    void Restore();
    bool Redirected() const { return redirected_; }

  private:
    int savedIn_ = -1, savedOut_ = -1;
    bool redirected_ = false;
};

// VN_Init with standard input reading `keys` and standard output writing
// `output` for the call (-1: that stream as it is). The signals that
// restore the terminal wait meanwhile, so they never find the terminal's
// place taken. Returns what VN_Init returned.
std::int8_t InitWithConsole(SetupRecord& setup, std::int8_t voicesWanted, int keys, int output);

// VN_Init, which shows the library's banner and waits for a key: the banner
// goes nowhere, and the key comes from a pipe that holds one. With
// `keysFromTerminal` the terminal's raw mode is taken first, reading no key,
// so that the program's keys come from the terminal afterwards, those typed
// before the call included. Returns what VN_Init returned.
std::int8_t InitQuietly(SetupRecord& setup, std::int8_t voicesWanted, bool keysFromTerminal);

// ---------------------------------------------------------------- the timer

// The library's timer at the session's rate (VN_SetTimerRate, which also
// tells the MIDI driver the rate).
void StartSessionTimer();

// The library's timer at the session's rate with no driver up, for what
// measures the timer alone: a MIDI driver table that only answers
// SetTickRate stands in, and as no driver's flag is set no Tick runs.
void StartTimerWithoutDrivers();

// The timer given back, then the library shut down (which closes nothing
// when VN_Init never ran).
void EndLibrarySession();

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H
