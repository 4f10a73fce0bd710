// The measured level of each melodic instrument; see program_levels.h.
// Written by vnlevel: run it again, rather than editing the numbers, after
// a change to the bank or the driver that changes how loud programs are.
#include "tools/vnibank/program_levels.h"

namespace vnibank {

const std::int8_t kProgramLevelSteps[kProgramCount] = {
    12,  // 0 Acoustic Grand Piano, FM -0.2 dB against GM
    4,   // 1 Bright Acoustic Piano, FM -0.1 dB against GM
    4,   // 2 Electric Grand Piano, FM -0.1 dB against GM
    5,   // 3 Honky-tonk Piano, FM +0.1 dB against GM
    5,   // 4 Electric Piano 1, FM -0.3 dB against GM
    17,  // 5 Electric Piano 2, FM -0.3 dB against GM
    11,  // 6 Harpsichord, FM +0.2 dB against GM
    14,  // 7 Clavi, FM +0.3 dB against GM
    23,  // 8 Celesta, FM -0.1 dB against GM
    19,  // 9 Glockenspiel, FM -0.0 dB against GM
    13,  // 10 Music Box, FM +0.3 dB against GM
    25,  // 11 Vibraphone, FM +0.4 dB against GM
    10,  // 12 Marimba, FM +0.4 dB against GM
    22,  // 13 Xylophone, FM +0.3 dB against GM
    16,  // 14 Tubular Bells, FM +0.0 dB against GM
    25,  // 15 Dulcimer, FM -0.2 dB against GM
    22,  // 16 Drawbar Organ, FM +0.0 dB against GM
    20,  // 17 Percussive Organ, FM -0.2 dB against GM
    23,  // 18 Rock Organ, FM -0.3 dB against GM
    23,  // 19 Church Organ, FM +0.2 dB against GM
    17,  // 20 Reed Organ, FM +0.3 dB against GM
    22,  // 21 Accordion, FM -0.2 dB against GM
    16,  // 22 Harmonica, FM +0.4 dB against GM
    13,  // 23 Tango Accordion, FM -0.2 dB against GM
    17,  // 24 Acoustic Guitar (nylon), FM +0.3 dB against GM
    21,  // 25 Acoustic Guitar (steel), FM -0.0 dB against GM
    15,  // 26 Electric Guitar (jazz), FM +0.1 dB against GM
    3,   // 27 Electric Guitar (clean), FM -0.2 dB against GM
    13,  // 28 Electric Guitar (muted), FM -0.2 dB against GM
    10,  // 29 Overdriven Guitar, FM +0.0 dB against GM
    10,  // 30 Distortion Guitar, FM -0.1 dB against GM
    9,   // 31 Guitar harmonics, FM +0.3 dB against GM
    19,  // 32 Acoustic Bass, FM -0.2 dB against GM
    7,   // 33 Electric Bass (finger), FM +0.2 dB against GM
    7,   // 34 Electric Bass (pick), FM +0.2 dB against GM
    16,  // 35 Fretless Bass, FM +0.3 dB against GM
    15,  // 36 Slap Bass 1, FM +0.3 dB against GM
    15,  // 37 Slap Bass 2, FM -0.2 dB against GM
    19,  // 38 Synth Bass 1, FM -0.3 dB against GM
    19,  // 39 Synth Bass 2, FM -0.3 dB against GM
    15,  // 40 Violin, FM -0.1 dB against GM
    15,  // 41 Viola, FM +0.1 dB against GM
    14,  // 42 Cello, FM +0.3 dB against GM
    38,  // 43 Contrabass, FM -0.3 dB against GM
    12,  // 44 Tremolo Strings, FM +0.2 dB against GM
    7,   // 45 Pizzicato Strings, FM -0.0 dB against GM
    22,  // 46 Orchestral Harp, FM -0.0 dB against GM
    19,  // 47 Timpani, FM -0.3 dB against GM
    20,  // 48 String Ensemble 1, FM +0.0 dB against GM
    16,  // 49 String Ensemble 2, FM -0.1 dB against GM
    1,   // 50 SynthStrings 1, FM +0.2 dB against GM
    1,   // 51 SynthStrings 2, FM -0.1 dB against GM
    14,  // 52 Choir Aahs, FM -0.3 dB against GM
    14,  // 53 Voice Oohs, FM -0.1 dB against GM
    15,  // 54 Synth Voice, FM +0.3 dB against GM
    12,  // 55 Orchestra Hit, FM +0.4 dB against GM
    18,  // 56 Trumpet, FM +0.1 dB against GM
    6,   // 57 Trombone, FM +0.4 dB against GM
    8,   // 58 Tuba, FM -0.2 dB against GM
    21,  // 59 Muted Trumpet, FM +0.4 dB against GM
    17,  // 60 French Horn, FM +0.1 dB against GM
    12,  // 61 Brass Section, FM +0.2 dB against GM
    2,   // 62 SynthBrass 1, FM +0.0 dB against GM
    2,   // 63 SynthBrass 2, FM -0.2 dB against GM
    18,  // 64 Soprano Sax, FM +0.3 dB against GM
    19,  // 65 Alto Sax, FM +0.0 dB against GM
    23,  // 66 Tenor Sax, FM +0.2 dB against GM
    20,  // 67 Baritone Sax, FM +0.3 dB against GM
    16,  // 68 Oboe, FM +0.0 dB against GM
    23,  // 69 English Horn, FM -0.3 dB against GM
    21,  // 70 Bassoon, FM +0.1 dB against GM
    16,  // 71 Clarinet, FM +0.3 dB against GM
    19,  // 72 Piccolo, FM +0.3 dB against GM
    17,  // 73 Flute, FM -0.3 dB against GM
    12,  // 74 Recorder, FM +0.0 dB against GM
    13,  // 75 Pan Flute, FM -0.1 dB against GM
    12,  // 76 Blown Bottle, FM -0.3 dB against GM
    12,  // 77 Shakuhachi, FM +0.0 dB against GM
    12,  // 78 Whistle, FM -0.2 dB against GM
    19,  // 79 Ocarina, FM +0.3 dB against GM
    0,   // 80 Lead 1 (square), FM -0.8 dB against GM, at full level
    1,   // 81 Lead 2 (sawtooth), FM -0.0 dB against GM
    0,   // 82 Lead 3 (calliope), FM +0.0 dB against GM
    0,   // 83 Lead 4 (chiff), FM -1.2 dB against GM, at full level
    5,   // 84 Lead 5 (charang), FM -0.4 dB against GM
    3,   // 85 Lead 6 (voice), FM -0.3 dB against GM
    6,   // 86 Lead 7 (fifths), FM +0.2 dB against GM
    0,   // 87 Lead 8 (bass + lead), FM +0.1 dB against GM
    0,   // 88 Pad 1 (new age), FM -0.5 dB against GM
    27,  // 89 Pad 2 (warm), FM -0.0 dB against GM
    15,  // 90 Pad 3 (polysynth), FM +0.0 dB against GM
    9,   // 91 Pad 4 (choir), FM -0.3 dB against GM
    5,   // 92 Pad 5 (bowed), FM -0.3 dB against GM
    6,   // 93 Pad 6 (metallic), FM +0.2 dB against GM
    1,   // 94 Pad 7 (halo), FM +0.1 dB against GM
    0,   // 95 Pad 8 (sweep), FM -1.2 dB against GM, at full level
    1,   // 96 FX 1 (rain), FM +0.1 dB against GM
    1,   // 97 FX 2 (soundtrack), FM +0.1 dB against GM
    5,   // 98 FX 3 (crystal), FM +0.1 dB against GM
    9,   // 99 FX 4 (atmosphere), FM +0.0 dB against GM
    0,   // 100 FX 5 (brightness), FM -1.2 dB against GM, at full level
    33,  // 101 FX 6 (goblins), FM -0.1 dB against GM
    6,   // 102 FX 7 (echoes), FM +0.0 dB against GM
    0,   // 103 FX 8 (sci-fi), FM -0.4 dB against GM
    10,  // 104 Sitar, FM +0.3 dB against GM
    15,  // 105 Banjo, FM +0.2 dB against GM
    11,  // 106 Shamisen, FM +0.1 dB against GM
    21,  // 107 Koto, FM -0.3 dB against GM
    26,  // 108 Kalimba, FM +0.0 dB against GM
    23,  // 109 Bag pipe, FM -0.1 dB against GM
    2,   // 110 Fiddle, FM -0.3 dB against GM
    25,  // 111 Shanai, FM +0.3 dB against GM
    23,  // 112 Tinkle Bell, FM +0.2 dB against GM
    21,  // 113 Agogo, FM +0.4 dB against GM
    3,   // 114 Steel Drums, FM -0.2 dB against GM
    23,  // 115 Woodblock, FM -0.2 dB against GM
    12,  // 116 Taiko Drum, FM +0.3 dB against GM
    19,  // 117 Melodic Tom, FM -0.2 dB against GM
    3,   // 118 Synth Drum, FM +0.1 dB against GM
    30,  // 119 Reverse Cymbal, FM -0.4 dB against GM
    0,   // 120 Guitar Fret Noise, FM -1.7 dB against GM, at full level
    22,  // 121 Breath Noise, FM -0.4 dB against GM
    21,  // 122 Seashore, FM +0.1 dB against GM
    9,   // 123 Bird Tweet, FM -0.3 dB against GM
    18,  // 124 Telephone Ring, FM +0.1 dB against GM
    20,  // 125 Helicopter, FM +0.0 dB against GM
    26,  // 126 Applause, FM -0.2 dB against GM
    7,   // 127 Gunshot, FM -0.3 dB against GM
};

const std::int8_t kPercussionLevelSteps = 16;  // (percussion kit), FM -0.2 dB against GM

}  // namespace vnibank
