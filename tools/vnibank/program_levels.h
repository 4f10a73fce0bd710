// How much louder or softer each melodic instrument of the bank, and its
// percussion kit as a whole, is made than the source bank has it, so that
// every General MIDI program and the kit sound through our FM driver as
// loud as through a General MIDI synthesiser playing the same notes. The
// steps are the OPL3's total-level steps of 0.75 dB, added to the levels of
// the operators that are heard (the carrier, and the modulator too in
// additive connection): positive is softer.
//
// The table (program_levels.cpp) is measured, not written by hand: vnlevel
// (level_programs.cpp beside it) renders every program and a beat of the
// kit through both MIDI drivers, compares their loudness and writes it
// anew.
#ifndef VARNEK_TOOLS_PROGRAM_LEVELS_H
#define VARNEK_TOOLS_PROGRAM_LEVELS_H

#include <cstdint>

namespace vnibank {

inline constexpr int kProgramCount = 128;
inline constexpr double kLevelStepDb = 0.75;

extern const std::int8_t kProgramLevelSteps[kProgramCount];
// The percussion kit's sounds, all by the same steps: their balance within
// the kit is the bank's own.
extern const std::int8_t kPercussionLevelSteps;

}  // namespace vnibank

#endif  // VARNEK_TOOLS_PROGRAM_LEVELS_H
