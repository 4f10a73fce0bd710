// The bytes a MIDI track is written in: its delta times and lengths, and the
// header of its chunk. Header only, for whatever writes a track: the closing
// rest, the song generator and the tests.
#ifndef VARNEK_TOOLS_COMMON_MIDI_TRACK_BYTES_H
#define VARNEK_TOOLS_COMMON_MIDI_TRACK_BYTES_H

#include <array>
#include <cstdint>
#include <vector>

#include "drivers/driver_abi.h"

namespace vntools {

// A delta time or length as a MIDI track writes it: 7 bits a byte, the
// highest first, every byte but the last with its top bit set.
inline void AppendVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7Fu);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
}

// The header of a track chunk: "MTrk" and the length of the track's bytes,
// the highest byte first.
inline std::array<std::uint8_t, VN_CHUNK_HEADER_SIZE> TrackChunkHeader(std::uint32_t length) {
    return {'M',
            'T',
            'r',
            'k',
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_MIDI_TRACK_BYTES_H
