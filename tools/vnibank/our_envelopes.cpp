// Our envelope corrections; see our_envelopes.h.
#include "tools/vnibank/our_envelopes.h"

namespace vnibank {
namespace {

// Each level is where a General MIDI render of the same held note sits
// after its attack: a plucked bass about 6-10 dB down, a lead a few dB.
constexpr ProgramSustain kSustains[] = {
    {33, 3},  // Electric Bass (finger): was -42 dB and not held
    {34, 3},  // Electric Bass (pick): the same
    {50, 0},  // SynthStrings 1: held at -9 dB under its attack, 8.6 dB under GM
    {76, 3},  // Blown Bottle: held at -27 dB under its attack
    {80, 1},  // Lead 1 (square): decaying to -45 dB while held
    {84, 2},  // Lead 5 (charang): -21 dB and not held
    {87, 1},  // Lead 8 (bass + lead): falling to -9 dB while held, GM holds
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
