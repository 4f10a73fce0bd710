// Our corrections to the melodic instruments of a source bank, by General
// MIDI program, applied after the bank is converted. A source instrument
// whose operator multiples and waveforms put its fundamental an octave away
// from the note it is played at (Freedoom's harpsichord, harp and string
// ensemble an octave high, its second electric piano and koto an octave
// low) is moved by whole octaves, so that every program with a clear pitch
// sounds at the pitch written, as a General MIDI listener expects. Each
// shift was found by measuring the fundamental of a render of A2 and A4.
//
// Some instruments cannot be mended by octaves: their carrier rings at a
// multiple of the note that is no octave of it (Freedoom's glockenspiel at
// seven times the note, a minor seventh off; its xylophone and shamisen at
// three and seven times, its blown bottle at six), or under a modulator at
// half the note, which puts a partial an octave below the note. These get
// other operator multiples (register 0x20 values: 0 is half the note, 1 the
// note, 2 twice it), chosen so that the partials are whole multiples of the
// note with the note the lowest, as the General MIDI render of the same
// note sounds.
//
// A sound effect whose carrier rings far above its note under a strong
// modulator spreads over the whole band as it climbs (Freedoom's fret
// noise, its carrier at eight times the note, reached 22 kHz on a rising
// scale where a General MIDI render stays below 7 kHz): its carrier comes
// down, and its modulator gets the steepest key scaling and less feedback,
// so that its brightness falls as the note rises and no note starts with a
// burst over the whole band.
#ifndef VARNEK_TOOLS_OUR_TUNING_H
#define VARNEK_TOOLS_OUR_TUNING_H

#include <span>

#include "tools/vnibank/our_carriers.h"

namespace vnibank {

struct ProgramTuning {
    int program;  // the General MIDI program, 0-127
    int octaves;  // added to the instrument's note offset, in octaves
    // The operators' multiple values in register 0x20, or kSourceValue.
    int carrierMultiple = kSourceValue;
    int modulatorMultiple = kSourceValue;
    // The modulator's key scale level (register 0x40 bits 6-7), or
    // kSourceValue.
    int modulatorKeyScale = kSourceValue;
    // The modulator's feedback (0-7), or kSourceValue.
    int feedback = kSourceValue;
    static constexpr int kKeyScale6DbPerOctave = 3;
};

// The table, by program.
std::span<const ProgramTuning> OurProgramTunings();

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_TUNING_H
