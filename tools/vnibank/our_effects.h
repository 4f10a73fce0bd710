// Sound effects of our own design for General MIDI programs whose source
// instrument spreads over the whole band, replacing the source's voice
// before the bank is levelled. Freedoom's breath noise, seashore,
// helicopter and applause are a modulator at the strongest feedback over a
// carrier up to fifteen times the note: a white hiss to the edge of the
// output, 9-35 % of their energy above 11 kHz on a rising scale where a
// General MIDI render of the same notes keeps under 0.3 % there, its noise
// in a band from the note to some 6-9 kHz.
//
// A feedback hiss is white whatever its operators' multiples, so ours make
// their roughness another way: the voice plays one or two octaves under
// the note with a modulator at a quarter or an eighth of it under milder
// feedback, whose dense sidebands a few tens of Hz apart fill a band above
// the carrier (at one to three times the note), and the modulator's key
// scaling narrows that band as the note rises. Each was chosen by rendering
// the scale against the General MIDI render: the energy above 11 kHz, the
// band that holds 99 % of it and the spectrum's flatness. The seashore,
// helicopter and applause of a General MIDI render swell for half a second
// to a second and a half, and ring on after the key is let go: ours rise as
// slowly as the chip's coarse attack rates allow (a note of 62 ms is about
// as soft as there, where the source's attacked at once and sounded 10-19
// dB louder), the helicopter holds while its key is down (the source's died
// within 0.4 s), and each fades within a second or two of its note-off, as
// there. Each was chosen by rendering notes of 62 ms, 0.25 s and 1.5 s at
// three keys against the General MIDI render. They are the VARNEK
// developers' own work, each a two-operator OPL voice in the bank's 16-byte
// layout (drivers/driver_abi.h).
#ifndef VARNEK_TOOLS_OUR_EFFECTS_H
#define VARNEK_TOOLS_OUR_EFFECTS_H

#include <cstdint>
#include <span>

namespace vnibank {

struct OurEffect {
    int program;  // the General MIDI program, 0-127
    std::uint8_t data[16];
};

// How each is made (operator bytes: 0x20 multiple, 0x40 key scaling and
// level, 0x60 attack/decay, 0x80 sustain level/release, 0xE0 waveform;
// then 0xC0 feedback/connection and the note offset):
//
//   breath    two octaves down; modulator at the note's quarter, 9 dB
//   noise     down, 1.5 dB an octave key scaling, feedback 5; carrier at
//             three times the note: a breathy band from the note up to
//             some 8 kHz at the top
//   seashore  two octaves down; modulator at an eighth of the note on the
//             rectified sine, feedback 6; carrier at the note on the
//             half-sine: a rushing band from 1.5 to 6 kHz; the carrier's
//             attack (rate 5, some 0.2 s) the same at every key
//   heli-     an octave down; modulator at a quarter of the note, held 12
//   copter    dB under full level, feedback 5; carrier at the note on the
//             half-sine, rising in about a second (rate 2) and held:
//             a low chopping rumble
//   applause  the breath noise's voice, rising in about 0.2 s (rate 5) and
//             held, released at 20-30 dB a second: dense clatter in the
//             band of a General MIDI render's
inline constexpr std::uint8_t kTwoOctavesDown = 0xE8;  // -24 semitones
inline constexpr std::uint8_t kOctaveDown = 0xF4;      // -12 semitones

// Bytes: mod 20 40 60 80 E0, car 20 40 60 80 E0, C0, note offset, 4 zeros.
inline constexpr OurEffect kOurEffects[] = {
    {121,  // Breath Noise (was carrier x15, feedback 7: 34 % above 11 kHz)
     {0x61, 0x8C, 0xB1, 0x73, 0x00, 0xEC, 0x00, 0xB2, 0x9B, 0x00, 0x0A, kTwoOctavesDown, 0, 0, 0,
      0}},
    {122,  // Seashore (was modulator x15, feedback 7: 35 %)
     {0xA0, 0x8C, 0xA1, 0x53, 0x02, 0xA4, 0x00, 0x52, 0x73, 0x01, 0x0C, kTwoOctavesDown, 0, 0, 0,
      0}},
    {125,  // Helicopter (was feedback 7 at full level: 11 %)
     {0x20, 0x80, 0x68, 0x4F, 0x00, 0x22, 0x00, 0x25, 0x04, 0x01, 0x0A, kOctaveDown, 0, 0, 0, 0}},
    {126,  // Applause (was modulator x10, carrier x7, feedback 7: 34 %)
     {0x21, 0x8C, 0x82, 0x0A, 0x00, 0x2C, 0x00, 0x57, 0x04, 0x00, 0x0A, kTwoOctavesDown, 0, 0, 0,
      0}},
};

// The table, by program.
inline std::span<const OurEffect> OurEffectSounds() {
    return kOurEffects;
}

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_EFFECTS_H
