// Percussion sounds of our own design for the General MIDI drum keys that a
// source bank leaves without a sound (Freedoom's GENMIDI has null
// instruments on keys 55, 56, 58 and 60-69), so that every key 35-81 sounds.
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

}  // namespace vnibank

#endif  // VARNEK_TOOLS_OUR_PERCUSSION_H
