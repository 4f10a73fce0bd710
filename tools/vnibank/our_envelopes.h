// Our corrections to the envelopes of a source bank's melodic instruments,
// by General MIDI program, applied after the bank is converted. A program a
// General MIDI listener hears held for as long as its key is down (a bass,
// a lead) whose source instrument dies away while the key is still held
// (Freedoom's electric basses are 40 dB down within half a second: a
// carrier without the sustaining envelope bit, decaying to a sustain level
// of -42 dB) gets a carrier that holds at a sustain level of ours until the
// key is released. The modulator keeps its own envelope, so the sound still
// grows duller after its attack as the source made it.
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

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_ENVELOPES_H
