// Our percussion sounds; see our_percussion.h.
//
// How each is made (operator bytes: 0x20 multiple, 0x40 level, 0x60
// attack/decay, 0x80 sustain level/release, 0xE0 waveform; then 0xC0
// feedback/connection). Every one has the sustaining bit clear, so it decays
// by itself whether the key is held or not, as a struck instrument does.
//
//   splash      a hiss of strong feedback on a high modulator over a high
//               carrier, decaying in under a second: a small cymbal
//   cowbell     two sine partials at 2 and 3 times 277 Hz (554 and 831 Hz,
//               the classic drum machine's 540/800 pair), added, with a
//               short decay
//   vibraslap   partials at 8 and 9 times 31 Hz beating 31 times a second
//               (the rattle), with feedback for the buzz, a second long
//   bongos,     a sine membrane whose FM brightness dies in a few ms (the
//   congas      slap) while its body rings 100-400 ms; higher and shorter
//               for bongos and the muted conga
//   timbales    carrier at twice the note, modulator at five times: a
//               bright inharmonic ring over half a second
//   agogos      the 1 : 3.5 ratio of FM bells (carrier x2, modulator x7), a
//               high bell and a lower one
//   cabasa      feedback noise on the highest multiples, gone in ~150 ms
#include "our_percussion.h"

namespace vnibank {
namespace {

// Bytes: mod 20 40 60 80 E0, car 20 40 60 80 E0, C0, note offset, 4 zeros.
constexpr OurPercussion kSounds[] = {
    {55,
     "Splash Cymbal",
     84,
     {0x0F, 0x00, 0xF4, 0xF4, 0x00, 0x0E, 0x00, 0xF5, 0xF5, 0x00, 0x0E, 0, 0, 0, 0, 0}},
    {56,
     "Cowbell",
     61,
     {0x02, 0x06, 0xF8, 0xF8, 0x00, 0x03, 0x00, 0xF7, 0xF7, 0x00, 0x01, 0, 0, 0, 0, 0}},
    {58,
     "Vibraslap",
     23,
     {0x08, 0x04, 0xF6, 0xF6, 0x00, 0x09, 0x00, 0xF6, 0xF6, 0x00, 0x07, 0, 0, 0, 0, 0}},
    {60,
     "Hi Bongo",
     71,
     {0x01, 0x0C, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF7, 0xF7, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {61,
     "Low Bongo",
     66,
     {0x01, 0x0C, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF6, 0xF6, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {62,
     "Mute Hi Conga",
     62,
     {0x01, 0x0A, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF8, 0xF8, 0x00, 0x06, 0, 0, 0, 0, 0}},
    {63,
     "Open Hi Conga",
     62,
     {0x01, 0x10, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF6, 0xF6, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {64,
     "Low Conga",
     57,
     {0x01, 0x10, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF5, 0xF5, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {65,
     "High Timbale",
     65,
     {0x05, 0x1A, 0xF8, 0xF8, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {66,
     "Low Timbale",
     60,
     {0x05, 0x1A, 0xF8, 0xF8, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {67,
     "High Agogo",
     69,
     {0x07, 0x1E, 0xF9, 0xF9, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {68,
     "Low Agogo",
     64,
     {0x07, 0x1E, 0xF9, 0xF9, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {69,
     "Cabasa",
     96,
     {0x0F, 0x00, 0xF8, 0xF8, 0x00, 0x0F, 0x00, 0xF8, 0xF8, 0x00, 0x0E, 0, 0, 0, 0, 0}},
};

}  // namespace

std::span<const OurPercussion> OurPercussionSounds() {
    return kSounds;
}

}  // namespace vnibank
