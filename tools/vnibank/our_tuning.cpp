// Our octave corrections; see our_tuning.h.
#include "tools/vnibank/our_tuning.h"

namespace vnibank {
namespace {

// Programs that sounded an octave high: a carrier at twice the note, or a
// waveform that doubles it. Programs an octave low: a carrier at half the
// note under a modulator at the note, so the period is two of the note's.
constexpr ProgramTuning kTunings[] = {
    {5, +1},    // Electric Piano 2
    {6, -1},    // Harpsichord
    {15, -1},   // Dulcimer
    {22, -1},   // Harmonica
    {27, -1},   // Electric Guitar (clean)
    {44, -1},   // Tremolo Strings
    {46, -1},   // Orchestral Harp
    {48, -1},   // String Ensemble 1
    {50, -1},   // SynthStrings 1
    {55, +1},   // Orchestra Hit
    {78, -1},   // Whistle
    {85, +1},   // Lead 6 (voice)
    {86, +1},   // Lead 7 (fifths)
    {105, +1},  // Banjo
    {107, +1},  // Koto
    {108, +1},  // Kalimba
    {113, -1},  // Agogo
};

}  // namespace

std::span<const ProgramTuning> OurProgramTunings() {
    return kTunings;
}

}  // namespace vnibank
