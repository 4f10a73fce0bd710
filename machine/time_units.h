// The machine's units of time and the conversions between them, exact in
// integers for any machine time (no floating point, no overflow below
// centuries of machine time).
//
//   clock  one input clock of the 8254 timer, 1/1193182 s: machine time
//   ns     a nanosecond: the host's clocks and the chips' own timers
//   frame  one stereo frame of the audio output, 1/44100 s
//
// Each conversion says which way it rounds; the ones that round up give the
// first unit of the target at or after the source, so that a device asking
// "when is frame f" gets a clock at which that frame already exists.
#ifndef VARNEK_MACHINE_TIME_UNITS_H
#define VARNEK_MACHINE_TIME_UNITS_H

#include <cstdint>

#include "chips/i8254.h"

namespace vnpc {

inline constexpr std::uint32_t kPitClockHz = I8254_INPUT_CLOCK_HZ;
inline constexpr std::int64_t kNsPerSecond = 1000000000;
inline constexpr int kAudioRateHz = 44100;  // frames per second of the audio output

namespace time_units {

// `count` units of a rate of `fromHz` in units of a rate of `toHz`, rounded
// down or up; split into whole seconds and the rest so that the products
// stay far below 2^64.
constexpr std::uint64_t ConvertDown(std::uint64_t count, std::uint64_t fromHz, std::uint64_t toHz) {
    return count / fromHz * toHz + count % fromHz * toHz / fromHz;
}
constexpr std::uint64_t ConvertUp(std::uint64_t count, std::uint64_t fromHz, std::uint64_t toHz) {
    return count / fromHz * toHz + (count % fromHz * toHz + fromHz - 1) / fromHz;
}

}  // namespace time_units

constexpr std::uint64_t ClocksToNs(std::uint64_t clocks) {
    return time_units::ConvertDown(clocks, kPitClockHz, kNsPerSecond);
}
// The first nanosecond at which machine time has reached `clocks`.
constexpr std::uint64_t ClocksToNsUp(std::uint64_t clocks) {
    return time_units::ConvertUp(clocks, kPitClockHz, kNsPerSecond);
}
constexpr std::uint64_t NsToClocks(std::uint64_t ns) {
    return time_units::ConvertDown(ns, kNsPerSecond, kPitClockHz);
}
// Audio frames [0, ClocksToFrames(t)) cover the machine time before clock t.
constexpr std::uint64_t ClocksToFrames(std::uint64_t clocks) {
    return time_units::ConvertDown(clocks, kPitClockHz, kAudioRateHz);
}
// The first clock at which frame `frame` lies in the past: the machine clock
// at which the output's timeline reaches it.
constexpr std::uint64_t FramesToClocksUp(std::uint64_t frames) {
    return time_units::ConvertUp(frames, kAudioRateHz, kPitClockHz);
}

static_assert(ClocksToNs(kPitClockHz) == kNsPerSecond);
static_assert(NsToClocks(kNsPerSecond) == kPitClockHz);
static_assert(ClocksToFrames(kPitClockHz) == kAudioRateHz);
static_assert(FramesToClocksUp(1) == 28, "1/44100 s is 27.06 clocks: the 28th has it");
static_assert(ClocksToNsUp(1) == 839 && ClocksToNs(1) == 838);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_TIME_UNITS_H
