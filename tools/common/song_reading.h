// A loaded song's tracks read as our MIDI drivers read them: every track
// the library loaded, in track order, with the drivers' own event reader
// (driverfiles/common/midi_events.h), each event at its MIDI tick, and the
// song's time from its division and tempo events (tempo_map.h). The tools
// that show what a song plays (vnrender, vnplay) read it here.
#ifndef VARNEK_TOOLS_COMMON_SONG_READING_H
#define VARNEK_TOOLS_COMMON_SONG_READING_H

#include <cstdint>
#include <functional>

#include "driverfiles/common/midi_events.h"
#include "drivers/driver_abi.h"
#include "tools/common/tempo_map.h"

namespace vntools {

struct SongReading {
    std::uint64_t endTick;  // where the longest track ends
    TempoMap tempoMap;      // its ticks in seconds
};

// Called with each event and its tick from the start of the song, track by
// track; a track's events in their order.
using SongEventVisitor = std::function<void(std::uint64_t tick, const VnMidiEvent& event)>;

SongReading ReadSong(const SongRecord& song, const SongEventVisitor& visit = {});

// How long a loaded song lasts once through, as our MIDI drivers play it:
// seconds from its start to the end of its longest track.
double SongSeconds(const SongRecord& song);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_SONG_READING_H
