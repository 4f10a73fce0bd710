// What both timer benchmarks need besides the library: a MIDI driver table
// that only answers SetTickRate (no song plays and no driver is up, so no
// Tick runs), and the host's monotonic clock in seconds.
#ifndef VARNEK_BENCH_QUIET_MIDI_H
#define VARNEK_BENCH_QUIET_MIDI_H

#include <time.h>

#include <cstdint>

#include "drivers/driver_abi.h"

namespace bench {

inline std::int32_t VN_CALL IgnoreTickRate(std::int32_t) {
    return 1;
}
inline std::int32_t VN_CALL Nothing() {
    return 0;
}

inline MidiDriverOps quietMidi = {{0, 0, 0, 0}, nullptr, Nothing, nullptr,       Nothing,
                                  Nothing,      nullptr, Nothing, IgnoreTickRate};

inline double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace bench

#endif  // VARNEK_BENCH_QUIET_MIDI_H
