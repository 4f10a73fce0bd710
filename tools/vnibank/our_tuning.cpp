// Our tuning corrections; see our_tuning.h.
#include "tools/vnibank/our_tuning.h"

namespace vnibank {
namespace {

// Programs that sounded an octave high: a carrier at twice the note, or a
// waveform that doubles it. Programs an octave low: a carrier at half the
// note under a modulator at the note, so the period is two of the note's.
// The other multiples (our_tuning.h) were chosen by the strongest partials
// and the fundamental of A2 and A4 against the General MIDI render.
constexpr int kKeep = kSourceValue;
constexpr int kSteepest = ProgramTuning::kKeyScale6DbPerOctave;
constexpr ProgramTuning kTunings[] = {
    {5, +1},  // Electric Piano 2
    {6, -1},  // Harpsichord
    // A glockenspiel sounds two octaves above its note: the carrier at four
    // times it (was seven, a minor seventh off), the modulator at twelve so
    // that every partial is a multiple of the carrier's.
    {9, 0, 4, 12},       // Glockenspiel
    {10, 0, 1, kKeep},   // Music Box: the carrier at the note (was four times)
    {11, 0, 1, kKeep},   // Vibraphone: likewise
    {13, 0, 1, kKeep},   // Xylophone: the carrier at the note (was three times)
    {15, -1},            // Dulcimer
    {22, -1},            // Harmonica
    {27, -1},            // Electric Guitar (clean)
    {31, +1},            // Guitar harmonics: at the fourth harmonic, two octaves up
    {44, -1},            // Tremolo Strings
    {46, -1},            // Orchestral Harp
    {48, -1},            // String Ensemble 1
    {50, -1},            // SynthStrings 1
    {55, +1},            // Orchestra Hit
    {76, 0, 1, 2},       // Blown Bottle: odd harmonics of the note (was six times it)
    {78, -1},            // Whistle
    {80, 0, 1, 2},       // Lead 1 (square): odd harmonics of the note (was three times)
    {84, 0, 1, 1},       // Lead 5 (charang): the note (was five times it, over half)
    {85, +1},            // Lead 6 (voice)
    {86, +1},            // Lead 7 (fifths)
    {96, 0, 1, kKeep},   // FX 1 (rain): the carrier at the note (was three times)
    {101, +1},           // FX 6 (goblins)
    {102, +1},           // FX 7 (echoes)
    {105, +1},           // Banjo
    {106, 0, 1, kKeep},  // Shamisen: the carrier at the note (was seven times)
    {107, +1},           // Koto
    {108, +1},           // Kalimba
    {113, -1},           // Agogo
    {114, +1},           // Steel Drums
    // Guitar Fret Noise: the carrier at four times the note (was eight),
    // the modulator 6 dB an octave quieter as the note rises (was 1.5 dB)
    // and its feedback 3 (was 5).
    {120, 0, 4, kKeep, kSteepest, 3},
};

}  // namespace

std::span<const ProgramTuning> OurProgramTunings() {
    return kTunings;
}

}  // namespace vnibank
