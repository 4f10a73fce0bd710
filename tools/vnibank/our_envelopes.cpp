// Our envelope corrections; see our_envelopes.h.
#include "tools/vnibank/our_envelopes.h"

namespace vnibank {
namespace {

// Each level is where a General MIDI render of the same held note sits
// after its attack: a plucked bass about 6-10 dB down, a lead, an ensemble
// or a pad a few dB, held for seconds.
constexpr ProgramSustain kSustains[] = {
    {33, 3},  // Electric Bass (finger): was -42 dB and not held
    {34, 3},  // Electric Bass (pick): the same
    {39, 2},  // Synth Bass 2: fading to -30 dB while held (its carrier; the
              // modulator, heard too, still fades), GM holds within 5 dB
    {48, 1},  // String Ensemble 1: fading to -42 dB while held, GM holds within 5 dB
    {49, 1},  // String Ensemble 2: the same
    {50, 0},  // SynthStrings 1: held at -9 dB under its attack, 8.6 dB under GM
    {52, 1},  // Choir Aahs: not held, silent after 1.5 s; GM holds within 4 dB
    {53, 3},  // Voice Oohs: not held, -27 dB after 3.5 s; GM -9 dB
    {59, 0},  // Muted Trumpet: fading to -12 dB while held, GM holds at full
    {62, 2},  // SynthBrass 1: fading to -12 dB while held, GM -5 dB
    {67, 1},  // Baritone Sax: fading to -21 dB while held, GM holds
    {69, 1},  // English Horn: fading to -27 dB, GM holds
    {73, 0},  // Flute: held at -18 dB under its attack, GM holds at full
    {76, 3},  // Blown Bottle: held at -27 dB under its attack
    {78, 2},  // Whistle: fading to -20 dB while held, GM -7 dB
    {80, 1},  // Lead 1 (square): decaying to -45 dB while held
    {81, 2},  // Lead 2 (sawtooth): fading to -21 dB while held, GM -6 dB
    {82, 2},  // Lead 3 (calliope): fading to -45 dB while held, GM -7 dB
    {84, 2},  // Lead 5 (charang): -21 dB and not held
    {87, 1},  // Lead 8 (bass + lead): falling to -9 dB while held, GM holds
    {91, 2},  // Pad 4 (choir): not held, silent after 2 s; GM -6 dB
    {92, 1},  // Pad 5 (bowed): fading to -42 dB while held, GM -6 dB
    {96, 1},  // FX 1 (rain): gone within 0.6 s while held, GM holds for seconds
};

// Each as fast as a General MIDI render's of the same note: the strings'
// release about 40 dB a second, the squeak dying within a fifth of a second.
constexpr ProgramRates kRates[] = {
    {50, kSourceRate, 5},  // SynthStrings 1: release rate 1
    {120, 8, 8},           // Guitar Fret Noise: decay rate 15, release rate 0
};

}  // namespace

std::span<const ProgramSustain> OurProgramSustains() {
    return kSustains;
}

std::span<const ProgramRates> OurProgramRates() {
    return kRates;
}

}  // namespace vnibank
