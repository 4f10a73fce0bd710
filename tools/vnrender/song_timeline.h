// How long a loaded song lasts once through, as our FM MIDI driver plays it:
// every track at once, tempo events from any track, a division it cannot
// play as written taken as 96 ticks a quarter at 120 beats a minute, each
// track ending at its end-of-track event, at the end of its block or at the
// first event that cannot be read. Every read is bounds-checked.
#ifndef VARNEK_TOOLS_SONG_TIMELINE_H
#define VARNEK_TOOLS_SONG_TIMELINE_H

#include "drivers/driver_abi.h"

namespace vnrender {

// Seconds from the start of the song to the end of its longest track.
double SongSeconds(const SongRecord& song);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_SONG_TIMELINE_H
