// Percussion sounds of our own design for the General MIDI drum keys that a
// source bank leaves without a sound (Freedoom's GENMIDI has null
// instruments on keys 55, 56, 58 and 60-69, and none for keys 27-34 and
// 82-87), so that every key 27-87 sounds.
// They are the VARNEK developers' own work, each a two-operator OPL voice
// in the bank's 16-byte layout (drivers/driver_abi.h).
#ifndef VARNEK_TOOLS_OUR_PERCUSSION_H
#define VARNEK_TOOLS_OUR_PERCUSSION_H

#include <cstdint>
#include <span>

namespace vnibank {

struct OurPercussion {
    int key;            // the General MIDI percussion key
    const char* name;   // written into the record's name field
    std::uint8_t note;  // block byte 28: the MIDI note the sound is played at
    std::uint8_t data[16];
};

// The table, by key.
std::span<const OurPercussion> OurPercussionSounds();

// Our corrections to the source bank's percussion sounds, as a General MIDI
// listener hears a kit: Freedoom's keys 70-81 play at its fixed note 4 (20
// Hz, their energy below hearing) and get notes of ours in the range of
// their instruments, as do its bass drums and low floor tom (at 28-37 Hz);
// its clap, electric snare and closed and pedal hi-hats get a sine carrier
// instead of a rectified one; its ride cymbals, ride bell and hi-hats sit
// 8-11 dB above the rest of the kit (against a General MIDI render of the
// same notes), its open cuica 7 dB and its acoustic bass drum 6 dB below
// it, its low wood block, open cuica and open triangle ring for two seconds,
// and its cymbals and open hi-hat for a quarter to half a second, half the
// ring of a General MIDI render's or less. The levels are against the kit
// as levelled as a whole (program_levels.h).
struct PercussionFix {
    int key;
    int note;          // the MIDI note it is played at; 0 keeps the source's
    int quieterSteps;  // total-level steps (0.75 dB) added to the heard operators,
                       // negative for louder
    int decayRate;     // the carrier's decay and release rate, 1-15; 0 keeps the source's
    int sineCarrier;   // 1: the carrier's waveform a sine (a rectified one's offset
                       // makes a thump below hearing of the sound's envelope)
    // 1: the carrier's rates rise with the note's whole key code (block and
    // top F-number bit) rather than a quarter of it. The chip's rates are
    // coarse, each step halving the ring; at a fixed drum note this puts a
    // ring between two of them.
    int rateFollowsKey = 0;
    // The carrier's release rate, 1-15, where it differs from its decay: a
    // sound that dies away by itself while held, but stops at its note-off.
    // 0: the decay's (or the source's).
    int releaseRate = 0;
};

// The table, by key.
std::span<const PercussionFix> OurPercussionFixes();

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_PERCUSSION_H
