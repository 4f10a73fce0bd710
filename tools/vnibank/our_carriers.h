// Our changes to the carriers of a source bank's melodic instruments, by
// General MIDI program, applied after the bank is converted. A source
// instrument that stays quieter than a General MIDI synthesiser playing the
// same notes even with its carrier at full level (Freedoom's SynthStrings 2
// on a half-sine carrier, which carries half a sine's power; SynthStrings 1
// and Lead 8 losing 4-5 dB around middle C to their key scaling) gets the
// carrier a listener would expect of the program: a sine, or no key scaling,
// so that the bank's level table (program_levels.h) can level it. The
// string ensembles lose no loudness near middle C, where the table levels
// them, but 3 dB an octave above it where songs mostly play them, while a
// General MIDI render of them is as loud from C3 to C6: they keep their
// level over the keyboard too. The
// modulator is the source's, so the sound keeps its colour; each change was
// chosen by comparing the render's spectrum and level over time with a
// General MIDI render of the same notes.
#ifndef VARNEK_TOOLS_OUR_CARRIERS_H
#define VARNEK_TOOLS_OUR_CARRIERS_H

#include <span>

namespace vnibank {

// A field that keeps the source's value.
inline constexpr int kSourceValue = -1;

struct ProgramCarrier {
    int program;        // the General MIDI program, 0-127
    int keyScaleLevel;  // the carrier's key scale level bits (0 = none), or kSourceValue
    int waveform;       // the carrier's waveform (0 = sine), or kSourceValue
};

// The table, by program.
std::span<const ProgramCarrier> OurProgramCarriers();

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_CARRIERS_H
