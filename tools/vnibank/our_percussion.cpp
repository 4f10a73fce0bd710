// Our percussion sounds; see our_percussion.h.
//
// How each is made (operator bytes: 0x20 multiple, 0x40 level, 0x60
// attack/decay, 0x80 sustain level/release, 0xE0 waveform; then 0xC0
// feedback/connection). Every one has the sustaining bit clear, so it decays
// by itself whether the key is held or not, as a struck instrument does.
//
//   splash      a hiss of strong feedback on a high modulator over a high
//               carrier, falling 34 dB a second: a small cymbal, ringing
//               as long as a General MIDI render's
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
//   high Q      a sine at 1 kHz whose FM brightness dies in a few ms: a
//               short electronic blip
//   slap,       bursts of feedback noise, 60-150 ms; the scratches with
//   scratches   vibrato for the wobble, pushed higher than pulled
//   sticks,     short clicks: a bright 3 kHz partial (sticks), the chip's
//   clicks      square wave (square click), a 4 kHz sine (metronome)
//   metronome   the FM bell of the agogos at 2 kHz, half a second
//   bell
//   shaker      feedback noise like the cabasa's, a little lower and longer
//   jingle bell inharmonic partials (multiples 10 and 7) with feedback, a
//               ring of half a second
//   bell tree   multiples 9 and 5, high, ringing over a second
//   castanets   a woody click at 800 Hz, 50 ms
//   surdos      a deep sine membrane at 98 Hz with a short slap; muted
//               short, open ringing
#include "tools/vnibank/our_percussion.h"

namespace vnibank {
namespace {

// Bytes: mod 20 40 60 80 E0, car 20 40 60 80 E0, C0, note offset, 4 zeros.
constexpr OurPercussion kSounds[] = {
    {27,
     "High Q",
     84,
     {0x02, 0x10, 0xF9, 0xF9, 0x00, 0x01, 0x00, 0xF8, 0xF8, 0x00, 0x06, 0, 0, 0, 0, 0}},
    {28,
     "Slap",
     72,
     {0x0F, 0x00, 0xF7, 0xF7, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x0E, 0, 0, 0, 0, 0}},
    {29,
     "Scratch Push",
     60,
     {0x46, 0x08, 0xF7, 0xF7, 0x00, 0x41, 0x00, 0xF8, 0xF8, 0x00, 0x0C, 0, 0, 0, 0, 0}},
    {30,
     "Scratch Pull",
     55,
     {0x45, 0x08, 0xF7, 0xF7, 0x00, 0x42, 0x00, 0xF8, 0xF8, 0x00, 0x0C, 0, 0, 0, 0, 0}},
    {31,
     "Sticks",
     84,
     {0x07, 0x10, 0xFA, 0xFA, 0x00, 0x03, 0x00, 0xF9, 0xF9, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {32,
     "Square Click",
     79,
     {0x01, 0x3F, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFC, 0xFC, 0x06, 0x00, 0, 0, 0, 0, 0}},
    {33,
     "Metronome Click",
     96,
     {0x01, 0x3F, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0xFC, 0xFC, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {34,
     "Metronome Bell",
     84,
     {0x07, 0x1E, 0xF6, 0xF6, 0x00, 0x02, 0x00, 0xF6, 0xF6, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {55,
     "Splash Cymbal",
     84,
     {0x0F, 0x00, 0xF4, 0xF4, 0x00, 0x0E, 0x0B, 0xF4, 0xF4, 0x00, 0x0E, 0, 0, 0, 0, 0}},
    {56,
     "Cowbell",
     61,
     {0x02, 0x0D, 0xF8, 0xF8, 0x00, 0x03, 0x07, 0xF7, 0xF7, 0x00, 0x01, 0, 0, 0, 0, 0}},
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
     {0x07, 0x1E, 0xF9, 0xF9, 0x00, 0x02, 0x0A, 0xF6, 0xF6, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {68,
     "Low Agogo",
     64,
     {0x07, 0x1E, 0xF9, 0xF9, 0x00, 0x02, 0x0A, 0xF6, 0xF6, 0x00, 0x00, 0, 0, 0, 0, 0}},
    {69,
     "Cabasa",
     96,
     {0x0F, 0x00, 0xF8, 0xF8, 0x00, 0x0F, 0x00, 0xF8, 0xF8, 0x00, 0x0E, 0, 0, 0, 0, 0}},
    {82,
     "Shaker",
     90,
     {0x0F, 0x00, 0xF8, 0xF8, 0x00, 0x0E, 0x00, 0xF8, 0xF8, 0x00, 0x0E, 0, 0, 0, 0, 0}},
    {83,
     "Jingle Bell",
     84,
     {0x0B, 0x08, 0xF5, 0xF5, 0x00, 0x07, 0x00, 0xF6, 0xF6, 0x00, 0x0A, 0, 0, 0, 0, 0}},
    {84,
     "Bell Tree",
     88,
     {0x09, 0x14, 0xF4, 0xF4, 0x00, 0x05, 0x00, 0xF4, 0xF4, 0x00, 0x02, 0, 0, 0, 0, 0}},
    {85,
     "Castanets",
     79,
     {0x06, 0x08, 0xFB, 0xFB, 0x00, 0x01, 0x00, 0xFA, 0xFA, 0x00, 0x08, 0, 0, 0, 0, 0}},
    {86,
     "Mute Surdo",
     43,
     {0x01, 0x0C, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF7, 0xF7, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {87,
     "Open Surdo",
     43,
     {0x01, 0x0C, 0xFA, 0xFA, 0x00, 0x01, 0x00, 0xF5, 0xF5, 0x00, 0x04, 0, 0, 0, 0, 0}},
};

// Notes for keys 70-81 in the range of their instruments (by the band a
// General MIDI render of each puts its energy in); levels and decays as
// the kit around them sits and rings in such a render. Rings are the time
// a strike at velocity 110 stays above -60 dBFS, against a General MIDI
// render's (in brackets); a cymbal's rate and level were chosen together,
// as a louder strike also rings longer.
constexpr PercussionFix kFixes[] = {
    {35, 43, -8, 0, 0},  // Acoustic Bass Drum: 49 Hz; 6 dB under its place in the kit
    {36, 45, 0, 0, 0},   // Bass Drum 1: 55 Hz
    {39, 0, 0, 0, 1},    // Hand Clap
    {40, 0, 0, 0, 1},    // Electric Snare
    {41, 44, 0, 0, 0},   // Low Floor Tom: 52 Hz
    {42, 0, 11, 0, 1},   // Closed Hi Hat: 8 dB down
    {43, 47, 0, 0, 0},   // High Floor Tom: 62 Hz, above the low one
    {44, 0, 14, 0, 1},   // Pedal Hi-Hat: 10.5 dB down
    // Open Hi-Hat: 8 dB down; rang 0.24 s, then 0.40 s at rate 4, now 0.52 s (0.54)
    {46, 0, 11, 1, 0, 1},
    {49, 0, 2, 3, 0},   // Crash Cymbal 1: 1.5 dB down; rang 0.43 s, now 1.6 s (1.6)
    {51, 0, 11, 4, 0},  // Ride Cymbal 1: rang 0.29 s, now 0.56 s (0.57)
    // Chinese Cymbal: 3 dB down; rang 0.44 s, now 0.56 s (0.64)
    {52, 0, 4, 3, 0, 1},
    {53, 0, 10, 0, 0},   // Ride Bell
    {57, 0, 3, 3, 0},    // Crash Cymbal 2: 2 dB down; rang 0.42 s, now 1.5 s (1.3)
    {59, 0, 15, 4, 0},   // Ride Cymbal 2: 2 dB further down; rang 0.27 s, now 0.46 s (0.35)
    {70, 108, 4, 7, 0},  // Maracas
    {71, 104, 0, 0, 0},  // Short Whistle
    // Long Whistle: 4 dB up; rang 0.53 s whatever its note (0.04-0.48 s as
    // the note), now stops at its note-off: 0.08 s for a 5 ms note, 0.51 s held
    {72, 76, -5, 5, 0, 0, 8},
    {73, 70, 0, 0, 0},   // Short Guiro
    {74, 71, 0, 6, 0},   // Long Guiro
    {75, 60, 0, 0, 0},   // Claves
    {76, 84, 0, 7, 0},   // Hi Wood Block
    {77, 82, 0, 4, 0},   // Low Wood Block: rang 2 s
    {78, 67, 0, 0, 0},   // Mute Cuica
    {79, 43, -9, 4, 0},  // Open Cuica: rang 1.8 s; 6.8 dB under its place in the kit
    {80, 111, 4, 8, 0},  // Mute Triangle
    {81, 46, 0, 5, 0},   // Open Triangle: rang 2 s
};

}  // namespace

std::span<const OurPercussion> OurPercussionSounds() {
    return kSounds;
}

std::span<const PercussionFix> OurPercussionFixes() {
    return kFixes;
}

}  // namespace vnibank
