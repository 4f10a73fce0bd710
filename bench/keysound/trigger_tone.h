// The sound the bare client of bench_key_to_sound starts on a trigger, for
// the client that plays it and the benchmark that finds it at the sink: a
// rising sweep, so that it matches itself at one place only, at full level
// from its first frame, on the left channel alone (the recording's side
// signal, where the benchmark looks for it).
#ifndef VARNEK_BENCH_KEYSOUND_TRIGGER_TONE_H
#define VARNEK_BENCH_KEYSOUND_TRIGGER_TONE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "machine/time_units.h"

namespace bench {

// Short, so that a period the server loses under load seldom falls in it.
inline constexpr double kToneSeconds = 0.04;
inline constexpr double kToneLowHz = 500;
inline constexpr double kToneHighHz = 5000;
inline constexpr double kToneLevel = 8000;  // of a 16-bit sample's 32767

// The sweep's samples on the output's frames.
inline std::vector<double> TriggerTone() {
    constexpr double kRate = vnpc::kAudioRateHz;
    const auto frames = static_cast<std::size_t>(kToneSeconds * kRate);
    constexpr double kSweepPerSecond = (kToneHighHz - kToneLowHz) / kToneSeconds;
    std::vector<double> tone(frames);
    for (std::size_t i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / kRate;
        const double phase = 2 * M_PI * (kToneLowHz * t + kSweepPerSecond * t * t / 2);
        tone[i] = kToneLevel * std::sin(phase + M_PI / 2);  // from a peak, not from zero
    }
    return tone;
}

}  // namespace bench

#endif  // VARNEK_BENCH_KEYSOUND_TRIGGER_TONE_H
