// The channels' notes and programs over time; see channel_timeline.h.
#include "tools/vnplay/channel_timeline.h"

#include <algorithm>

#include "chips/midi.h"
#include "driverfiles/common/midi_events.h"
#include "tools/common/song_reading.h"

namespace vnplay {
namespace {

// A channel message at its tick, in the order the tracks hold them.
struct TimedEvent {
    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0, data2 = 0;
};

// Notes begun and not yet ended, per channel and key, oldest first (a key
// struck again before its note-off holds two notes).
using OpenNotes = std::array<std::array<std::vector<std::size_t>, MIDI_KEYS>, kMidiChannels>;

void Apply(const TimedEvent& e, double seconds, SongTimeline& timeline, OpenNotes& open) {
    const std::uint8_t kind = e.status & MIDI_KIND_MASK;
    const int channel = e.status & MIDI_CHANNEL_MASK;
    ChannelTimeline& c = timeline.channels[channel];
    const bool noteOn = kind == MIDI_NOTE_ON && e.data2 != 0;
    const bool noteOff = kind == MIDI_NOTE_OFF || (kind == MIDI_NOTE_ON && e.data2 == 0);
    if (noteOn) {
        open[channel][e.data1].push_back(c.notes.size());
        c.notes.push_back({seconds, seconds});
    } else if (noteOff && !open[channel][e.data1].empty()) {
        c.notes[open[channel][e.data1].front()].endSeconds = seconds;
        open[channel][e.data1].erase(open[channel][e.data1].begin());
    } else if (kind == MIDI_PROGRAM) {
        c.programs.push_back({seconds, e.data1});
    }
}

}  // namespace

SongTimeline BuildTimeline(const SongRecord& song) {
    // Every track's channel messages merged in time, each tick's in track
    // order; the last event, of any kind, is where unended notes end.
    std::vector<TimedEvent> events;
    std::uint64_t lastTick = 0;
    const vntools::SongReading reading =
        vntools::ReadSong(song, [&](std::uint64_t tick, const VnMidiEvent& e) {
            if (e.kind == VN_MIDI_EVENT_CHANNEL)
                events.push_back({tick, e.status, e.data1, e.data2});
            if (e.kind == VN_MIDI_EVENT_CHANNEL || e.tempo_us != 0)
                lastTick = std::max(lastTick, tick);
        });
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    const vntools::TempoMap& clock = reading.tempoMap;
    SongTimeline timeline;
    OpenNotes open;
    for (const TimedEvent& e : events) Apply(e, clock.Seconds(e.tick), timeline, open);
    // Notes never ended sound to the last event.
    const double seconds = clock.Seconds(lastTick);
    for (int ch = 0; ch < kMidiChannels; ch++) {
        for (const auto& key : open[ch]) {
            for (std::size_t n : key) timeline.channels[ch].notes[n].endSeconds = seconds;
        }
    }
    return timeline;
}

int NotesSounding(const ChannelTimeline& channel, double seconds) {
    int count = 0;
    for (const NoteSpan& n : channel.notes) {
        if (n.startSeconds > seconds) break;
        const double end = std::max(n.endSeconds, n.startSeconds + kShortestShownSeconds);
        if (seconds < end) count++;
    }
    return count;
}

int ProgramAt(const ChannelTimeline& channel, double seconds) {
    int program = kNoProgram;
    for (const ProgramChange& p : channel.programs) {
        if (p.atSeconds > seconds) break;
        program = p.program;
    }
    return program;
}

}  // namespace vnplay
