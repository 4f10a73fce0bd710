// Our corrections to the envelopes of a source bank's melodic instruments,
// by General MIDI program, applied after the bank is converted. A program a
// General MIDI listener hears held for as long as its key is down (a bass,
// a lead) whose source instrument dies away while the key is still held
// (Freedoom's electric basses are 40 dB down within half a second: a
// carrier without the sustaining envelope bit, decaying to a sustain level
// of -42 dB) gets a carrier that holds at a sustain level of ours until the
// key is released. The modulator keeps its own envelope, so the sound still
// grows duller after its attack as the source made it.
//
// A source carrier whose decay or release a General MIDI listener would not
// expect of the program gets rates of ours: Freedoom's SynthStrings 1 rings
// on for half a minute after its key is released (release rate 1), so that
// every chord still sounds under the next; its Guitar Fret Noise is a click
// of a few milliseconds that then holds at -45 dB for ever (decay rate 15,
// release rate 0) where a General MIDI fret squeak lasts a fifth of a
// second and ends.
#ifndef VARNEK_TOOLS_OUR_ENVELOPES_H
#define VARNEK_TOOLS_OUR_ENVELOPES_H

#include <span>

namespace vnibank {

struct ProgramSustain {
    int program;       // the General MIDI program, 0-127
    int sustainLevel;  // the carrier's sustain level, 0 (loudest) - 15, in 3 dB steps
};

// The table, by program.
std::span<const ProgramSustain> OurProgramSustains();

// A rate that keeps the source's.
inline constexpr int kSourceRate = -1;

struct ProgramRates {
    int program;      // the General MIDI program, 0-127
    int decayRate;    // the carrier's decay rate, 1 (slowest) - 15, or kSourceRate
    int releaseRate;  // the carrier's release rate, 1 (slowest) - 15, or kSourceRate
};

// The table, by program.
std::span<const ProgramRates> OurProgramRates();

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_ENVELOPES_H
