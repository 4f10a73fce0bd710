// How long a loaded song lasts once through, as our FM MIDI driver plays it:
// every track at once, tempo events from any track, read with the driver's
// own event reader and timing rules (driverfiles/common/midi_events.h), so a
// track ends and a tick lasts exactly as in the driver.
#ifndef VARNEK_TOOLS_SONG_TIMELINE_H
#define VARNEK_TOOLS_SONG_TIMELINE_H

#include "drivers/driver_abi.h"

namespace vnrender {

// Seconds from the start of the song to the end of its longest track.
double SongSeconds(const SongRecord& song);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_SONG_TIMELINE_H
