// Our carrier corrections; see our_carriers.h.
#include "tools/vnibank/our_carriers.h"

namespace vnibank {
namespace {

// Each with what the source had and how far under a General MIDI render of
// the same notes it stayed with its carrier at full level.
constexpr ProgramCarrier kCarriers[] = {
    {48, 0, kSourceValue},  // String Ensemble 1: 3 dB an octave, GM level from C3 to C6
    {49, 0, kSourceValue},  // String Ensemble 2: the same
    {50, 0, kSourceValue},  // SynthStrings 1: 3 dB an octave, 8.6 dB under
    {51, kSourceValue, 0},  // SynthStrings 2: half-sine, 3.9 dB under and brighter than GM
    {87, 0, kSourceValue},  // Lead 8 (bass + lead): 1.5 dB an octave, 4.2 dB under
};

}  // namespace

std::span<const ProgramCarrier> OurProgramCarriers() {
    return kCarriers;
}

}  // namespace vnibank
