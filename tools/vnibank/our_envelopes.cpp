// Our envelope corrections; see our_envelopes.h.
#include "tools/vnibank/our_envelopes.h"

namespace vnibank {
namespace {

// Each level is where a General MIDI render of the same held note sits
// after its attack: a plucked bass about 6-10 dB down, a lead a few dB.
constexpr ProgramSustain kSustains[] = {
    {33, 3},  // Electric Bass (finger): was -42 dB and not held
    {34, 3},  // Electric Bass (pick): the same
    {76, 3},  // Blown Bottle: held at -27 dB under its attack
    {80, 1},  // Lead 1 (square): decaying to -45 dB while held
    {84, 2},  // Lead 5 (charang): -21 dB and not held
};

}  // namespace

std::span<const ProgramSustain> OurProgramSustains() {
    return kSustains;
}

}  // namespace vnibank
