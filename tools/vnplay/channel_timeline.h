// What each of a song's 16 MIDI channels does over time: the notes it
// sounds and the programs it plays, in seconds from the song's start, read
// from the song's tracks with the drivers' own event reader
// (driverfiles/common/midi_events.h) and the same tempo rules, so that the
// player can show the channels' activity at any moment without asking the
// driver or the synthesiser, whichever of them plays.
#ifndef VARNEK_TOOLS_VNPLAY_CHANNEL_TIMELINE_H
#define VARNEK_TOOLS_VNPLAY_CHANNEL_TIMELINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "chips/midi.h"
#include "drivers/driver_abi.h"

namespace vnplay {

inline constexpr int kMidiChannels = MIDI_CHANNELS;
inline constexpr int kPercussionChannel = MIDI_PERCUSSION_CHANNEL;
inline constexpr int kNoProgram = -1;

// A note from its note-on to its note-off (or to the end of the song).
struct NoteSpan {
    double startSeconds = 0;
    double endSeconds = 0;
};

struct ProgramChange {
    double atSeconds = 0;
    std::uint8_t program = 0;  // 0-127
};

struct ChannelTimeline {
    std::vector<NoteSpan> notes;          // in order of their start
    std::vector<ProgramChange> programs;  // in order of time
};

struct SongTimeline {
    std::array<ChannelTimeline, kMidiChannels> channels;
};

SongTimeline BuildTimeline(const SongRecord& song);

// Notes of the channel sounding at `seconds`. A note shorter than
// kShortestShownSeconds counts for that long, so that a drum hit is seen.
inline constexpr double kShortestShownSeconds = 0.05;
int NotesSounding(const ChannelTimeline& channel, double seconds);

// The program the channel plays at `seconds`; kNoProgram before its first
// program change.
int ProgramAt(const ChannelTimeline& channel, double seconds);

}  // namespace vnplay

#endif  // VARNEK_TOOLS_VNPLAY_CHANNEL_TIMELINE_H
