// The notes of a loaded song as our MIDI drivers play them, for vnrender's
// summary and its piano roll and for the tests that check what a driver
// plays: each note-on with a velocity above 0 and the note-off (or note-on
// with velocity 0) that ends it, on its MIDI channel, timed in seconds by
// the song's tempo map. The tracks are read with the driver's own event
// reader and timing rules (driverfiles/common/midi_events.h), so a note
// sounds here exactly where the driver plays it.
#ifndef VARNEK_TOOLS_COMMON_SONG_NOTES_H
#define VARNEK_TOOLS_COMMON_SONG_NOTES_H

#include <vector>

#include "drivers/driver_abi.h"

namespace vntools {

struct MidiNote {
    double startSeconds;
    double endSeconds;
    int key;      // MIDI note number 0-127
    int channel;  // MIDI channel 0-15 (9 is General MIDI's percussion)
};

// Once through the song: every note in order of its start; a note still
// held when its tracks end ends with the song.
std::vector<MidiNote> SongNotes(const SongRecord& song);

// The notes heard in the first `seconds` of play, as the driver starts the
// song again each time it ends (it lasts `songSeconds`): the notes of each
// pass shifted by its start, those starting at `seconds` or later left out,
// those still sounding then cut there.
std::vector<MidiNote> NotesPlayed(const std::vector<MidiNote>& once, double songSeconds,
                                  double seconds);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_SONG_NOTES_H
