// Our corrections to the melodic instruments of a source bank, by General
// MIDI program, applied after the bank is converted. A source instrument
// whose operator multiples and waveforms put its fundamental an octave away
// from the note it is played at (Freedoom's harpsichord, harp and string
// ensemble an octave high, its second electric piano and koto an octave
// low) is moved by whole octaves, so that every program with a clear pitch
// sounds at the pitch written, as a General MIDI listener expects. Each
// shift was found by measuring the fundamental of a render of A2 and A4.
#ifndef VARNEK_TOOLS_OUR_TUNING_H
#define VARNEK_TOOLS_OUR_TUNING_H

#include <span>

namespace vnibank {

struct ProgramTuning {
    int program;  // the General MIDI program, 0-127
    int octaves;  // added to the instrument's note offset, in octaves
};

// The table, by program.
std::span<const ProgramTuning> OurProgramTunings();

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_TUNING_H
